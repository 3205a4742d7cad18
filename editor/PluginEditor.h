#pragma once

// The plug-in's editor window: one MainEditor at its fixed design size,
// drawn uniformly scaled to the window's width. The scale lives in the
// preferences tree as "sizeRatio" and reaches the preferences file when the
// editor closes.

#include "MainEditor.h"
#include "PluginProcessor.h"

#include <memory>

class KestroUpmixAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int minimumWidth = 475;

    KestroUpmixAudioProcessorEditor (KestroUpmixAudioProcessor& processor,
                                     juce::ValueTree preferences, juce::ValueTree mouseOverTree);
    ~KestroUpmixAudioProcessorEditor() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    // The scale an editor opens at for a stored "sizeRatio" value: the value
    // itself when it is a usable ratio; the default 1.0 when it is missing,
    // not a number, zero or negative; the smallest size that resizing allows
    // for a positive ratio below it; and, for a ratio above maximumScale, the
    // largest size that fits the main display (maximumScale without one).
    static float getInitialScale (const juce::var& storedRatio);

    static constexpr float minimumScale = 0.5f; // the minimum width of 475
    static constexpr float maximumScale = 8.0f; // wider than any display

    MainEditor& getMainEditor() noexcept { return *mainEditor; }

private:
    KestroUpmixAudioProcessor& processor;
    juce::ValueTree preferences;
    juce::ValueTree mouseOverTree;
    std::unique_ptr<MainEditor> mainEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestroUpmixAudioProcessorEditor)
};
