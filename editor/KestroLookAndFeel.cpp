/*
 * Supplies the editor's fonts from the embedded Roboto faces, and a look-and-feel that draws
 * buttons, toggles, labels, text-editor backgrounds and vertical sliders in the palette colours.
 * Each typeface is created once, and every Font built from it shares it; point heights become font
 * heights through robotoHeightPerPoint. The drawing overrides choose a style by testing the
 * component's concrete type with dynamic_cast, and text buttons of other kinds fall back to the
 * framework's drawing. Small helpers keep the shading, the half-pixel inset box and the text
 * indents the same across these controls.
 */
#include "KestroLookAndFeel.h"

#include <BinaryData.h>

using namespace juce;

namespace
{
// Thread-safe statics: concurrent first calls create each typeface once.
Typeface::Ptr getRobotoTypeface()
{
    // The typeface is built from the embedded font data on the first call and then kept for the
    // rest of the program.
    static const Typeface::Ptr typeface = Typeface::createSystemTypefaceFor (
        BinaryData::RobotoRegular_ttf, (size_t)BinaryData::RobotoRegular_ttfSize);
    return typeface;
}

Typeface::Ptr getRobotoBoldTypeface()
{
    static const Typeface::Ptr typeface = Typeface::createSystemTypefaceFor (
        BinaryData::RobotoBold_ttf, (size_t)BinaryData::RobotoBold_ttfSize);
    return typeface;
}

// The dark-colour shading of pressed and hovered buttons.
Colour shade (Colour colour, bool highlighted, bool down)
{
    // Pressing wins over hovering: the colour is pushed 0.2 toward its contrasting side when down,
    // and 0.05 when only hovered.
    if (down)
        return colour.contrasting (0.2f);

    if (highlighted)
        return colour.contrasting (0.05f);

    return colour;
}

// Every box of a button or label: its bounds less half a pixel on each side.
Rectangle<float> innerBox (const Component& component)
{
    // A 40 × 20 button gives the box (0.5, 0.5, 39, 19). A size below 1 gives a zero extent rather
    // than a negative one.
    return { 0.5f, 0.5f, (float)jmax (component.getWidth() - 1, 0),
             (float)jmax (component.getHeight() - 1, 0) };
}

constexpr float boxCornerSize = 2.0f;

// The text placement of the framework's text buttons, with the indent bound
// and the height of the text band given by the caller.
void drawButtonLabelText (Graphics& g, const Button& button, const String& text, int indentBound,
                          int bandHeight)
{
    const auto w = button.getWidth();
    const auto h = button.getHeight();
    // For a 60 × 20 button: yIndent = min (4, 6) = 4 and corner = 10. Each unconnected side
    // indents min (indentBound, 2 + 10 / 2 = 7), leaving 46 px for text. A connected side adds a
    // quarter of the corner instead of half.
    const auto yIndent = jmin (4, roundToInt (0.3f * (float)h));
    const auto corner = jmin (w, h) / 2;
    const auto leftIndent = jmin (indentBound, 2 + corner / (button.isConnectedOnLeft() ? 4 : 2));
    const auto rightIndent = jmin (indentBound, 2 + corner / (button.isConnectedOnRight() ? 4 : 2));
    const auto textWidth = w - leftIndent - rightIndent;

    // A button too narrow for both indents draws no text.
    if (textWidth > 0)
        g.drawFittedText (text, leftIndent, yIndent, textWidth,
                          bandHeight < 0 ? h - 2 * yIndent : bandHeight, Justification::centred, 2);
}

// Passed as bandHeight to use the full height less both y indents, which is 12 px for the 20 px
// high example.
constexpr int fullBand = -1;

void drawBypassToggle (Graphics& g, const ToggleButton& button)
{
    const auto on = button.getToggleState();
    const auto bounds = button.getLocalBounds();
    // The bypass toggle fills its whole bounds rather than the inset box, and inverts its colours
    // when on.
    g.setColour (Colour (on ? Palette::accent : Palette::panel));
    g.fillRoundedRectangle (bounds.toFloat(), boxCornerSize);
    g.setFont (withRobotoPointHeight (getRobotoFont(), 0.46f * (float)button.getHeight()));
    g.setColour (Colour (on ? Palette::dark : Palette::lightGrey));
    g.drawText ("Bypass", bounds, Justification::centred, true);
}
} // namespace

Font getRobotoFont()
{
    return Font (getRobotoTypeface());
}

Font getRobotoBoldFont()
{
    return Font (getRobotoBoldTypeface());
}

Font getSmallRobotoFont()
{
    return withRobotoPointHeight (getRobotoFont(), 9.0f);
}

Font withRobotoPointHeight (const Font& font, float pointHeight)
{
    return font.withHeight (pointHeight * robotoHeightPerPoint);
}

void KestroLookAndFeel::drawButtonBackground (Graphics& g, Button& button,
                                              const Colour& backgroundColour,
                                              bool shouldDrawButtonAsHighlighted,
                                              bool shouldDrawButtonAsDown)
{
    // Only value-display buttons keep the colour the framework passes in; every other button uses
    // the panel colour.
    const auto base = dynamic_cast<ValueDisplayButton*> (&button) != nullptr
                          ? backgroundColour
                          : Colour (Palette::panel);
    // Keyboard focus on the button or any of its children raises saturation to 1.3×, otherwise it
    // is 0.9×. A disabled button is drawn at half alpha before shading.
    const auto colour =
        shade (base.withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                   .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f),
               shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    g.setColour (colour);

    const auto box = innerBox (button);
    const auto flatOnLeft = button.isConnectedOnLeft();
    const auto flatOnRight = button.isConnectedOnRight();
    const auto flatOnTop = button.isConnectedOnTop();
    const auto flatOnBottom = button.isConnectedOnBottom();

    // With no connected edge, all four corners are rounded.
    if (!(flatOnLeft || flatOnRight || flatOnTop || flatOnBottom))
    {
        g.fillRoundedRectangle (box, boxCornerSize);
        return;
    }

    Path path;
    // A corner stays rounded only when neither edge that meets there is connected; a button
    // connected on the left has both left corners square.
    path.addRoundedRectangle (box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                              boxCornerSize, boxCornerSize, !(flatOnLeft || flatOnTop),
                              !(flatOnRight || flatOnTop), !(flatOnLeft || flatOnBottom),
                              !(flatOnRight || flatOnBottom));
    g.fillPath (path);
}

void KestroLookAndFeel::drawButtonText (Graphics& g, TextButton& button,
                                        bool shouldDrawButtonAsHighlighted,
                                        bool shouldDrawButtonAsDown)
{
    if (dynamic_cast<ValueDisplayButton*> (&button) == nullptr)
    {
        LookAndFeel_V4::drawButtonText (g, button, shouldDrawButtonAsHighlighted,
                                        shouldDrawButtonAsDown);
        return;
    }

    const auto colourId =
        button.getToggleState() ? TextButton::textColourOnId : TextButton::textColourOffId;
    g.setColour (
        button.findColour (colourId).withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    g.setFont (withRobotoPointHeight (getRobotoFont(), 11.2f));
    // Value-display buttons indent at most 14 px and use a 14 px text band, whatever their height.
    drawButtonLabelText (g, button, button.getButtonText(), 14, 14);
}

void KestroLookAndFeel::drawToggleButton (Graphics& g, ToggleButton& button,
                                          bool shouldDrawButtonAsHighlighted,
                                          bool shouldDrawButtonAsDown)
{
    // Bypass buttons are handled before the others and draw their own box and text.
    if (dynamic_cast<BypassButton*> (&button) != nullptr)
    {
        drawBypassToggle (g, button);
        return;
    }

    const auto on = button.getToggleState();
    // The casts are tried in order and the first match decides. A toggle of none of these kinds
    // gets only its dark box and no text.
    const auto isLink = dynamic_cast<LinkButton*> (&button) != nullptr;
    const auto isMute = !isLink && dynamic_cast<MuteButton*> (&button) != nullptr;
    const auto isSolo = !isLink && !isMute && dynamic_cast<SoloButton*> (&button) != nullptr;

    // Only the link box changes colour when on; mute and solo show their state through the colour
    // of their letter.
    const auto boxColour = isLink && on ? Palette::accent : Palette::dark;
    g.setColour (shade (Colour (boxColour), shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown));
    g.fillRoundedRectangle (innerBox (button), boxCornerSize);
    g.setFont (getRobotoFont());

    if (isLink)
    {
        g.setColour (Colour (Palette::lightGrey));
        // 0.6 × 14 rounds to 8, the indent bound for the LINK text.
        drawButtonLabelText (g, button, "LINK", roundToInt (0.6f * 14.0f), fullBand);
    }
    else if (isMute || isSolo)
    {
        const auto onColour = isMute ? Palette::accent : Palette::soloOn;
        g.setColour (Colour (on ? onColour : Palette::lightGrey));
        // The indent bound is half the inset height: a 21 px high button gives 10.
        drawButtonLabelText (g, button, isMute ? "M" : "S",
                             roundToInt (0.5f * (float)jmax (button.getHeight() - 1, 0)), fullBand);
    }
}

void KestroLookAndFeel::fillTextEditorBackground (Graphics& g, int, int, TextEditor&)
{
    // Fills the whole graphics context; the position and size arguments are not used.
    g.fillAll (Colour (Palette::panel));
}

Font KestroLookAndFeel::getAlertWindowTitleFont()
{
    // Adding the bold flag to the message font would make the framework drop
    // the embedded face and look for a bold Roboto among the system's fonts,
    // falling back to some other face where there is none; the embedded bold
    // face draws the title the same on every machine.
    return getRobotoBoldFont().withHeight (getAlertWindowMessageFont().getHeight() * 1.1f);
}

Font KestroLookAndFeel::getAlertWindowMessageFont()
{
    return withRobotoPointHeight (getRobotoFont(), 15.0f);
}

void KestroLookAndFeel::drawLabel (Graphics& g, Label& label)
{
    g.setColour (label.findColour (Label::backgroundColourId));
    g.fillRoundedRectangle (innerBox (label), boxCornerSize);

    const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    const auto pointHeight =
        dynamic_cast<GainLabel*> (&label) != nullptr ? 11.5f : 0.74f * (float)textArea.getHeight();
    const auto font = withRobotoPointHeight (getRobotoFont(), pointHeight);
    g.setFont (font);

    // While the label is being edited its text editor shows the text, so only the background is
    // painted.
    if (label.isBeingEdited())
        return;

    const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
    g.setColour (label.findColour (Label::textColourId).withMultipliedAlpha (alpha));
    // The number of lines that fit, counting one pixel less than the font height per line; a 30 px
    // area with a 15 px font gives 2, and at least one line is always allowed.
    const auto lines = (int)((float)textArea.getHeight() / (font.getHeight() - 1.0f));
    g.drawFittedText (label.getText(), textArea, label.getJustificationType(), jmax (1, lines),
                      label.getMinimumHorizontalScale());
}

void KestroLookAndFeel::drawLinearSlider (Graphics& g, int x, int y, int width, int height,
                                          float sliderPos, float minSliderPos, float maxSliderPos,
                                          Slider::SliderStyle, Slider&)
{
    const auto left = (float)x;
    const auto top = (float)y;
    const auto w = (float)width;
    const auto h = (float)height;
    const auto span = maxSliderPos - minSliderPos;
    // An empty range has no position on the track: its thumb rests at the bottom.
    const auto proportion = span > 0.0f ? (sliderPos - minSliderPos) / span : 0.0f;

    const auto thumbHeight = 0.08f * h;
    // thumbTop is measured from the top. For h = 200 the thumb is 16 px high, and a proportion of
    // 0.75 puts its top at 184 × 0.25 = 46.
    const auto thumbTop = (h - thumbHeight) * (1.0f - proportion);

    g.setColour (Colour (Palette::dark));
    // The dark track starts and ends half a thumb in from each end, so the thumb's centre never
    // leaves it.
    g.fillRoundedRectangle (left + 0.05f * w, top + thumbHeight / 2.0f, 0.9f * w, h - thumbHeight,
                            boxCornerSize);

    g.setColour (Colour (Palette::trackBelowThumb));
    // The lower fill runs from the thumb's centre to the bottom of the track: 54 to 192 in the
    // example.
    g.fillRoundedRectangle (left + 0.05f * w, top + thumbHeight / 2.0f + thumbTop, 0.9f * w,
                            h - thumbHeight - thumbTop, boxCornerSize);

    g.setColour (Colour (Palette::accent));
    g.fillRoundedRectangle (left, top + thumbTop, w, thumbHeight, boxCornerSize);

    g.setColour (Colour (Palette::gripLines));
    const auto gripLine = [&] (float fraction, float inset, float thickness)
    {
        const auto lineY = top + thumbTop + fraction * thumbHeight;
        g.drawLine (left + inset * w, lineY, left + (1.0f - inset) * w, lineY, thickness);
    };
    // Three grip lines cross the thumb's middle; the centre one is longer and thicker.
    gripLine (0.5f, 0.25f, 1.25f);
    gripLine (0.375f, 0.3125f, 1.0f);
    gripLine (0.625f, 0.3125f, 1.0f);
}
