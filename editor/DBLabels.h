#pragma once

// The strip of dB scale labels between a panel's two fader columns, from
// "+12" at the top to "-60" at the bottom, kept in a cached image.

#include <juce_gui_basics/juce_gui_basics.h>

class DBLabels : public juce::Component
{
public:
    explicit DBLabels (float marginRatio);

    void paint (juce::Graphics&) override;

private:
    void drawScaleLabel (int index, juce::Rectangle<float> bounds, juce::Rectangle<float> scaleArea,
                         juce::Graphics&) const;

    float marginRatio;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DBLabels)
};
