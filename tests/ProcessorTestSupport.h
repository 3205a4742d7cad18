#pragma once

// Helpers shared by the processor tests.

#include "PluginProcessor.h"

#include <random>
#include <vector>

struct ProcessorTestAccess
{
    using Processor = KestroUpmixAudioProcessor;

    static int numSolos (const Processor& p) { return p.numSolos.load(); }
    static double lastTimeInSamples (const Processor& p) { return p.lastTimeInSamples; }
    static juce::SmoothedValue<float>& gainSmoother (Processor& p, int index)
    {
        return p.gainSmoothers[index];
    }
    static float appliedWetMix (const Processor& p) { return p.appliedWetMix; }
    // What the message-thread timer does on each tick.
    static void runStateWriter (Processor& p) { p.writeSoloCountIfPending(); }
};

// A play head whose position the test sets.
class ManualPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (timeInSamples);
        return info;
    }

    juce::int64 timeInSamples = 0;
};

// Uniform noise in [-1, 1), the same for the same variant.
inline juce::AudioBuffer<float> noiseBuffer (int channels, int samples, unsigned variant)
{
    std::mt19937 random (variant);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < samples; ++k)
            buffer.setSample (c, k, value (random));
    return buffer;
}

inline float parameterValue (const KestroUpmixAudioProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

inline void setParameter (KestroUpmixAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Every parameter's value in layout order.
inline std::vector<float> allParameterValues (const KestroUpmixAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values.push_back (ranged->convertFrom0to1 (ranged->getValue()));
    return values;
}

// A processor with a play head, prepared and fed like a host would.
struct PreparedProcessor
{
    explicit PreparedProcessor (double sampleRate = 48000.0, int blockSize = 512)
        : maxBlockSize (blockSize)
    {
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    // Processes the buffer as one block starting at the play head's position,
    // then moves the play head on by the block's length.
    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        playHead.timeInSamples += buffer.getNumSamples();
    }

    // Processes numSamples of a signal given per sample index (left, right), in
    // blocks of the prepared size.
    template <typename Signal>
    void processSignal (int numSamples, Signal&& signal)
    {
        juce::AudioBuffer<float> buffer (6, maxBlockSize);
        for (int done = 0; done < numSamples;)
        {
            const int n = std::min (maxBlockSize, numSamples - done);
            buffer.setSize (6, n, false, false, true);
            buffer.clear();
            for (int k = 0; k < n; ++k)
            {
                const auto [left, right] = signal (done + k);
                buffer.setSample (0, k, left);
                buffer.setSample (1, k, right);
            }
            process (buffer);
            done += n;
        }
    }

    void processSilence (int numSamples)
    {
        processSignal (numSamples, [] (int) { return std::pair<float, float> (0.0f, 0.0f); });
    }

    KestroUpmixAudioProcessor processor;
    ManualPlayHead playHead;
    int maxBlockSize;
};
