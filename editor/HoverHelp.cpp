/*
 * Maps help ids to the one-line texts shown for the control under the pointer, and draws the box
 * that asks for more output channels. Help ids are 1-based positions in a fixed table whose size
 * is checked at compile time to be 33, so id n reads entry n - 1. ChannelAlert repaints itself in
 * full each time: a bordered background, then a title in the upper half and a message in the lower
 * half, both in the look-and-feel's alert fonts.
 */
#include "HoverHelp.h"

using namespace juce;

namespace
{
// The order here is the id order the panels use: entry n - 1 is the text for help id n, so
// inserting or moving a line shifts the text of every later id.
const char* const helpTexts[] = {
    "L Peak Level Display: shows the signal peak in dB during playback, click to reset",
    "R Peak Level Display: shows the signal peak in dB during playback, click to reset",
    "L Gain: sets the amount of gain in dB applied to the left input channel",
    "R Gain: sets the amount of gain in dB applied to the right input channel",
    "L & R Link: links left and right gain values",
    "LF Peak Level Display: shows the signal peak in dB during playback, click to reset",
    "RF Peak Level Display: shows the signal peak in dB during playback, click to reset",
    "LF Mute: mute front left channel",
    "LF Solo: solo front left channel",
    "RF Mute: mute front right channel",
    "RF Solo: solo front right channel",
    "LF Gain: sets the amount of gain in dB applied to the front left channel",
    "RF Gain: sets the amount of gain in dB applied to the front right channel",
    "LF & RF Link: links front left and front right gain values",
    "LFE Peak Level Display: shows the signal peak in dB during playback, click to reset",
    "C Peak Level Display: shows the signal peak in dB during playback, click to reset",
    "LFE Mute: mute low-frequency effects channel",
    "LFE Solo: solo low-frequency effects channel",
    "C Mute: mute center channel",
    "C Solo: solo center channel",
    "LFE Gain: sets the amount of gain in dB applied to the low-frequency effects channel",
    "C Gain: sets the amount of gain in dB applied to the center channel",
    "LS Peak Level Display: shows the signal peak in dB during playback, click to reset",
    "RS Peak Level Display: shows the signal peak in dB during playback, click to reset",
    "LS Mute: mute surround left channel",
    "LS Solo: solo surround left channel",
    "RS Mute: mute surround right channel",
    "RS Solo: solo surround right channel",
    "LS Gain: sets the amount of gain in dB applied to the surround left channel",
    "RS Gain: sets the amount of gain in dB applied to the surround right channel",
    "LS & RS Link: links surround left and surround right gain values",
    "Channel Meter: dark grey represents peak dB reading, light grey represents rms dB reading",
    "Surround Scope: visualize the stereo spectrum and peak level dB",
};

constexpr int numHelpTexts = (int)std::size (helpTexts);
// Adding or removing a text without changing this count fails the build here, which keeps the
// table and the panels' id range together.
static_assert (numHelpTexts == 33, "help ids run from 1 to 33");
} // namespace

String getHelpText (int helpId)
{
    // Id 0 (no control), negative ids and ids past the table all give an empty string instead of
    // reading outside the array.
    if (helpId < 1 || helpId > numHelpTexts)
        return {};

    return helpTexts[helpId - 1];
}

ChannelAlert::ChannelAlert()
{
    // This is only the starting size; the parent may resize the box, and paint works from the
    // current size.
    setSize (300, 200);
}

void ChannelAlert::paint (Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.fillAll (Colour (Palette::background));
    g.setColour (Colour (Palette::accent));
    g.drawRect (Rectangle<float> (0.0f, 0.0f, (float)w, (float)h), 2.0f);

    g.setColour (Colour (Palette::white));
    g.setFont (lookAndFeel.getAlertWindowTitleFont());
    // The title band is the upper half: at 200 px high it is 100 px. The title is justified to the
    // band's bottom so it sits just above the middle, and the message hangs below it in up to two
    // lines.
    const auto titleHeight = jmin (h, (int)((float)h * 0.5f));
    g.drawFittedText ("Increase Channel Count", 0, 0, w, titleHeight, Justification::centredBottom,
                      1, 1.0f);

    g.setFont (lookAndFeel.getAlertWindowMessageFont());
    g.drawFittedText ("Configure your audio for 5.1 audio output", 0, titleHeight, w,
                      h - titleHeight, Justification::centredTop, 2, 1.0f);
}
