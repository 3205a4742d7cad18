#pragma once

// Peak-hold readout of one channel: the highest level painted since the last
// click, in dB with one decimal, or "-Inf" below -60 dB; red while the
// current level is at or above 0 dB. A click resets the hold to a fresh
// reading.

#include "KestroLookAndFeel.h"

#include <atomic>
#include <functional>

namespace juce
{
class PeakDisplayButton : public Component, public Timer
{
public:
    explicit PeakDisplayButton (std::function<float()> levelGetter);
    ~PeakDisplayButton() override;

    void paint (Graphics&) override;
    void resized() override;
    void timerCallback() override;

    float getCurrentLevel() const noexcept { return currentLevel.load(); }
    float getHoldLevel() const noexcept { return holdLevel; }
    ValueDisplayButton& getValueButton() noexcept { return valueButton; }

private:
    std::function<float()> levelGetter;
    std::atomic<float> currentLevel{ -60.0f };
    KestroLookAndFeel ownLookAndFeel;
    float holdLevel = -60.0f;
    ValueDisplayButton valueButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeakDisplayButton)
};
} // namespace juce
