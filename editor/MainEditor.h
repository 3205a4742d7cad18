#pragma once

// Everything the user sees: the input panel, the three output panels, the
// surround scope, the bypass button and the help line on a fixed 950 x 622
// design, with the channel-count alert while fewer than six outputs exist.

#include "HoverHelp.h"
#include "KestroChannelSet.h"
#include "KestroLookAndFeel.h"
#include "KestroSurroundScope.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class KestroUpmixAudioProcessor;

class MainEditor : public juce::Component, public juce::ValueTree::Listener, public juce::MultiTimer
{
public:
    static constexpr int designWidth = 950;
    static constexpr int designHeight = 622;

    enum TimerIds
    {
        alertShownTimer = 0, // 100 ms: hides the alert once six outputs exist
        alertHiddenTimer = 1 // 15 s: shows the alert when fewer than six exist
    };

    MainEditor (KestroUpmixAudioProcessor& processor, juce::ValueTree mouseOverTree);
    ~MainEditor() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void timerCallback (int timerID) override;

    ChannelAlert* getChannelAlert() const noexcept { return channelAlert.get(); }

private:
    KestroUpmixAudioProcessor& processor;
    juce::ValueTree mouseOverTree;

public:
    // The children are public so that tests and tools can reach them.
    KestroInputChannelSet inputPanel;
    KestroChannelSet frontPanel;
    KestroChannelSet centreLfePanel;
    KestroChannelSet surroundPanel;
    KestroSurroundScope surroundScope;
    BypassButton bypassButton;

private:
    juce::AudioProcessorValueTreeState::ButtonAttachment bypassAttachment;
    std::unique_ptr<juce::Drawable> logo;
    KestroLookAndFeel lookAndFeel;
    std::unique_ptr<ChannelAlert> channelAlert;

public:
    juce::Label helpLabel;

private:
    float bottomBarHeight = 22.0f;
    juce::Font titleFont;
    float titleHeight = 37.7538f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainEditor)
};
