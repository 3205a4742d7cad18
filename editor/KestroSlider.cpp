#include "KestroSlider.h"

using namespace juce;

KestroSlider::KestroSlider()
    : Slider (Slider::LinearVertical, Slider::NoTextBox)
{
    setLookAndFeel (&ownLookAndFeel);
}

KestroSlider::~KestroSlider()
{
    setLookAndFeel (nullptr);
}

void KestroSlider::paint (Graphics& g)
{
    // The look and feel maps the value onto the track itself, so it gets the
    // value and the range rather than pixel positions.
    const auto range = getRange();
    getLookAndFeel().drawLinearSlider (g, 0, 0, getWidth(), getHeight(), (float)getValue(),
                                       (float)range.getStart(), (float)range.getEnd(),
                                       getSliderStyle(), *this);
}
