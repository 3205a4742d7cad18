#pragma once

// Vertical level meter of one channel on a -60 to +12 dB scale: the peak as a
// dark bar, the highest recent peak as a thin accent line and the RMS level as
// a light bar over the peak bar. It polls two level callables on the message
// thread and repaints only when a reading changed.

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

namespace juce
{
class KestroChannelMeter : public Component, public MultiTimer
{
public:
    enum TimerIds
    {
        pollTimer = 0,
        holdResetTimer = 1
    };

    KestroChannelMeter (std::function<float()> rmsGetter, std::function<float()> peakGetter);
    ~KestroChannelMeter() override;

    void paint (Graphics&) override;
    void timerCallback (int timerID) override;

    float getPeakLevel() const noexcept { return peakLevel.load(); }
    float getRmsLevel() const noexcept { return rmsLevel.load(); }
    float getHoldLevel() const noexcept { return holdLevel; }

private:
    void poll();

    std::function<float()> rmsGetter;
    std::function<float()> peakGetter;
    std::atomic<float> peakLevel{ -60.0f };
    std::atomic<float> rmsLevel{ -60.0f };
    float cornerSize = 2.0f;
    float holdLevel = -60.0f;
    float marginRatio = 0.04f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestroChannelMeter)
};
} // namespace juce
