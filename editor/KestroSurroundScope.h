#pragma once

// The surround scope: the output peak levels of left, right, centre, left
// surround and right surround drawn as one filled closed curve on a polar dB
// grid, -36 dB at the centre and 0 dB on the outer circle.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>

class KestroUpmixAudioProcessor;

// The fixed grid over the level shape: outer circle, dB rings with their
// labels and the five speaker lines with theirs, kept in a cached image.
class KestroSurroundBackground : public juce::Component
{
public:
    KestroSurroundBackground();

    void paint (juce::Graphics&) override;
    void resized() override {}

    static void drawDbRing (float levelDb, float minDb, juce::Rectangle<float> circleBounds,
                            juce::Graphics&);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestroSurroundBackground)
};

class KestroSurroundScope : public juce::Component, public juce::Timer
{
public:
    KestroSurroundScope (KestroUpmixAudioProcessor& processor, juce::ValueTree mouseOverTree);
    ~KestroSurroundScope() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override {}
    void resized() override;
    void timerCallback() override;

    // The line from the centre straight up by radius, turned clockwise about
    // the centre by the angle in degrees; its end is the point at that radius
    // and angle.
    static juce::Line<float> pointAtAngle (float radius, float angleDegrees, float centreX,
                                           float centreY);

    // The closed level shape for levels in dB of left, right, centre, left
    // surround and right surround, in a component of the given size.
    static juce::Path createLevelShape (const std::array<float, 5>& levels,
                                        juce::Rectangle<float> bounds);

    void storeLevels();
    float getStoredLevel (int slot) const { return lastLevels[(size_t)slot].load(); }

private:
    std::array<float, 5> readLevels() const;

    KestroUpmixAudioProcessor& processor;
    juce::ValueTree mouseOverTree;
    KestroSurroundBackground background;
    std::array<std::atomic<float>, 5> lastLevels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestroSurroundScope)
};
