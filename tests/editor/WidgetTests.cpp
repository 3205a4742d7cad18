// The editor's small widgets: look and feel, fader, meter, peak display and
// the alert, painted headless and checked where their drawing is fixed.

#include "EditorTestSupport.h"
#include "HoverHelp.h"
#include "KestroChannelMeter.h"
#include "KestroLookAndFeel.h"
#include "KestroSlider.h"
#include "PeakDisplayButton.h"

#include <gtest/gtest.h>

using namespace juce;
using namespace editor_test;

namespace
{
// Accepts a band of channel values instead of one exact colour, so blended or anti-aliased accent
// pixels also match; strong blue, little red and mid green.
bool isAccentBlue (Colour c)
{
    return c.getBlue() > 180 && c.getRed() < 90 && c.getGreen() > 100 && c.getGreen() < 160;
}

// The colour a possibly translucent colour shows once composited over the editor background. The
// widgets are painted over that same ground, so this is what their pixels should hold.
Colour onBackground (Colour colour, Colour background = Colour (Palette::background))
{
    return background.overlaidWith (colour);
}

// Compares red, green and blue only, each within the tolerance. Alpha is ignored because the
// painted images are opaque. A failure prints the actual colour with its alpha.
void expectColourNear (Colour expected, Colour actual, int tolerance = 2)
{
    EXPECT_NEAR (expected.getRed(), actual.getRed(), tolerance) << actual.toDisplayString (true);
    EXPECT_NEAR (expected.getGreen(), actual.getGreen(), tolerance)
        << actual.toDisplayString (true);
    EXPECT_NEAR (expected.getBlue(), actual.getBlue(), tolerance) << actual.toDisplayString (true);
}

// Paints a child on an opaque ground in the editor background colour.
template <typename Widget>
Image paintOnBackground (Widget& widget)
{
    // The image starts cleared, then gets an opaque fill, so translucent parts of a widget blend
    // as they would in the editor instead of against transparent black.
    Image image (Image::ARGB, widget.getWidth(), widget.getHeight(), true);
    Graphics g (image);
    g.fillAll (Colour (Palette::background));
    widget.paintEntireComponent (g, true);
    return image;
}
} // namespace

TEST (RobotoFont, KeepsTheIntendedSizesOnOneTypeface)
{
    const auto a = getRobotoFont();
    const auto b = getRobotoFont();
    EXPECT_EQ (a.getTypefaceName(), "Roboto");
    EXPECT_FLOAT_EQ (a.getHeight(), 14.0f);
    EXPECT_EQ (a.getTypefacePtr(), b.getTypefacePtr());

    // Point heights are scaled by 1.171875: 9 points gives 10.546875, 15 gives 17.578125, and the
    // title's 16.5 gives 19.3359375. The resized font keeps the same typeface object.
    EXPECT_FLOAT_EQ (getSmallRobotoFont().getHeight(), 10.546875f);
    EXPECT_FLOAT_EQ (withRobotoPointHeight (a, 15.0f).getHeight(), 17.578125f);
    EXPECT_EQ (withRobotoPointHeight (a, 15.0f).getTypefacePtr(), a.getTypefacePtr());

    KestroLookAndFeel lookAndFeel;
    EXPECT_FLOAT_EQ (lookAndFeel.getAlertWindowMessageFont().getHeight(), 17.578125f);
    const auto title = lookAndFeel.getAlertWindowTitleFont();
    EXPECT_FLOAT_EQ (title.getHeight(), 19.3359375f);
    EXPECT_TRUE (title.isBold());
}

// Both threads may be the first to ask for the font. They must end up with one shared typeface
// pointer, not two separately made ones.
TEST (RobotoFont, FirstUseFromTwoThreadsSharesTheTypeface)
{
    // Another test may have made the typeface already; the result must hold either way.
    Typeface::Ptr fromThread;
    // The lambda writes fromThread by reference, and it is read only after join().
    std::thread other ([&fromThread] { fromThread = getRobotoFont().getTypefacePtr(); });
    const auto here = getRobotoFont().getTypefacePtr();
    other.join();
    EXPECT_EQ (here, fromThread);
}

TEST (KestroLookAndFeel, TogglesShowTheirStateInTheirBoxOrLetter)
{
    KestroLookAndFeel lookAndFeel;

    // Link and bypass show their state by their box colour.
    const auto expectBoxColours = [&lookAndFeel] (ToggleButton& button, int w, int h, Colour off)
    {
        // The button is painted through the editor's look and feel and is detached again before
        // the lambda returns. Pixel (3,3) lies inside the toggle's box.
        button.setLookAndFeel (&lookAndFeel);
        button.setSize (w, h);
        button.setToggleState (false, dontSendNotification);
        expectColourNear (off, paintOnBackground (button).getPixelAt (3, 3));
        button.setToggleState (true, dontSendNotification);
        // In the on state the box shows the accent blended over the background. In the off state
        // it shows each button's own box colour.
        expectColourNear (onBackground (Colour (Palette::accent)),
                          paintOnBackground (button).getPixelAt (3, 3));
        button.setLookAndFeel (nullptr);
    };
    LinkButton link;
    expectBoxColours (link, 44, 14, Colour (Palette::dark));
    BypassButton bypass;
    expectBoxColours (bypass, 71, 30, Colour (Palette::panel));

    // Mute shows its state by the letter's colour on an unchanged dark box.
    MuteButton mute;
    mute.setLookAndFeel (&lookAndFeel);
    mute.setSize (22, 22);
    // The letter is small and anti-aliased: count pixels that lean blue.
    const auto countBlue = [] (const Image& image)
    {
        int blue = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                blue += c.getBlue() > c.getRed() + 40 ? 1 : 0;
            }
        return blue;
    };
    const auto off = paintOnBackground (mute);
    EXPECT_EQ (countBlue (off), 0);
    mute.setToggleState (true, dontSendNotification);
    const auto on = paintOnBackground (mute);
    EXPECT_GT (countBlue (on), 5);
    // The corner pixel stays dark when the button is on, so only the letter's colour carries the
    // state.
    expectColourNear (Colour (Palette::dark), on.getPixelAt (2, 2));

    mute.setLookAndFeel (nullptr);
}

TEST (KestroLookAndFeel, PlainLabelsFollowTheirHeightAndGainLabelsDoNot)
{
    // The font is chosen before an edited label stops, so the drawn text's
    // extent tells the sizes apart.
    KestroLookAndFeel lookAndFeel;
    // Measures the rows between the topmost and bottommost bright pixel of the white text. The
    // border is removed and the text centred, so the label's height alone decides the font.
    const auto inkHeight = [&] (Label& label)
    {
        label.setLookAndFeel (&lookAndFeel);
        label.setColour (Label::textColourId, Colours::white);
        label.setColour (Label::backgroundColourId, Colours::transparentBlack);
        label.setBorderSize ({});
        label.setJustificationType (Justification::centred);
        const auto image = paintOnBackground (label);
        int top = image.getHeight(), bottom = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.6f)
                {
                    top = jmin (top, y);
                    bottom = jmax (bottom, y);
                }
        label.setLookAndFeel (nullptr);
        return bottom - top;
    };

    Label small, large;
    small.setText ("H", dontSendNotification);
    large.setText ("H", dontSendNotification);
    small.setSize (40, 20);
    large.setSize (40, 40);
    // Doubling a plain label's height should roughly double the glyph's drawn height, within 2
    // pixels.
    EXPECT_NEAR ((float)inkHeight (large), 2.0f * (float)inkHeight (small), 2.0f);

    GainLabel gainSmall, gainLarge;
    gainSmall.setText ("H", dontSendNotification);
    gainLarge.setText ("H", dontSendNotification);
    gainSmall.setSize (40, 20);
    gainLarge.setSize (40, 40);
    // A gain label draws the same height at both sizes.
    EXPECT_EQ (inkHeight (gainSmall), inkHeight (gainLarge));
}

TEST (KestroSlider, ThumbFollowsTheValueOnTheRange)
{
    KestroSlider fader;
    fader.setRange (-60.0, 12.0, 0.1);
    fader.setSize (19, 365);
    // The thumb is 8% of the fader's height, which is 29.2 px at 365. A -60 value puts its top at
    // 335.8, 0 dB at 335.8 × 12/72 ≈ 55.97, and 12 at 0.
    const auto thumbHeight = 0.08f * 365.0f;

    struct Case
    {
        double value;
        float thumbTop;
    };
    for (const auto& [value, thumbTop] :
         { Case{ -60.0, 365.0f - thumbHeight }, Case{ 0.0, (365.0f - thumbHeight) * 12.0f / 72.0f },
           Case{ 12.0, 0.0f } })
    {
        SCOPED_TRACE (value);
        fader.setValue (value, dontSendNotification);
        const auto image = paintOnBackground (fader);
        // Samples a row 20% into the thumb, for example 55.97 + 5.84 gives row 61 at 0 dB. Columns
        // 1 and 17 must both be accent, so the thumb spans nearly the full 19-px width.
        const auto inside = (int)(thumbTop + 0.2f * thumbHeight);
        EXPECT_TRUE (isAccentBlue (image.getPixelAt (1, inside)));
        EXPECT_TRUE (isAccentBlue (image.getPixelAt (17, inside)));
        // Rows 3 px above and below the thumb must not be accent. Each side is checked only where
        // the thumb leaves room at that end of the fader.
        if (thumbTop > 4.0f)
        {
            EXPECT_FALSE (isAccentBlue (image.getPixelAt (9, (int)thumbTop - 3)));
        }
        if (thumbTop + thumbHeight < 360.0f)
        {
            EXPECT_FALSE (isAccentBlue (image.getPixelAt (9, (int)(thumbTop + thumbHeight) + 3)));
        }
    }
}

TEST (KestroChannelMeter, PollStoresSecondReadingsAndSkipsSteadyOnes)
{
    FakeLevel rms, peak;
    rms.value = -20.0f;
    peak.value = -10.0f;
    juce::KestroChannelMeter meter (rms.getter(), peak.getter());

    meter.timerCallback (juce::KestroChannelMeter::pollTimer);
    // The first poll sees new readings. The peak getter is called twice and the RMS getter once.
    EXPECT_EQ (peak.calls, 2); // changed: compared, then stored
    EXPECT_EQ (rms.calls, 1);
    EXPECT_FLOAT_EQ (meter.getPeakLevel(), -10.0f);
    EXPECT_FLOAT_EQ (meter.getRmsLevel(), -20.0f);

    // A poll with unchanged readings calls each getter exactly once.
    meter.timerCallback (juce::KestroChannelMeter::pollTimer);
    EXPECT_EQ (peak.calls, 3); // steady: one call of each getter
    EXPECT_EQ (rms.calls, 2);

    rms.value = -30.0f;
    // A change in the RMS reading alone makes the next poll call both getters twice.
    meter.timerCallback (juce::KestroChannelMeter::pollTimer);
    EXPECT_EQ (peak.calls, 5);
    EXPECT_EQ (rms.calls, 4);
    EXPECT_FLOAT_EQ (meter.getRmsLevel(), -30.0f);

    // Firing the hold-reset timer drops the hold to -100, though the last peak reading was -10.
    meter.timerCallback (juce::KestroChannelMeter::holdResetTimer);
    EXPECT_FLOAT_EQ (meter.getHoldLevel(), -100.0f);
}

TEST (KestroChannelMeter, RunsItsPollAndHoldTimers)
{
    FakeLevel rms, peak;
    juce::KestroChannelMeter meter (rms.getter(), peak.getter());
    // Poll every 20 ms and reset the hold every 800 ms. The loop then runs until the real poll
    // timer has fired at least once.
    EXPECT_EQ (meter.getTimerInterval (juce::KestroChannelMeter::pollTimer), 20);
    EXPECT_EQ (meter.getTimerInterval (juce::KestroChannelMeter::holdResetTimer), 800);
    runMessageLoopUntil ([&] { return peak.calls > 1; });
    EXPECT_GT (peak.calls, 1);
}

TEST (KestroChannelMeter, PaintsBarsAndHoldOnTheScale)
{
    FakeLevel rms, peak;
    juce::KestroChannelMeter meter (rms.getter(), peak.getter());
    meter.setSize (19, 365);

    // At or below -60 only the background shows.
    peak.value = -60.0f;
    rms.value = -10.0f;
    meter.timerCallback (juce::KestroChannelMeter::pollTimer);
    auto image = paintOnBackground (meter);
    // The test expects row 345, near the bottom, to stay the dark background with the peak at -60,
    // even though the RMS reading is -10.
    expectColourNear (Colour (Palette::dark), image.getPixelAt (9, 345));
    EXPECT_FLOAT_EQ (meter.getHoldLevel(), -60.0f);

    // A 0 dB peak: bar top at 68.13, hold line at 68; -24 dB RMS bar top at 175.2.
    peak.value = 0.0f;
    rms.value = -24.0f;
    meter.timerCallback (juce::KestroChannelMeter::pollTimer);
    image = paintOnBackground (meter);
    // Expected rows: 60 sits above the peak bar and stays dark, and 68 is the hold line in accent.
    // Row 120 is between the peak top (68.13) and the RMS top (175.2), so it shows the peak bar's
    // dark grey. Row 200 is inside the RMS bar's light grey.
    expectColourNear (Colour (Palette::dark), image.getPixelAt (9, 60));
    EXPECT_TRUE (isAccentBlue (image.getPixelAt (9, 68)));
    expectColourNear (Colour (Palette::darkGrey), image.getPixelAt (9, 120));
    expectColourNear (Colour (Palette::lightGrey), image.getPixelAt (9, 200));
    EXPECT_FLOAT_EQ (meter.getHoldLevel(), 0.0f);
}

TEST (PeakDisplayButton, HoldsTheHighestPaintedLevelUntilClicked)
{
    FakeLevel level;
    juce::PeakDisplayButton display (level.getter());
    display.setSize (44, 22);
    auto& button = display.getValueButton();

    paintOnBackground (display);
    // Before any poll the display reads "-Inf" in light grey.
    EXPECT_EQ (button.getButtonText(), "-Inf");
    EXPECT_EQ (button.findColour (TextButton::textColourOffId), Colour (Palette::lightGrey));

    const auto pollAndPaint = [&] (float value)
    {
        level.value = value;
        display.timerCallback();
        paintOnBackground (display);
    };

    pollAndPaint (-59.96f);
    // Readings are shown to one decimal, so -59.96 gives "-60.0".
    EXPECT_EQ (button.getButtonText(), "-60.0");
    pollAndPaint (0.0f);
    EXPECT_EQ (button.getButtonText(), "0.0");
    EXPECT_EQ (button.findColour (TextButton::textColourOffId), Colour (Palette::overload));
    pollAndPaint (-12.34f);
    // A lower reading leaves the held text at "0.0". The text colour, though, falls back from the
    // overload colour to light grey.
    EXPECT_EQ (button.getButtonText(), "0.0"); // the hold stays
    EXPECT_EQ (button.findColour (TextButton::textColourOffId), Colour (Palette::lightGrey));

    // A click takes a fresh reading as the new hold.
    level.value = -30.0f;
    button.triggerClick();
    // The click is handled through a posted message, so it must be delivered before the hold is
    // checked.
    deliverPostedMessages();
    EXPECT_FLOAT_EQ (display.getHoldLevel(), -30.0f);
    paintOnBackground (display);
    // The click sets the hold to the fresh -30 reading. The painted text shows "-12.3", from the
    // level kept by the earlier poll, because that level is higher.
    EXPECT_EQ (button.getButtonText(), "-12.3"); // the stored level is higher than the reading

    level.value = -70.0f;
    display.timerCallback();
    button.triggerClick();
    deliverPostedMessages();
    paintOnBackground (display);
    // After a -70 poll and a click, the text returns to "-Inf".
    EXPECT_EQ (button.getButtonText(), "-Inf");
}

TEST (PeakDisplayButton, SteadyReadingsCallTheGetterOnce)
{
    FakeLevel level;
    level.value = -20.0f;
    juce::PeakDisplayButton display (level.getter());
    display.timerCallback();
    // The first poll sees a changed reading and calls the getter twice. A steady second poll calls
    // it once. The display polls every 50 ms.
    EXPECT_EQ (level.calls, 2);
    display.timerCallback();
    EXPECT_EQ (level.calls, 3);
    EXPECT_EQ (display.getTimerInterval(), 50);
}

TEST (HoverHelp, TextsCoverIdsOneToThirtyThree)
{
    // Ids outside 1 to 33, including 0, 34 and negative ones, give empty text.
    for (const auto id : { 0, 34, -1 })
        EXPECT_TRUE (getHelpText (id).isEmpty()) << id;

    for (int id = 1; id <= 33; ++id)
        EXPECT_TRUE (getHelpText (id).isNotEmpty()) << id;

    EXPECT_EQ (getHelpText (1),
               "L Peak Level Display: shows the signal peak in dB during playback, click to reset");
    EXPECT_EQ (getHelpText (15), "LFE Peak Level Display: shows the signal peak in dB during "
                                 "playback, click to reset");
    EXPECT_EQ (getHelpText (22),
               "C Gain: sets the amount of gain in dB applied to the center channel");
    EXPECT_EQ (getHelpText (32), "Channel Meter: dark grey represents peak dB reading, light grey "
                                 "represents rms dB reading");
    EXPECT_EQ (getHelpText (33), "Surround Scope: visualize the stereo spectrum and peak level dB");
}

TEST (ChannelAlert, DrawsBorderAndGroundInThePalette)
{
    ChannelAlert alert;
    // The alert starts at 300×200. It is painted without a prepared ground, so the background
    // colour at (10,10) must come from the alert itself, and the accent border shows at its left
    // edge.
    EXPECT_EQ (alert.getBounds(), Rectangle<int> (0, 0, 300, 200));
    alert.setSize (300, 150);
    const auto image = paintToImage (alert);
    EXPECT_TRUE (isAccentBlue (image.getPixelAt (0, 75)));
    expectColourNear (Colour (Palette::background), image.getPixelAt (10, 10));
}
