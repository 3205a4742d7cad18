#pragma once

// The stereo input delayed by the plug-in's latency, value for value: what the
// host's bypass plays, so that a bypassed track stays in time with the others
// under the host's delay compensation. It is fed with every block, processed
// or bypassed, so switching between the two neither drops nor repeats input.
// The storage is part of the object: nothing allocates, ever.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>

class LatencyDelay
{
public:
    static constexpr int length = 8192;
    static constexpr int numChannels = 2;

    void clear() noexcept
    {
        for (auto& channel : samples)
            channel.fill (0.0f);
        position = 0;
    }

    // Takes in the block's first numInputs channels; a channel the input lacks
    // counts as silence.
    void write (const juce::AudioBuffer<float>& buffer, int numInputs) noexcept
    {
        run (buffer.getNumSamples(), numInputs, buffer, [] (int, int, float) noexcept {});
    }

    // Takes in the block's input like write() and replaces each of the first
    // two channels by the input of `length` samples earlier.
    void exchange (juce::AudioBuffer<float>& buffer, int numInputs) noexcept
    {
        const int outputs = std::min (numChannels, buffer.getNumChannels());
        float* out[numChannels] = {};
        for (int c = 0; c < outputs; ++c)
            out[c] = buffer.getWritePointer (c);

        run (buffer.getNumSamples(), numInputs, buffer,
             [&out] (int channel, int k, float delayed) noexcept
             {
                 if (out[channel] != nullptr)
                     out[channel][k] = delayed;
             });
    }

private:
    template <typename Emit>
    void run (int numSamples, int numInputs, const juce::AudioBuffer<float>& buffer,
              Emit&& emit) noexcept
    {
        const int inputs = std::min ({ numChannels, numInputs, buffer.getNumChannels() });
        for (int c = 0; c < numChannels; ++c)
        {
            const float* in = c < inputs ? buffer.getReadPointer (c) : nullptr;
            auto& ring = samples[(size_t)c];
            int p = position;
            for (int k = 0; k < numSamples; ++k)
            {
                const float delayed = ring[(size_t)p];
                ring[(size_t)p] = in != nullptr ? in[k] : 0.0f;
                emit (c, k, delayed);
                p = p + 1 == length ? 0 : p + 1;
            }
        }
        position = (int)((position + (long long)numSamples) % length);
    }

    std::array<std::array<float, length>, numChannels> samples{};
    int position = 0;
};
