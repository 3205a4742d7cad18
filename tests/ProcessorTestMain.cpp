// Starts JUCE once for the processor tests, and for the programs that load a
// plug-in module in-process. Every test process gets its own home folder, so
// no test ever reads or writes the real user's preferences.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    char home[] = "/tmp/ovelle-processor-tests-XXXXXX";
    if (mkdtemp (home) == nullptr)
        return 1;
    setenv ("HOME", home, 1);
    unsetenv ("XDG_CONFIG_HOME");

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
        juce::File (home).deleteRecursively();
    }
    return result;
}
