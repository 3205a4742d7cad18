#pragma once

// The vertical gain fader, drawn by KestroLookAndFeel from its value and range.

#include "KestroLookAndFeel.h"

class KestroSlider : public juce::Slider
{
public:
    KestroSlider();
    ~KestroSlider() override;

    void paint (juce::Graphics&) override;

private:
    KestroLookAndFeel ownLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestroSlider)
};
