#pragma once

// Helpers shared by the editor tests: waiting on the message loop, headless
// painting and synthetic mouse events.

#include "MessageLoopWaiting.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace editor_test
{
using ovelle::testtools::deliverPostedMessages;
using ovelle::testtools::runMessageLoopUntil;

// Paints a component and its children into an image of its own size.
inline juce::Image paintToImage (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

inline juce::Colour pixelAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

// A mouse event as a component receives it while the pointer is over it.
inline juce::MouseEvent mouseEventFrom (juce::Component& source)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (
        juce::Desktop::getInstance().getMainMouseSource(), {}, {},
        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
        juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
        juce::MouseInputSource::defaultTiltY, &source, &source, now, {}, now, 0, false);
}

// A level callable whose value a test sets and whose calls it counts.
struct FakeLevel
{
    float value = -100.0f;
    int calls = 0;

    std::function<float()> getter()
    {
        return [this]
        {
            ++calls;
            return value;
        };
    }
};
} // namespace editor_test
