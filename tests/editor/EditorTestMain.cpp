// Runs the editor tests with the GUI framework initialised and with HOME
// pointed at a fresh temporary folder, so that no real preferences file is
// read or written.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

int main (int argc, char** argv)
{
    std::string home = "/tmp/ovelle-editor-tests-XXXXXX";
    if (mkdtemp (home.data()) == nullptr || setenv ("HOME", home.c_str(), 1) != 0)
        return 1;

    testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        result = RUN_ALL_TESTS();
    }
    juce::File (home).deleteRecursively();
    return result;
}
