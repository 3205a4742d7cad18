/*
 * Polls a meter's two level callables every 20 ms and, every 800 ms, drops the held peak so the
 * hold line can fall back. Readings are stored in atomics. Paint always draws a rounded
 * background; only while the peak is above -60 dB does it add the peak bar, the hold line and the
 * RMS bar on top.
 */
#include "KestroChannelMeter.h"

#include "KestroLookAndFeel.h"

namespace juce
{
KestroChannelMeter::KestroChannelMeter (std::function<float()> rms, std::function<float()> peak)
    : rmsGetter (std::move (rms))
    , peakGetter (std::move (peak))
{
    startTimer (pollTimer, 20);
    startTimer (holdResetTimer, 800);
}

KestroChannelMeter::~KestroChannelMeter()
{
    stopTimer (pollTimer);
    stopTimer (holdResetTimer);
}

void KestroChannelMeter::timerCallback (int timerID)
{
    if (timerID == pollTimer)
        poll();
    else if (timerID == holdResetTimer)
        holdLevel = -100.0f; // shows at the next repaint that a changed reading brings
}

void KestroChannelMeter::poll()
{
    // Each getter call takes a fresh reading, so the values stored are those
    // of a second round of calls, not the ones compared.
    const auto peakChanged = !(peakGetter() == peakLevel.load());

    if (!peakChanged && rmsGetter() == rmsLevel.load())
        return;

    peakLevel.exchange (peakGetter());
    rmsLevel.exchange (rmsGetter());
    repaint();
}

void KestroChannelMeter::paint (Graphics& g)
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    const auto margin = marginRatio * h;
    const auto height = jmax (h - 2.0f * margin, 0.0f);
    const auto bottom = margin + height;

    g.setColour (Colour (Palette::dark));
    g.fillRoundedRectangle (0.0f, margin, w, height, cornerSize);

    const auto peak = peakLevel.load();

    // NaN also fails this test, so an unreadable peak draws only the empty background.
    if (!(peak > -60.0f))
        return;

    // At 200 px high: margin 8, height 184, and 176 / 72 ≈ 2.44 px per dB. A -6 dB peak then gives
    // 8 + 54 × 2.44 ≈ 140 px, which is clamped to the background's height.
    const auto dbPerPixel = (height - margin) / 72.0f;
    const auto barHeight = [&] (float level)
    { return jlimit (0.0f, height, margin + (level + 60.0f) * dbPerPixel); };

    const auto peakBar = barHeight (peak);
    g.setColour (Colour (Palette::darkGrey));
    g.fillRoundedRectangle (0.0f, bottom - peakBar, w, peakBar, cornerSize);

    if (peak > holdLevel)
        holdLevel = peak;

    const auto holdY = (int)(height - (holdLevel + 60.0f) * dbPerPixel);
    g.setColour (Colour (Palette::accent));
    g.fillRoundedRectangle (0.0f, (float)holdY, (float)(int)w, 2.0f, cornerSize);

    const auto rmsBar = barHeight (rmsLevel.load());
    g.setColour (Colour (Palette::lightGrey));
    g.fillRect (0.0f, bottom - rmsBar, w, rmsBar);
}
} // namespace juce
