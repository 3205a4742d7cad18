#pragma once

// The editor's look: its palette, the embedded Roboto fonts and the drawing of
// its buttons, labels, faders and alert texts.

#include <juce_gui_basics/juce_gui_basics.h>

namespace Palette
{
constexpr juce::uint32 background = 0xff424242; // editor and channel alert
constexpr juce::uint32 panel = 0xff2d2d2d;      // panel boxes, bypass off, text fields
constexpr juce::uint32 dark = 0xff13161a;       // dark boxes, fader track, meter ground
constexpr juce::uint32 accent = 0xfa3682d9;     // accent blue
constexpr juce::uint32 lightGrey = 0xffb9b9be;  // ordinary text, meter RMS bar
constexpr juce::uint32 darkGrey = 0xff51575e;   // meter peak bar, scope grid
constexpr juce::uint32 scopeShape = 0xfa6b6b6b; // surround scope level shape
constexpr juce::uint32 bypassOverlay = 0x7851575e;
constexpr juce::uint32 trackBelowThumb = 0x506b6b6b;
constexpr juce::uint32 gripLines = 0xe1555555;
constexpr juce::uint32 soloOn = 0xffffff00;
constexpr juce::uint32 overload = 0xffff0000; // peak readout at or above 0 dB
constexpr juce::uint32 white = 0xffffffff;
constexpr juce::uint32 transparent = 0x00ffffff;
} // namespace Palette

// Roboto Regular from the module's binary data at the framework's default
// height of 14; every call returns its own Font on one shared typeface.
juce::Font getRobotoFont();

// Roboto Bold from the module's binary data at the same default height, on
// one shared typeface of its own. The only bold text is the channel alert's
// title.
juce::Font getRobotoBoldFont();

// Roboto at point height 9, for the dB scale strips.
juce::Font getSmallRobotoFont();

// Gives a Roboto font the height that matches a point height under portable
// font metrics, where the face's ascender plus descender (1900 + 500 units of
// 2048) make the font height 1.171875 times the point height. The native
// metrics of this framework version would make it larger, so sizes are set
// through this function rather than Font::withPointHeight.
juce::Font withRobotoPointHeight (const juce::Font& font, float pointHeight);

constexpr float robotoHeightPerPoint = 2400.0f / 2048.0f;

// Widget types that KestroLookAndFeel tells apart when drawing them.
class LinkButton : public juce::ToggleButton
{
};

class BypassButton : public juce::ToggleButton
{
};

class MuteButton : public juce::ToggleButton
{
};

class SoloButton : public juce::ToggleButton
{
};

class ValueDisplayButton : public juce::TextButton
{
};

class GainLabel : public juce::Label
{
};

class KestroLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KestroLookAndFeel() = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height,
                                   juce::TextEditor&) override;

    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;

    void drawLabel (juce::Graphics&, juce::Label&) override;

    // The three positions carry the slider's value and its range's start and
    // end (not pixel positions); the style and the slider are not read.
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestroLookAndFeel)
};
