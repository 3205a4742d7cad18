#include "PluginEditor.h"

#include "Preferences.h"

KestroUpmixAudioProcessorEditor::KestroUpmixAudioProcessorEditor (
    KestroUpmixAudioProcessor& processorToUse, juce::ValueTree preferencesTree,
    juce::ValueTree mouseOverTreeToUse)
    : juce::AudioProcessorEditor (processorToUse)
    , processor (processorToUse)
    , preferences (std::move (preferencesTree))
    , mouseOverTree (std::move (mouseOverTreeToUse))
{
    setSize (950, 622);
}

KestroUpmixAudioProcessorEditor::~KestroUpmixAudioProcessorEditor()
{
    (void)saveValueTreeToFile (preferences, getPreferencesFile());
}

void KestroUpmixAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff424242));
}
