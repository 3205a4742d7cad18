// Metering rings and the four level getters.

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
juce::AudioBuffer<float> rampBuffer (int channels, int samples, float first)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < samples; ++k)
            buffer.setSample (c, k, first + (float)k + 1000.0f * (float)c);
    return buffer;
}

std::pair<float, float> sine (int index, double sampleRate, double frequency, float amplitude)
{
    const auto value = amplitude * (float)std::sin (juce::MathConstants<double>::twoPi * frequency *
                                                    index / sampleRate);
    return { value, 0.0f };
}
} // namespace

TEST (AudioRingBuffer, ReadWrapsAroundTheEnd)
{
    AudioRingBuffer ring;
    ring.prepare (1, 100);
    std::vector<float> scratch (100);
    ring.readLatest (scratch.data(), 0, 1); // the writer may now fill all but one sample

    ring.push (rampBuffer (1, 90, 0.0f));  // positions 0..89 hold 0..89
    ring.push (rampBuffer (1, 20, 90.0f)); // positions 90..99 and 0..9 hold 90..109
    ASSERT_EQ (ring.getWritePosition(), 10);

    std::vector<float> latest (30);
    ring.readLatest (latest.data(), 0, 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ (latest[(size_t)i], 80.0f + (float)i); // positions 80..99, then 0..9
}

TEST (AudioRingBuffer, WriterNeverEntersTheWindowLastRead)
{
    AudioRingBuffer ring;
    ring.prepare (2, 48001);

    // Until the first read, each push stores just one sample.
    ring.push (rampBuffer (2, 512, 0.0f));
    ring.push (rampBuffer (2, 512, 0.0f));
    EXPECT_EQ (ring.getWritePosition(), 2);

    std::vector<float> window (14400);
    ring.readLatest (window.data(), 1, 14400);
    ring.push (rampBuffer (2, 40000, 0.0f));
    EXPECT_EQ (ring.getWritePosition(), 2 + 33601);

    ring.readLatest (window.data(), 1, 50);
    EXPECT_EQ (window[49], 1000.0f + 33600.0f);
}

TEST (AudioRingBuffer, ClearSourcesAndMissingChannelsStoreSilence)
{
    AudioRingBuffer ring;
    ring.prepare (3, 64);
    std::vector<float> latest (8);
    ring.readLatest (latest.data(), 0, 8);

    ring.push (rampBuffer (3, 8, 1.0f));
    juce::AudioBuffer<float> cleared (3, 8);
    cleared.clear();
    ring.push (cleared);
    ring.readLatest (latest.data(), 0, 8);
    EXPECT_EQ (*std::max_element (latest.begin(), latest.end()), 0.0f);

    ring.push (rampBuffer (2, 8, 1.0f)); // one channel short
    ring.readLatest (latest.data(), 2, 8);
    EXPECT_EQ (*std::max_element (latest.begin(), latest.end()), 0.0f);
    ring.readLatest (latest.data(), 1, 8);
    EXPECT_EQ (latest[0], 1001.0f);
}

TEST (AudioRingBuffer, ReadThatTheWriterLapsIsTakenAgainFromTheNewestSamples)
{
    // Every sample holds its own index, so a window is intact exactly when it
    // counts up by one. The writer runs in bursts: it pushes as fast as it can
    // while a few reads end, lapping many of them, and then waits for one
    // whole read. A read that it laps must not come back torn, and the read
    // after each burst, which meets at most one push, must come back intact
    // however the two threads are scheduled.
    constexpr int capacity = 1000, window = 900, block = 100, rampLength = 100 << 10;
    constexpr int readsPerBurst = 32;
    AudioRingBuffer ring;
    ring.prepare (1, capacity);
    std::vector<float> latest ((size_t)window);
    ring.readLatest (latest.data(), 0, window);

    // The writer pushes slices of one long ramp, so a push costs little more
    // than its copy. Only capacity - window samples fit per push; a block
    // takes all of them, so every slice is stored whole, the ring counts on,
    // and each push stays under way for as long as it can.
    std::vector<float> ramp ((size_t)rampLength);
    for (int k = 0; k < rampLength; ++k)
        ramp[(size_t)k] = (float)k;
    static_assert (block <= capacity - window && rampLength % block == 0);

    int start = 0;
    const auto push = [&]
    {
        float* slice = ramp.data();
        ring.push (juce::AudioBuffer<float> (&slice, 1, start, block));
        start = (start + block) % rampLength; // starts again from 0, which passes as silence
    };
    push(); // no read ever finds only silence

    std::atomic<bool> stop{ false };
    std::atomic<int> readsDone{ 0 };
    std::thread writer (
        [&]
        {
            while (!stop)
            {
                for (const int seen = readsDone; readsDone - seen < readsPerBurst && !stop;)
                    push();
                // Spinning keeps the writer on its core for the next burst;
                // yielding lets the reader run where it has none of its own.
                for (int spins = 0, paused = readsDone; readsDone == paused && !stop; ++spins)
                    if (spins >= 10000)
                        std::this_thread::yield();
            }
        });

    int intact = 0, torn = 0;
    for (int read = 0; read < 40000 && torn == 0; ++read)
    {
        ring.readLatest (latest.data(), 0, window);
        ++readsDone;
        bool counts = true, silent = true;
        for (int k = 1; k < window; ++k)
        {
            counts = counts && (latest[(size_t)k] == latest[(size_t)k - 1] + 1.0f ||
                                latest[(size_t)k] == 0.0f);
            silent = silent && latest[(size_t)k] == 0.0f;
        }
        torn += counts || silent ? 0 : 1;
        intact += counts && !silent ? 1 : 0;
    }
    stop = true;
    writer.join();
    EXPECT_EQ (torn, 0);
    EXPECT_GT (intact, 0);
}

TEST (LevelGetters, RmsOfVeryLoudInputStaysFinite)
{
    PreparedProcessor host (48000.0, 480);
    auto& p = host.processor;
    p.getInputRmsLevel (0);
    host.processSignal (48000, [] (int) { return std::pair<float, float> (2.0e19f, 0.0f); });

    EXPECT_NEAR (p.getInputRmsLevel (0), 20.0f * std::log10 (2.0e19f), 0.01f);
    EXPECT_NEAR (rmsLevel (std::vector<float> (100, 3.0e38f).data(), 100), 3.0e38f, 1.0e32f);
}

TEST (LevelGetters, RmsUsesItsWholeWindowWhereTheRingHoldsIt)
{
    // Half a second of full-scale DC after silence (long enough for the input
    // gain's start-up ramp to end): the 14400-sample window holds that much DC
    // and silence before it.
    for (const double sampleRate : { 22050.0, 24000.0, 44100.0 })
    {
        const int dcSamples = (int)sampleRate / 2;
        const int block = (int)sampleRate / 50; // the editor polls every 20 ms
        PreparedProcessor host (sampleRate, block);
        auto& p = host.processor;
        p.getInputRmsLevel (0);
        host.processSilence ((int)sampleRate / 2);

        for (int done = 0; done < dcSamples; done += block)
        {
            host.processSignal (block, [] (int) { return std::pair<float, float> (1.0f, 0.0f); });
            p.getInputRmsLevel (0);
        }
        const float expected = 10.0f * std::log10 (std::min (1.0f, (float)dcSamples / 14400.0f));
        EXPECT_NEAR (p.getInputRmsLevel (0), expected, 0.01f) << sampleRate;
    }
    EXPECT_EQ (meterWindow (14400, 22051), 14400);
    EXPECT_EQ (meterWindow (14400, 16001), 8000); // too small: half the ring
    EXPECT_EQ (meterWindow (14400, 8001), 4000);
}

TEST (LevelGetters, SpecialValues)
{
    KestroUpmixAudioProcessor p;
    for (int c : { 0, 1 })
    {
        EXPECT_EQ (p.getInputPeakLevel (c), -61.0f);
        EXPECT_EQ (p.getInputRmsLevel (c), -61.0f);
    }
    EXPECT_EQ (p.getOutputPeakLevel (0), -61.0f);
    EXPECT_EQ (p.getOutputRmsLevel (5), -61.0f);

    p.prepareToPlay (48000.0, 512);
    for (int c = 0; c < 6; ++c)
    {
        EXPECT_EQ (p.getOutputPeakLevel (c), -100.0f);
        EXPECT_EQ (p.getOutputRmsLevel (c), -100.0f);
    }
    EXPECT_EQ (p.getInputPeakLevel (1), -100.0f);

    // Channels the meters do not have read as the floor.
    for (int c : { -1, 6, 1000 })
    {
        EXPECT_EQ (p.getInputPeakLevel (c), -100.0f);
        EXPECT_EQ (p.getOutputRmsLevel (c), -100.0f);
    }
}

TEST (LevelGetters, SineReadsFullScaleAndRmsMinusThreeDecibels)
{
    PreparedProcessor host (48000.0, 512);
    auto& p = host.processor;
    p.getInputPeakLevel (0); // the first reads set the windows the rings keep free
    p.getInputRmsLevel (0);

    host.processSignal (48 * 512, [] (int i) { return sine (i, 48000.0, 1000.0, 1.0f); });

    EXPECT_NEAR (p.getInputPeakLevel (0), 0.0f, 0.01f);
    EXPECT_NEAR (p.getInputRmsLevel (0), -3.0103f, 0.01f);
    EXPECT_EQ (p.getInputPeakLevel (1), -100.0f);
}

TEST (LevelGetters, LowerReadingFallsLinearlyOverPointSevenSecondsOfAudio)
{
    PreparedProcessor host (48000.0, 480);
    auto& p = host.processor;
    p.getInputPeakLevel (0);
    host.processSignal (9600, [] (int i) { return sine (i, 48000.0, 1000.0, 1.0f); });
    const float top = p.getInputPeakLevel (0);
    ASSERT_NEAR (top, 0.0f, 0.01f);

    // The first silent window starts the fall; it then runs 33600 samples.
    host.processSilence (480);
    EXPECT_EQ (p.getInputPeakLevel (0), top);
    EXPECT_EQ (p.getInputPeakLevel (0), top); // no audio, no movement

    for (int elapsed = 8400; elapsed <= 33600; elapsed += 8400)
    {
        host.processSilence (8400);
        const float expected = top + (-100.0f - top) * (float)elapsed / 33600.0f;
        EXPECT_NEAR (p.getInputPeakLevel (0), expected, 0.01f) << elapsed;
    }

    // A higher reading shows at once.
    host.processSignal (960, [] (int i) { return sine (i, 48000.0, 1000.0, 0.5f); });
    EXPECT_NEAR (p.getInputPeakLevel (0), -6.02f, 0.01f);
}

TEST (LevelGetters, RmsWorksBelowTheRmsWindowRate)
{
    PreparedProcessor host (8000.0, 160);
    auto& p = host.processor;

    // Poll every block, as the editor's meters do.
    for (int block = 0; block < 100; ++block)
    {
        host.processSignal (160, [block] (int i)
                            { return sine (block * 160 + i, 8000.0, 500.0, 1.0f); });
        p.getInputRmsLevel (0);
    }
    EXPECT_NEAR (p.getInputRmsLevel (0), -3.0103f, 0.05f);
}

TEST (LevelGetters, GettersAndPreparationOnTwoThreadsStayConsistent)
{
    KestroUpmixAudioProcessor p;
    std::atomic<bool> done{ false };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (6, 256);
            juce::MidiBuffer midi;
            for (int round = 0; round < 40; ++round)
            {
                p.prepareToPlay (round % 2 == 0 ? 48000.0 : 8000.0, 256);
                for (int block = 0; block < 20; ++block)
                {
                    buffer.clear();
                    buffer.setSample (0, 0, 0.5f);
                    p.processBlock (buffer, midi);
                }
            }
            done = true;
        });

    while (!done)
        for (int c = -1; c <= 6; ++c)
        {
            for (float level : { p.getInputPeakLevel (c), p.getInputRmsLevel (c),
                                 p.getOutputPeakLevel (c), p.getOutputRmsLevel (c) })
                ASSERT_TRUE (level >= -100.0f && level <= 20.0f) << level;
        }
    audio.join();
}
