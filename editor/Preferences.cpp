#include "Preferences.h"

#include "SharedConstants.h"
#include "UntrustedXml.h"

juce::File getSettingsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("KestroAudio");
}

juce::File getPreferencesFile()
{
    return getSettingsFolder()
        .getChildFile ("Ovelle Music Upmixer")
        .getChildFile ("Preferences")
        .getChildFile ("ovelle_preferences.xml");
}

juce::ValueTree loadValueTreeFromFile (const juce::File& file)
{
    if (auto xml = parseUntrustedXmlFile (file))
        return juce::ValueTree::fromXml (*xml);

    return {};
}

juce::ValueTree loadPreferences()
{
    auto tree = loadValueTreeFromFile (getPreferencesFile());

    // Another document at this path is ignored like an unreadable one.
    if (tree.isValid() && tree.hasType (Ids::preferences))
        return tree;

    juce::ValueTree defaults (Ids::preferences);
    defaults.setProperty (Ids::sizeRatio, 1.0, nullptr);
    return defaults;
}

bool saveValueTreeToFile (const juce::ValueTree& tree, const juce::File& target)
{
    if (target.getFullPathName().isEmpty() || !target.exists())
        (void)target.create();

    juce::TemporaryFile temporary (target);

    {
        juce::FileOutputStream stream (temporary.getFile(), 16384);
        if (!stream.openedOk())
            return false;

        if (auto xml = tree.createXml())
            xml->writeTo (stream);
    }

    return temporary.getFile().existsAsFile() && temporary.overwriteTargetFileWithTemporary();
}
