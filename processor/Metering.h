#pragma once

// Metering: rings of recent samples that the audio thread fills and the
// message thread reads, and the taps that pair a ring with its level smoothers.

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

// A multichannel ring of float samples with one writer (the audio thread) and
// one reader (the message thread). Neither side locks or allocates. A push
// stores at most capacity - lastReadCount samples and drops the rest of the
// block, so one push never reaches the window that the reader asked for last.
// Several pushes during one read can: the reader then sees that the writer
// claimed part of its window and copies the newest samples again. The samples
// themselves are accessed atomically, so a lapped copy is detected
// rather than being a data race.
class AudioRingBuffer
{
public:
    // Sizes the ring and fills it with silence. Not real-time safe; never
    // called while push or readLatest runs.
    void prepare (int numChannels, int newCapacity);

    // Appends the start of one block to every channel of the ring. Channels the
    // source lacks receive silence.
    void push (const juce::AudioBuffer<float>& source) noexcept
    {
        push (source, 0, source.getNumSamples());
    }

    // The same for the numSamples samples of the source from startSample on.
    void push (const juce::AudioBuffer<float>& source, int startSample, int numSamples) noexcept;

    // Copies the newest numSamples samples of one channel, oldest first.
    // numSamples must not exceed the capacity. Should the writer keep lapping
    // every attempt, the destination receives silence.
    void readLatest (float* destination, int channel, int numSamples) noexcept;

    int getCapacity() const noexcept { return capacity; }
    int getNumChannels() const noexcept { return storage.getNumChannels(); }
    int getWritePosition() const noexcept { return writePosition.load(); }

private:
    // Copies the window that ends before absolute sample index end.
    void copyWindow (float* destination, int channel, std::int64_t end, int count) const noexcept;

    int capacity = 0;
    std::atomic<int> lastReadCount{ 0 };
    std::atomic<int> writePosition{ 0 };
    // Samples pushed since preparation: published after they are written, and
    // claimed before the writer starts on them.
    std::atomic<std::int64_t> samplesWritten{ 0 };
    std::atomic<std::int64_t> samplesClaimed{ 0 };
    juce::AudioBuffer<float> storage;
};

// Root mean square of the samples, squared and summed in double precision so
// that no finite float input overflows.
float rmsLevel (const float* samples, int numSamples) noexcept;

// One metering measurement (for example the output peak): its ring, a scratch
// buffer the getter measures in, and one level smoother per channel.
struct MeterTap
{
    std::vector<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>> smoothers;
    AudioRingBuffer ring;
    juce::AudioBuffer<float> scratch;

    // Processed samples by which the smoothers still have to advance. The audio
    // thread only adds to it; the message thread takes it over before it touches
    // the smoothers, so the smoothers themselves have a single user.
    std::atomic<std::int64_t> samplesToAdvance{ 0 };

    // Message thread: advances every smoother by the processed samples that
    // arrived since the last call.
    void advanceSmoothers() noexcept;
};
