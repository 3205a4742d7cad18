#pragma once

// The per-user preferences file that keeps the editor's scale between
// openings and across both plug-in formats.

#include <juce_data_structures/juce_data_structures.h>

// The per-user application-data folder joined with "KestroAudio".
juce::File getSettingsFolder();

// .../KestroAudio/Ovelle Music Upmixer/Preferences/ovelle_preferences.xml
juce::File getPreferencesFile();

// The tree held by an XML file, whatever its root; an invalid tree when the
// file is missing, unreadable or not well-formed.
juce::ValueTree loadValueTreeFromFile (const juce::File& file);

// The preferences tree from the file, or the default tree ("sizeRatio" 1.0)
// when the file holds no preferences document. Never writes anything.
juce::ValueTree loadPreferences();

// Writes the tree as an XML document over the target through a temporary file
// beside it, so that a reader never sees a half-written file. True only when
// the target was replaced.
bool saveValueTreeToFile (const juce::ValueTree& tree, const juce::File& target);
