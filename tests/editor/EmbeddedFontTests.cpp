// The editor's text on a machine without any fonts of its own: main() points
// the framework's font search path at an empty folder before the framework
// first lists the fonts, so every face the editor draws with must come from
// the plug-in's binary data.

#include "EditorTestSupport.h"
#include "HoverHelp.h"
#include "KestroLookAndFeel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

using namespace juce;

namespace
{
// The columns between the leftmost and the rightmost lit pixel of the title's
// band, inside the alert's 2-pixel border.
int titleInkWidth (const Image& image, int bandHeight)
{
    int first = image.getWidth(), last = -1;
    for (int y = 2; y < bandHeight; ++y)
        for (int x = 2; x < image.getWidth() - 2; ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.5f)
            {
                first = std::min (first, x);
                last = std::max (last, x);
            }
    return last - first + 1;
}
} // namespace

TEST (EmbeddedFonts, NoSystemFontIsAvailable)
{
    // Guards the setting of every other test here: a machine's own Roboto
    // would hide a face the editor fails to embed.
    EXPECT_TRUE (Font::findAllTypefaceNames().isEmpty())
        << Font::findAllTypefaceNames().joinIntoString (", ");
}

TEST (EmbeddedFonts, ChannelAlertTitleIsSetInRobotoBold)
{
    // At the title's font height of 19.34, Roboto Bold sets the title 177
    // pixels wide (Roboto Regular 174.5); a face from elsewhere sets it
    // otherwise, or not at all.
    KestroLookAndFeel lookAndFeel;
    const auto font = lookAndFeel.getAlertWindowTitleFont();
    EXPECT_TRUE (font.isBold());
    EXPECT_EQ (font.getTypefacePtr()->getName(), "Roboto");
    EXPECT_EQ (font.getTypefacePtr()->getStyle(), "Bold");
    const auto advance = font.getStringWidthFloat ("Increase Channel Count");
    EXPECT_NEAR (advance, 177.0f, 0.5f);

    // The painted title spans that width, less the side bearings of its first
    // and last letters.
    ChannelAlert alert;
    alert.setSize (300, 150);
    EXPECT_NEAR ((float)titleInkWidth (editor_test::paintToImage (alert), 75), 177.0f, 3.0f);
}

int main (int argc, char** argv)
{
    std::string fonts = "/tmp/ovelle-no-fonts-XXXXXX";
    if (mkdtemp (fonts.data()) == nullptr || setenv ("JUCE_FONT_PATH", fonts.c_str(), 1) != 0)
        return 1;

    testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        result = RUN_ALL_TESTS();
    }
    rmdir (fonts.c_str());
    return result;
}
