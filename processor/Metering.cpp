#include "Metering.h"

#include <algorithm>
#include <limits>

void AudioRingBuffer::prepare (int numChannels, int newCapacity)
{
    capacity = std::max (0, newCapacity);
    lastReadCount.store (std::max (0, capacity - 1));
    writePosition.store (0);
    storage.clear();
    storage.setSize (numChannels, capacity, true, false, true);
}

void AudioRingBuffer::push (const juce::AudioBuffer<float>& source) noexcept
{
    const int position = writePosition.load();
    const int freeSpace = capacity - lastReadCount.load();
    const int count = std::min (source.getNumSamples(), freeSpace);

    if (count <= 0)
    {
        writePosition.store (position);
        return;
    }

    const int first = std::min (count, capacity - position);
    const int second = count - first;

    for (int channel = 0; channel < storage.getNumChannels(); ++channel)
    {
        if (channel < source.getNumChannels())
        {
            // copyFrom writes zeros for a source flagged clear, and nothing at
            // all when the storage is still flagged clear itself.
            storage.copyFrom (channel, position, source, channel, 0, first);
            if (second > 0)
                storage.copyFrom (channel, 0, source, channel, first, second);
        }
        else
        {
            storage.clear (channel, position, first);
            if (second > 0)
                storage.clear (channel, 0, second);
        }
    }

    const int next = position + count;
    writePosition.store (next >= capacity ? next - capacity : next);
}

void AudioRingBuffer::readLatest (float* destination, int channel, int numSamples) noexcept
{
    lastReadCount.store (numSamples);
    const int count = numSamples;

    int start = writePosition.load() - count;
    if (start < 0)
        start += capacity;

    const int first = std::min (count, capacity - start);
    const int second = std::max (0, count - first);
    const float* source = storage.getReadPointer (channel);

    std::copy (source + start, source + start + first, destination);
    std::copy (source, source + second, destination + first);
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
