#pragma once

// The plug-in's editor window.

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

class KestroUpmixAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    KestroUpmixAudioProcessorEditor (KestroUpmixAudioProcessor& processorToUse,
                                     juce::ValueTree preferencesTree,
                                     juce::ValueTree mouseOverTreeToUse);
    ~KestroUpmixAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

private:
    KestroUpmixAudioProcessor& processor;
    juce::ValueTree preferences;
    juce::ValueTree mouseOverTree;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestroUpmixAudioProcessorEditor)
};
