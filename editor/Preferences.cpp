#include "Preferences.h"

#include "SharedConstants.h"
#include "UntrustedXml.h"

namespace
{
// How the file is written, and so what a loaded tree must read back from.
const juce::XmlElement::TextFormat fileFormat;
} // namespace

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
    // A tree whose next save would not be read again is refused now, rather
    // than written back into a file that every later load refuses.
    auto tree = parseUntrustedTreeFile (file);
    if (!tree.isValid())
        return {};

    // The editor writes its scale into the tree. Longer text moves the places
    // where the file wraps the root's attributes; allowing each of them a line
    // end and an indentation covers any new wrapping.
    LaterGrowth growth;
    growth.allowProperty (tree, Ids::sizeRatio, UntrustedXmlLimits::longestNumberText);
    const auto wrap = 2 + tree.getType().toString().getNumBytesAsUTF8() + 1;
    growth.bytes += (size_t)(tree.getNumProperties() + 1) * wrap;

    if (readsBackWithinLimits (tree, fileFormat, growth))
        return tree;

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
            xml->writeTo (stream, fileFormat);
    }

    return temporary.getFile().existsAsFile() && temporary.overwriteTargetFileWithTemporary();
}
