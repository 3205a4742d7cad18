/*
 * Paints a column of ten dB labels, +12 at the top down to -60 at the bottom, spaced linearly
 * inside an area inset top and bottom by marginRatio times the height. paint sets a font scaled to
 * the width and then places each label through drawScaleLabel; the component is buffered to an
 * image, so paint runs again only when it is repainted.
 */
#include "DBLabels.h"

#include "KestroLookAndFeel.h"
#include "SharedConstants.h"

using namespace juce;

namespace
{
// The level that each entry of the shared label table stands for.
constexpr float scaleLevels[] = { 12.0f,  6.0f,   0.0f,   -6.0f,  -12.0f,
                                  -18.0f, -24.0f, -36.0f, -48.0f, -60.0f };
} // namespace

DBLabels::DBLabels (float ratio)
    : marginRatio (ratio)
{
    setBufferedToImage (true);
}

void DBLabels::paint (Graphics& g)
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    const auto margin = marginRatio * h;
    const Rectangle<float> bounds (0.0f, 0.0f, w, h);
    // jmax keeps the height at zero when the two margins together exceed the component's height.
    const Rectangle<float> scaleArea (0.0f, margin, w, jmax (h - 2.0f * margin, 0.0f));

    g.setFont (withRobotoPointHeight (getRobotoFont(), 0.45f * w));
    g.setColour (Colour (Palette::lightGrey));

    for (int i = 0; i < (int)std::size (scaleLevels); ++i)
        drawScaleLabel (i, bounds, scaleArea, g);
}

void DBLabels::drawScaleLabel (int index, Rectangle<float> bounds, Rectangle<float> scaleArea,
                               Graphics& g) const
{
    const auto& text = dbScaleLabels[index];
    const auto textWidth = (int)std::ceil (g.getCurrentFont().getStringWidthFloat (text));
    // Maps +12 dB to 0 (top) and -60 dB to 1 (bottom); for example, -24 gives 1 - 36/72 = 0.5, the
    // middle of the scale area.
    const auto fraction = 1.0f - (scaleLevels[index] + 60.0f) / 72.0f;
    const auto centreY =
        fraction * scaleArea.getHeight() + (bounds.getHeight() - scaleArea.getHeight()) / 2.0f;
    // Every box is as high as the small scale font, whatever size the text is drawn at.
    const auto boxHeight = getSmallRobotoFont().getHeight();

    g.drawFittedText (text, (int)(bounds.getWidth() / 2.0f - (float)textWidth / 2.0f),
                      (int)(centreY - boxHeight / 2.0f), textWidth, (int)boxHeight,
                      Justification::centred, 1, 0.0f);
}
