#include "Metering.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Ring samples are shared between the two threads; atomic accesses keep a
// copy that the writer laps well-defined. A reader that loads a sample which a
// push stored also sees that push's claim, so the lapping is detected. On x86
// these are plain moves.
inline void storeSample (float* place, float value) noexcept
{
    __atomic_store (place, &value, __ATOMIC_RELEASE);
}

inline float loadSample (const float* place) noexcept
{
    float value;
    __atomic_load (place, &value, __ATOMIC_ACQUIRE);
    return value;
}

// A reader that the writer laps this often in a row gives up for this poll.
constexpr int maxReadAttempts = 8;
} // namespace

void AudioRingBuffer::prepare (int numChannels, int newCapacity)
{
    capacity = std::max (0, newCapacity);
    lastReadCount.store (std::max (0, capacity - 1));
    writePosition.store (0);
    samplesWritten.store (0);
    samplesClaimed.store (0);
    storage.clear();
    storage.setSize (numChannels, capacity, true, false, true);
}

void AudioRingBuffer::push (const juce::AudioBuffer<float>& source, int startSample,
                            int numSamples) noexcept
{
    const int position = writePosition.load();
    const int freeSpace = capacity - lastReadCount.load();
    const int count = std::min (numSamples, freeSpace);

    if (count <= 0)
        return;

    // The claim is visible to any reader that sees one of the samples below.
    const auto written = samplesWritten.load (std::memory_order_relaxed);
    samplesClaimed.store (written + count, std::memory_order_relaxed);

    const int first = std::min (count, capacity - position);
    const bool silent = source.hasBeenCleared();

    for (int channel = 0; channel < storage.getNumChannels(); ++channel)
    {
        const float* input = silent || channel >= source.getNumChannels()
                                 ? nullptr
                                 : source.getReadPointer (channel, startSample);
        float* ring = storage.getWritePointer (channel);
        for (int k = 0; k < count; ++k)
            storeSample (ring + (k < first ? position + k : k - first),
                         input != nullptr ? input[k] : 0.0f);
    }

    samplesWritten.store (written + count, std::memory_order_release);
    const int next = position + count;
    writePosition.store (next >= capacity ? next - capacity : next);
}

void AudioRingBuffer::copyWindow (float* destination, int channel, std::int64_t end,
                                  int count) const noexcept
{
    const float* ring = storage.getReadPointer (channel);
    int place = (int)((end - count) % capacity);
    if (place < 0)
        place += capacity;

    for (int k = 0; k < count; ++k)
    {
        destination[k] = loadSample (ring + place);
        if (++place == capacity)
            place = 0;
    }
}

void AudioRingBuffer::readLatest (float* destination, int channel, int numSamples) noexcept
{
    lastReadCount.store (numSamples);
    const int count = numSamples;

    for (int attempt = 0; attempt < maxReadAttempts; ++attempt)
    {
        const auto end = samplesWritten.load (std::memory_order_acquire);
        copyWindow (destination, channel, end, count);

        // The oldest sample copied is overwritten once the writer claims the
        // sample one ring length after it.
        const auto claimed = samplesClaimed.load (std::memory_order_relaxed);
        if (claimed - end <= (std::int64_t) (capacity - count))
            return;
    }

    std::fill_n (destination, count, 0.0f);
}

float rmsLevel (const float* samples, int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    double sum = 0.0;
    for (int k = 0; k < numSamples; ++k)
        sum += (double)samples[k] * (double)samples[k];
    return (float)std::sqrt (sum / numSamples);
}

void MeterTap::advanceSmoothers() noexcept
{
    const auto pending = samplesToAdvance.exchange (0);
    if (pending <= 0)
        return;

    // Any advance at least as long as a ramp ends it, so the clamp loses nothing.
    const int steps = (int)std::min<std::int64_t> (pending, std::numeric_limits<int>::max());
    for (auto& smoother : smoothers)
        smoother.skip (steps);
}
