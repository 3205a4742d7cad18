#pragma once

// Channel panels: a pair of gain channels side by side, each column with a
// fader, an editable gain label, a level meter and a peak readout; output
// panels add mute and solo buttons. A link button between the columns makes
// the two faders move together. Panels report the control under the mouse
// pointer as a help id in the mouse-over tree.

#include "DBLabels.h"
#include "KestroChannelMeter.h"
#include "KestroLookAndFeel.h"
#include "KestroSlider.h"
#include "PeakDisplayButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class KestroUpmixAudioProcessor;

// Help ids of one panel's controls; 0 where the panel has no such control or
// does not report it.
struct PanelHoverIds
{
    int peakA, peakB, muteA, soloA, muteB, soloB, gainA, gainB, link;
};

class KestroChannelSet : public juce::Component,
                         public juce::Slider::Listener,
                         public juce::Button::Listener
{
public:
    KestroChannelSet (KestroUpmixAudioProcessor& processor, juce::ValueTree mouseOverTree,
                      int channelA, int channelB, bool noLink, const juce::String& gainIdA,
                      const juce::String& gainIdB, const juce::String& muteIdA,
                      const juce::String& muteIdB, const juce::String& soloIdA,
                      const juce::String& soloIdB);
    ~KestroChannelSet() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void sliderValueChanged (juce::Slider*) override;
    void buttonClicked (juce::Button*) override {}
    void buttonStateChanged (juce::Button*) override;

private:
    void updateHoverFront (const juce::MouseEvent&);
    void updateHoverCentreLfe (const juce::MouseEvent&);
    void updateHoverSurround (const juce::MouseEvent&);
    void updateHover (const juce::MouseEvent&, const PanelHoverIds&);
    juce::Identifier getLinkProperty() const;

    KestroUpmixAudioProcessor& processor;
    juce::ValueTree mouseOverTree;
    std::atomic<bool> mouseInside{ false };
    int channelA, channelB;
    bool noLink;

public:
    // The children are public so that tests and tools can reach them.
    KestroSlider faderA, faderB;

private:
    juce::AudioProcessorValueTreeState::SliderAttachment faderAttachmentA, faderAttachmentB;

public:
    GainLabel gainLabelA, gainLabelB;
    MuteButton muteA, muteB;
    SoloButton soloA, soloB;

private:
    juce::AudioProcessorValueTreeState::ButtonAttachment muteAttachmentA, muteAttachmentB,
        soloAttachmentA, soloAttachmentB;

public:
    juce::KestroChannelMeter meterA, meterB;
    juce::PeakDisplayButton peakA, peakB;
    LinkButton linkButton;
    DBLabels dbLabels;

private:
    KestroLookAndFeel lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestroChannelSet)
};

class KestroInputChannelSet : public juce::Component,
                              public juce::Slider::Listener,
                              public juce::Button::Listener
{
public:
    KestroInputChannelSet (KestroUpmixAudioProcessor& processor, juce::ValueTree mouseOverTree,
                           const juce::String& gainIdA, const juce::String& gainIdB);
    ~KestroInputChannelSet() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void sliderValueChanged (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override {}

private:
    KestroUpmixAudioProcessor& processor;
    juce::ValueTree mouseOverTree;
    std::atomic<bool> mouseInside{ false };

public:
    KestroSlider faderA, faderB;

private:
    juce::AudioProcessorValueTreeState::SliderAttachment faderAttachmentA, faderAttachmentB;

public:
    GainLabel gainLabelA, gainLabelB;
    juce::KestroChannelMeter meterA, meterB;
    juce::PeakDisplayButton peakA, peakB;
    LinkButton linkButton;
    DBLabels dbLabels;

private:
    KestroLookAndFeel lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestroInputChannelSet)
};
