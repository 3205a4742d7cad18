// The preferences file: where it lies, its exact bytes and bad files.

#include "PluginEditor.h"
#include "Preferences.h"
#include "SharedConstants.h"
#include "ThreadCpuTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
const char* const defaultFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PREFERENCES sizeRatio=\"1.0\"/>\r\n";

struct PreferencesFile : ::testing::Test
{
    void TearDown() override { getSettingsFolder().deleteRecursively(); }

    static void write (const void* data, size_t size)
    {
        ASSERT_TRUE (getPreferencesFile().create());
        ASSERT_TRUE (getPreferencesFile().replaceWithData (data, size));
    }
};
} // namespace

TEST_F (PreferencesFile, LiesInTheUsersConfigurationFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_EQ (getPreferencesFile().getFullPathName(),
               home.getFullPathName() +
                   "/.config/KestroAudio/Ovelle Music Upmixer/Preferences/ovelle_preferences.xml");
    EXPECT_TRUE (home.getFullPathName().startsWith ("/tmp/ovelle-processor-tests-"));
}

TEST_F (PreferencesFile, WithoutAFileTheDefaultsLoadAndNothingIsCreated)
{
    const auto tree = loadPreferences();
    EXPECT_EQ (tree.getType(), Ids::preferences);
    EXPECT_TRUE (tree[Ids::sizeRatio].isDouble());
    EXPECT_EQ ((double)tree[Ids::sizeRatio], 1.0);
    EXPECT_FALSE (getSettingsFolder().exists());
}

TEST_F (PreferencesFile, SaveCreatesTheFoldersAndWritesTheExactDocument)
{
    ASSERT_TRUE (saveValueTreeToFile (loadPreferences(), getPreferencesFile()));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (getPreferencesFile().loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), defaultFile);
    EXPECT_EQ (getPreferencesFile()
                   .getParentDirectory()
                   .findChildFiles (juce::File::findFiles, false)
                   .size(),
               1);
}

TEST_F (PreferencesFile, RatioSurvivesARoundTrip)
{
    auto tree = loadPreferences();
    tree.setProperty (Ids::sizeRatio, 0.5, nullptr);
    ASSERT_TRUE (saveValueTreeToFile (tree, getPreferencesFile()));

    EXPECT_TRUE (getPreferencesFile().loadFileAsString().contains ("sizeRatio=\"0.5\""));
    EXPECT_EQ ((double)loadPreferences()[Ids::sizeRatio], 0.5);
}

TEST_F (PreferencesFile, UnusableFilesGiveTheDefaultsAndAreReplacedByTheNextSave)
{
    const std::string cases[] = {
        "",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PREFERENCES sizeRa",
        std::string ("\x00\xff\xfe<\x01\x80garbage\x00\x7f", 14),
        "<OTHER a=\"1\"/>",
        // The framework's parser would expand the entity without end.
        "<!DOCTYPE PREFERENCES [<!ENTITY a \"x&a;\">]><PREFERENCES sizeRatio=\"&a;\"/>",
    };
    for (const auto& contents : cases)
    {
        write (contents.data(), contents.size());
        const auto tree = loadPreferences();
        EXPECT_EQ (tree.getType(), Ids::preferences);
        EXPECT_EQ ((double)tree[Ids::sizeRatio], 1.0);

        ASSERT_TRUE (saveValueTreeToFile (tree, getPreferencesFile()));
        EXPECT_EQ (getPreferencesFile().loadFileAsString(), defaultFile);
    }
}

TEST_F (PreferencesFile, AnyDocumentLoadsAsItsTreeAndSavesBackTheSame)
{
    const std::string other = "<OTHER a=\"1\"/>";
    write (other.data(), other.size());

    const auto tree = loadValueTreeFromFile (getPreferencesFile());
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType().toString(), "OTHER");
    EXPECT_EQ (tree["a"].toString(), "1");

    ASSERT_TRUE (saveValueTreeToFile (tree, getPreferencesFile()));
    EXPECT_TRUE (getPreferencesFile().loadFileAsString().contains ("<OTHER a=\"1\"/>"));
}

TEST_F (PreferencesFile, SaveIntoAFolderThatCannotBeCreatedFails)
{
    const auto blocker = getSettingsFolder().getChildFile ("blocker");
    ASSERT_TRUE (blocker.create());
    EXPECT_FALSE (saveValueTreeToFile (loadPreferences(), blocker.getChildFile ("sub/prefs.xml")));
    EXPECT_FALSE (saveValueTreeToFile (juce::ValueTree(), juce::File()));
}

TEST_F (PreferencesFile, EachEditorStartsFromTheFileAndSavesItsTreeWhenClosed)
{
    juce::ValueTree stored (Ids::preferences);
    stored.setProperty (Ids::sizeRatio, 0.7, nullptr);
    ASSERT_TRUE (saveValueTreeToFile (stored, getPreferencesFile()));

    KestroUpmixAudioProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_NEAR ((double)p.preferences[Ids::sizeRatio], 0.7, 0.002);

    p.preferences.setProperty (Ids::sizeRatio, 1.5, nullptr); // shared with the editor
    editor.reset();
    EXPECT_TRUE (getPreferencesFile().loadFileAsString().contains ("sizeRatio=\"1.5\""));
}

TEST_F (PreferencesFile, DocumentsThatAreNotPlainWellFormedUtf8GiveTheDefaults)
{
    const std::string prefix = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
    const std::string cases[] = {
        // XML forbids an attribute twice; the editor would open at one value
        // and write back the other.
        prefix + "<PREFERENCES sizeRatio=\"abc\" sizeRatio=\"1e30\"/>",
        prefix + "<PREFERENCES sizeRatio=\"0.5\" note=\"\xc3",
        prefix + "<PREFERENCES sizeRatio=\"0.5\" note=\"\xe2\x82\"/>",
        prefix + "<PREFERENCES sizeRatio=\"0.5\" note=\"\xc7\xa3\xa3\xbf\xa6\"/>",
        prefix + "<PREFERENCES sizeRatio=\"0.5\" note=\"" + std::string (70000, 'x') + "\"/>",
    };
    for (const auto& contents : cases)
    {
        write (contents.data(), contents.size());
        const auto tree = loadPreferences();
        EXPECT_EQ ((double)tree[Ids::sizeRatio], 1.0);
        EXPECT_EQ (tree.getNumProperties(), 1);
    }

    // A byte order mark in front of a plain document is fine.
    const auto withMark = "\xef\xbb\xbf" + prefix + "<PREFERENCES sizeRatio=\"0.5\"/>";
    write (withMark.data(), withMark.size());
    EXPECT_EQ ((double)loadPreferences()[Ids::sizeRatio], 0.5);
}

// Files that crashed every new instance, hung or stalled it, or that loaded
// and were then written back in a form the next load refused. Each now gives
// the defaults at once, or loads and saves into a file that loads the same
// tree again.
TEST_F (PreferencesFile, HostileFilesGiveTheDefaultsOrSaveIntoWhatLoads)
{
    const std::string prefix = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
    std::string nested;
    for (int depth = 0; depth < 250; ++depth)
        nested += "<a>";
    for (int depth = 0; depth < 250; ++depth)
        nested += "</a>";
    std::string accented, manyAttributes;
    for (int i = 0; i < 1025; ++i)
        accented += "\xc3\xa9"; // saved as references
    for (int i = 0; i < 1000; ++i)
        manyAttributes += " a" + std::to_string (i) + "=\"1\"";

    struct Case
    {
        const char* what;
        std::string contents;
        bool loads;
    };
    const Case cases[] = {
        { "binary attribute of negative size",
          prefix + "<PREFERENCES sizeRatio=\"0.5\" base64:x=\"-1.\"/>", false },
        { "binary attribute of 2 GB",
          prefix + "<PREFERENCES sizeRatio=\"0.5\" base64:x=\"2147483647.\"/>", false },
        { "processing instruction before text",
          prefix + "<PREFERENCES sizeRatio=\"0.5\"><?pi?>x</PREFERENCES>", false },
        { "reference far beyond Unicode",
          prefix + "<PREFERENCES sizeRatio=\" &#x80000000;0123456789abcdef\"/>", false },
        // The file's indentation of nested elements grows the next save past
        // the byte bound.
        { "deeply nested elements",
          prefix + "<PREFERENCES sizeRatio=\"0.5\">" + nested + "</PREFERENCES>", false },
        { "a long note whose save wraps past the bound",
          prefix + "<PREFERENCES sizeRatio=\"0.5\" note=\"" + std::string (65400, 'x') + "\"/>",
          false },
        { "a thousand accented letters",
          prefix + "<PREFERENCES sizeRatio=\"0.5\" note=\"" + accented + "\"/>", true },
        { "many attributes", prefix + "<PREFERENCES sizeRatio=\"0.5\"" + manyAttributes + "/>",
          true },
        { "a note well within the bound",
          prefix + "<PREFERENCES sizeRatio=\"0.5\" note=\"" + std::string (60000, 'x') + "\"/>",
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        write (c.contents.data(), c.contents.size());

        const auto start = threadCpuSeconds();
        auto tree = loadPreferences();
        EXPECT_LT (threadCpuSeconds() - start, 1.0);
        EXPECT_EQ ((double)tree[Ids::sizeRatio], c.loads ? 0.5 : 1.0);
        if (!c.loads)
            continue;

        // What the editor does before it saves: it writes its scale.
        tree.setProperty (Ids::sizeRatio, 1.2345678806304932, nullptr);
        ASSERT_TRUE (saveValueTreeToFile (tree, getPreferencesFile()));
        const auto firstSave = getPreferencesFile().loadFileAsString();

        const auto again = loadPreferences();
        ASSERT_TRUE (again.isEquivalentTo (tree)) << firstSave.substring (0, 200);
        ASSERT_TRUE (saveValueTreeToFile (again, getPreferencesFile()));
        EXPECT_EQ (getPreferencesFile().loadFileAsString(), firstSave);
    }
}

TEST_F (PreferencesFile, APipeOrADeviceAtThePathIsNotRead)
{
    const auto path = getPreferencesFile();
    ASSERT_TRUE (path.getParentDirectory().createDirectory());
    const auto pathName = path.getFullPathName().toStdString();

    // A reader that blocks on the pipe is released after two seconds, so that
    // a failure shows as one rather than as a hang. Opening the pipe for
    // writing succeeds only while something has it open for reading, so the
    // release itself tells that the pipe was read, however long the
    // construction took on a busy machine.
    ASSERT_EQ (mkfifo (pathName.c_str(), 0600), 0);
    std::atomic<bool> finished{ false }, released{ false };
    std::thread releaser (
        [&]
        {
            for (int tries = 0; tries < 300 && !finished; ++tries)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
                if (tries < 200)
                    continue;
                const int fd = ::open (pathName.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                {
                    released = true;
                    ::close (fd);
                }
            }
        });

    {
        KestroUpmixAudioProcessor processor; // reads the preferences when constructed
        EXPECT_EQ ((double)processor.preferences[Ids::sizeRatio], 1.0);
    }
    finished = true;
    releaser.join();
    EXPECT_FALSE (released) << "the pipe was opened for reading";

    // An endless device behind a link.
    ASSERT_TRUE (path.deleteFile());
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (path, true));
    EXPECT_EQ ((double)loadPreferences()[Ids::sizeRatio], 1.0);
    EXPECT_FALSE (loadValueTreeFromFile (path).isValid());
}
