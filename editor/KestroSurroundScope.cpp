/*
 * Draws the surround scope in two layers: a background child that paints the fixed polar grid once
 * into a cached image, and the scope itself, which fills the level shape underneath that child,
 * since children paint over their parent. A 20 ms timer compares the processor's output peaks with
 * the five stored levels, stores all of them and repaints on any change. computeGeometry is the
 * one source of the circle for both layers, so rings, speaker lines and shape share a centre and
 * radius. Mouse entry and exit write a help id into the shared value tree.
 */
#include "KestroSurroundScope.h"

#include "KestroLookAndFeel.h"
#include "PluginProcessor.h"
#include "SharedConstants.h"

using namespace juce;

namespace
{
// Output channels of the five shown levels, in slot order: L, R, C, Ls, Rs.
constexpr int scopeChannels[] = { 0, 1, 2, 4, 5 };
// Levels at or below this floor map to radius 0, the centre point.
constexpr float scopeFloorDb = -36.0f;

struct ScopeGeometry
{
    float centreX, centreY, shortSide, radius;
    Rectangle<float> circle;
};

// Shared by the shape and the grid, so that both stay aligned.
ScopeGeometry computeGeometry (Rectangle<float> bounds)
{
    ScopeGeometry geometry;
    geometry.centreX = 0.5f * bounds.getWidth();
    geometry.centreY = 0.5f * bounds.getHeight();
    geometry.shortSide = jmin (bounds.getWidth(), bounds.getHeight());
    // The circle is 0.8 of the short side, centred by offsetting 0.4 of it; e.g. 388 x 483 gives
    // centre (194, 241.5), diameter 310.4, circle from (38.8, 86.3), radius 155.2. The centre uses
    // width and height alone, so bounds are expected at the origin, as both callers pass local
    // bounds.
    const auto diameter = jmax (0.0f, geometry.shortSide - 0.2f * geometry.shortSide);
    geometry.circle = { geometry.centreX - 0.4f * geometry.shortSide,
                        geometry.centreY - 0.4f * geometry.shortSide, diameter, diameter };
    geometry.radius = diameter / 2.0f;
    return geometry;
}

float levelToRadius (float levelDb, float radius)
{
    // Linear in dB from the floor at the centre to 0 dB on the circle, e.g. -12 dB with radius
    // 155.2 gives 24 / 36 * 155.2 = 103.5; levels above 0 dB are not clamped and reach past the
    // circle.
    return (jmax (levelDb, scopeFloorDb) - scopeFloorDb) / -scopeFloorDb * radius;
}

int ceilToInt (float value)
{
    return (int)std::ceil (value);
}
} // namespace

//==============================================================================
KestroSurroundBackground::KestroSurroundBackground()
{
    // The grid is painted once into an image and reused, so the scope's frequent repaints do not
    // redraw it.
    setBufferedToImage (true);
}

void KestroSurroundBackground::drawDbRing (float levelDb, float minDb, Rectangle<float> circle,
                                           Graphics& g)
{
    // Ring diameter follows the same linear dB mapping as levelToRadius, scaled to the full circle
    // width; e.g. -12 dB with a floor of -36 and width 310.4 gives 206.9.
    const auto diameter = (levelDb - minDb) * circle.getWidth() / (0.0f - minDb);
    const auto ring = Rectangle<float> (diameter, diameter).withCentre (circle.getCentre());

    g.setColour (Colour (Palette::darkGrey));
    g.drawEllipse (ring, 2.0f);

    g.setColour (Colour (Palette::lightGrey));
    const auto text = String (levelDb, 1) + " dB";
    // Labels scale with the circle (3.35 % of its height) and sit just inside the bottom of their
    // ring, raised 1.3 point heights from its lower edge.
    const auto pointHeight = 0.0335f * circle.getHeight();
    g.setFont (withRobotoPointHeight (getRobotoFont(), pointHeight));
    const auto textWidth = ceilToInt (g.getCurrentFont().getStringWidthFloat (text));
    g.drawFittedText (text, (int)(circle.getCentreX() - (float)textWidth / 2.0f),
                      (int)(ring.getY() + diameter - 1.3f * pointHeight), textWidth,
                      (int)pointHeight, Justification::centred, 1, 0.0f);
}

void KestroSurroundBackground::paint (Graphics& g)
{
    const auto geometry = computeGeometry (getLocalBounds().toFloat());

    g.setColour (Colour (Palette::darkGrey));
    g.drawEllipse (geometry.circle, 2.0f);

    // The outer circle stands for 0 dB.
    for (const auto level : { -6.0f, -12.0f, -18.0f, -24.0f })
        drawDbRing (level, scopeFloorDb, geometry.circle, g);

    g.setColour (Colour (Palette::lightGrey));
    // Measured in the ring-label font that is still selected.
    const auto widthC = ceilToInt (g.getCurrentFont().getStringWidthFloat ("C"));
    const auto labelFont = getRobotoFont();
    g.setFont (labelFont);

    // Front labels are lifted by this offset above their line ends; with a 388 px short side the
    // label box height truncates to 3 px.
    const auto offset = 0.035f * geometry.shortSide;
    const auto labelHeight = (int)(0.01f * geometry.shortSide);
    // Every label except C uses the width of this string as its box width.
    const auto widthRf = ceilToInt (labelFont.getStringWidthFloat ("Rf"));

    struct SpeakerLabel
    {
        const char* text;
        float angle;
    };
    // Angles run clockwise from straight up; each right-hand speaker mirrors a left-hand one
    // (30/330, 110/250).
    for (const auto& [text, angle] :
         { SpeakerLabel{ "C", 0.0f }, SpeakerLabel{ "RF", 30.0f }, SpeakerLabel{ "RS", 110.0f },
           SpeakerLabel{ "LS", 250.0f }, SpeakerLabel{ "LF", 330.0f } })
    {
        const auto end = KestroSurroundScope::pointAtAngle (geometry.radius, angle,
                                                            geometry.centreX, geometry.centreY)
                             .getEnd();
        g.drawLine (geometry.centreX, geometry.centreY, end.x, end.y, 1.0f);

        const auto isCentre = angle == 0.0f;
        const auto boxWidth = isCentre ? widthC : widthRf;
        const auto w = (float)boxWidth;
        // C is centred on its point, LS ends half a box left of it, LF ends at it, and RF and RS
        // start half a box right of it.
        float left = end.x + w / 2.0f; // right-hand labels start right of their points
        if (isCentre)
            left = end.x - w / 2.0f;
        else if (angle == 250.0f)
            left = end.x - 1.5f * w;
        else if (angle == 330.0f)
            left = end.x - w;

        // Surround labels sit level with their points; only the front ones are raised.
        const auto level = angle == 110.0f || angle == 250.0f;
        const auto top = level ? end.y : end.y - offset;
        g.drawFittedText (text, (int)left, (int)top, boxWidth, labelHeight, Justification::centred,
                          1, 0.0f);
    }
}

//==============================================================================
KestroSurroundScope::KestroSurroundScope (KestroUpmixAudioProcessor& p, ValueTree tree)
    : processor (p)
    , mouseOverTree (tree)
{
    // Stored levels start at zero, so the first tick that reads any other value stores and
    // repaints.
    for (auto& level : lastLevels)
        level.store (0.0f);

    // Receives events from nested children too, so entry and exit register although the background
    // child covers the whole scope.
    addMouseListener (this, true);
    addAndMakeVisible (background);
    startTimer (20);
}

KestroSurroundScope::~KestroSurroundScope()
{
    stopTimer();
}

Line<float> KestroSurroundScope::pointAtAngle (float radius, float angleDegrees, float centreX,
                                               float centreY)
{
    // Screen y grows downwards, so the line points up, and a positive rotation turns it clockwise;
    // the factor is pi / 180. E.g. 90 degrees puts the end at (centreX + radius, centreY).
    Line<float> line (centreX, centreY, centreX, centreY - radius);
    line.applyTransform (AffineTransform::rotation (angleDegrees * 0.017453292f, centreX, centreY));
    return line;
}

Path KestroSurroundScope::createLevelShape (const std::array<float, 5>& levels,
                                            Rectangle<float> bounds)
{
    const auto geometry = computeGeometry (bounds);
    const auto radiusOf = [&] (float level) { return levelToRadius (level, geometry.radius); };
    const auto rL = radiusOf (levels[0]);
    const auto rR = radiusOf (levels[1]);
    const auto rC = radiusOf (levels[2]);
    const auto rLs = radiusOf (levels[3]);
    const auto rRs = radiusOf (levels[4]);

    const auto at = [&] (float radius, float angle)
    { return pointAtAngle (radius, angle, geometry.centreX, geometry.centreY).getEnd(); };

    Path shape;
    // Each segment runs between two speaker points, with its control point at the midway angle and
    // the mean of their two radii, so equal levels give a rounded, nearly circular outline.
    shape.startNewSubPath (at (rL, 330.0f));
    shape.quadraticTo (at ((rL + rC) / 2.0f, 345.0f), at (rC, 0.0f));
    shape.quadraticTo (at ((rC + rR) / 2.0f, 15.0f), at (rR, 30.0f));
    shape.quadraticTo (at ((rR + rRs) / 2.0f, 70.0f), at (rRs, 110.0f));
    shape.quadraticTo (at ((rRs + rLs) / 2.0f, 180.0f), at (rLs, 250.0f));
    shape.quadraticTo (at ((rLs + rL) / 2.0f, 290.0f), at (rL, 330.0f));
    shape.closeSubPath();
    return shape;
}

std::array<float, 5> KestroSurroundScope::readLevels() const
{
    // Slots map to output channels through scopeChannels; channel 3 is not shown.
    std::array<float, 5> levels{};
    for (size_t slot = 0; slot < levels.size(); ++slot)
        levels[slot] = processor.getOutputPeakLevel (scopeChannels[slot]);
    return levels;
}

void KestroSurroundScope::storeLevels()
{
    const auto levels = readLevels();
    for (size_t slot = 0; slot < levels.size(); ++slot)
        lastLevels[slot].store (levels[slot]);
}

void KestroSurroundScope::timerCallback()
{
    for (size_t slot = 0; slot < lastLevels.size(); ++slot)
    {
        // The first slot that differs causes all five to be stored and one repaint; paint then
        // reads the processor again rather than the stored copy.
        if (!(lastLevels[slot].load() == processor.getOutputPeakLevel (scopeChannels[slot])))
        {
            storeLevels();
            repaint();
            return;
        }
    }
}

void KestroSurroundScope::paint (Graphics& g)
{
    g.setColour (Colour (Palette::scopeShape));
    g.fillPath (createLevelShape (readLevels(), getLocalBounds().toFloat()));
}

void KestroSurroundScope::resized()
{
    background.setBounds (getLocalBounds());
}

void KestroSurroundScope::mouseEnter (const MouseEvent&)
{
    // The editor listens to this property and turns the id into help text; exit sets it back to 0.
    mouseOverTree.setProperty (Ids::over, 33, nullptr);
}

void KestroSurroundScope::mouseExit (const MouseEvent&)
{
    mouseOverTree.setProperty (Ids::over, 0, nullptr);
}
