/*
 * Tests of UpmixEngine that push synthetic two- or six-channel signals through a prepared engine
 * and compare whole outputs sample for sample. Renderer copies each block of input into a
 * six-channel buffer, runs the engine in place on a sub-block of exactly that length, and copies
 * the result into its own output channels. Before any processing, prepareEngine must run: it
 * prepares the engine, sets the wet mix and resets it. render wraps these steps with a fresh
 * engine per call, so two calls on the same input can be compared exactly. UpmixEngineTestAccess
 * reaches engine internals to force an overrun and to plant values in the output rings.
 */
#include "AllocationCounter.h"
#include "UpmixEngine.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

// Gives tests write access to the engine's step-in-progress flag and to one output ring per output
// channel, by slot index.
struct UpmixEngineTestAccess
{
    static bool& stepBusy (UpmixEngine& engine) { return engine.stepBusy; }
    static FrameRing& outputRing (UpmixEngine& engine, int slot)
    {
        return engine.outputRings[slot];
    }
};

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int maxBlockSize = 4096;
constexpr int numChannels = 6;
// Sample index at which an impulse entering at sample 0 peaks on every output, as the impulse test
// checks.
constexpr int wetLatency = 8466;

using Channels = std::vector<std::vector<float>>;

// Same variant, same signal. The first two channels mix 440, 3000 and 60 Hz sines with different
// weights plus noise in [-0.1, 0.1). Channel 0 peaks below 0.3 + 0.08 + 0.3 + 0.1 = 0.78, so
// nothing clips. Any further channels hold noise only.
Channels makeInput (int numSamples, unsigned variant, int channels = 2)
{
    std::mt19937 rng (variant);
    std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
    Channels in ((size_t)channels, std::vector<float> ((size_t)numSamples));
    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (double)i / sampleRate;
        const auto a = 0.3 * std::sin (2.0 * M_PI * 440.0 * t);
        const auto b = 0.2 * std::sin (2.0 * M_PI * 3000.0 * t + 0.5);
        const auto c = 0.3 * std::sin (2.0 * M_PI * 60.0 * t);
        in[0][(size_t)i] = (float)(a + 0.4 * b + c) + noise (rng);
        in[1][(size_t)i] = (float)(0.5 * a + b + c) + noise (rng);
        for (size_t ch = 2; ch < in.size(); ++ch)
            in[ch][(size_t)i] = noise (rng);
    }
    return in;
}

// announcedBlockSize is only what prepare is told, so a test can announce 256 and then feed blocks
// of up to maxBlockSize.
void prepareEngine (UpmixEngine& engine, float wetMix = 1.0f, int announcedBlockSize = maxBlockSize)
{
    engine.prepare ({ sampleRate, (juce::uint32)announcedBlockSize, (juce::uint32)numChannels });
    engine.mixer.setWetMixProportion (wetMix);
    engine.reset(); // lands the mixer's gains on the mix at once
}

// Feeds `in` through the engine in blocks whose sizes cycle through
// `blockSizes`, returning the six output channels. Channels that `in` lacks
// enter as silence.
class Renderer
{
public:
    Renderer (UpmixEngine& e, const Channels& input)
        : engine (e)
        , in (input)
        , out ((size_t)numChannels, std::vector<float> (input[0].size()))
    {
    }

    // Returns whether input remains. A request larger than what is left is cut down. For example,
    // 25353 samples in blocks of 4096 end with a block of 777, after which the call returns false.
    // A request of 0 runs the engine on an empty block.
    bool renderBlock (int requested)
    {
        const auto total = (int)in[0].size();
        const int n = std::min (requested, total - position);
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (
                    ch, i, (size_t)ch < in.size() ? in[(size_t)ch][(size_t)(position + i)] : 0.0f);

        // The sub-block makes the engine see exactly n samples, not the buffer's full maxBlockSize
        // width.
        auto block = juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, (size_t)n);
        engine.process (juce::dsp::ProcessContextReplacing<float> (block));

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                out[(size_t)ch][(size_t)(position + i)] = buffer.getSample (ch, i);

        position += n;
        return position < total;
    }

    Channels renderAll (const std::vector<int>& blockSizes)
    {
        // The block sizes repeat by index modulo their count until renderBlock reports the input
        // used up.
        for (size_t b = 0; renderBlock (blockSizes[b % blockSizes.size()]); ++b)
        {
        }
        return out;
    }

private:
    UpmixEngine& engine;
    const Channels& in;
    Channels out;
    juce::AudioBuffer<float> buffer{ numChannels, maxBlockSize };
    int position = 0;
};

// Each call builds its own engine, so no state carries over between renders that a test compares.
Channels render (const Channels& in, const std::vector<int>& blockSizes, float wetMix = 1.0f,
                 int announcedBlockSize = maxBlockSize)
{
    UpmixEngine engine;
    prepareEngine (engine, wetMix, announcedBlockSize);
    return Renderer (engine, in).renderAll (blockSizes);
}

bool allFinite (const Channels& channels)
{
    for (const auto& channel : channels)
        for (auto v : channel)
            if (!std::isfinite (v))
                return false;
    return true;
}
} // namespace

TEST (UpmixEngine, OutputDependsOnlyOnTheSampleSequenceNotOnBlockSizes)
{
    const auto in = makeInput (3 * 8192 + 777, 1);
    const auto reference = render (in, { 4096 });

    // Zero-length blocks in the last pattern must change nothing either.
    const std::vector<std::vector<int>> patterns{
        { 1 }, { 64 }, { 1000 }, { 1024 }, { 0, 1, 700, 0, 1023, 17, 4096 }
    };
    for (const auto& pattern : patterns)
        EXPECT_EQ (render (in, pattern), reference) << "first block size " << pattern.front();
}

TEST (UpmixEngine, BlocksLongerThanAnnouncedGiveTheSameOutput)
{
    // Half wet, so that the dry delay line must stay continuous too.
    const auto in = makeInput (3 * 8192, 8);
    // The first render feeds blocks of 4096 to an engine prepared for 256, with 100-sample blocks
    // in between. It must match plain 512-sample blocks.
    EXPECT_EQ (render (in, { 4096, 100 }, 0.5f, 256), render (in, { 512 }, 0.5f));
}

TEST (UpmixEngine, ImpulsePeaksAfterTheWetLatencyOnEveryOutput)
{
    Channels in (2, std::vector<float> (wetLatency + 4096, 0.0f));
    // An impulse at sample 0 on both input channels.
    in[0][0] = in[1][0] = 1.0f;
    const auto out = render (in, { 512 });

    for (size_t ch = 0; ch < (size_t)numChannels; ++ch)
    {
        const auto& y = out[ch];

        // The first frame comes from the output rings' zeros.
        for (size_t i = 0; i < 1024; ++i)
            ASSERT_EQ (y[i], 0.0f) << "channel " << ch << " sample " << i;

        // The search starts at sample 0 and only a strictly larger magnitude moves it, so the
        // first of equal maxima is kept.
        size_t peak = 0;
        for (size_t i = 1; i < y.size(); ++i)
            if (std::abs (y[i]) > std::abs (y[peak]))
                peak = i;
        EXPECT_EQ (peak, (size_t)wetLatency) << "channel " << ch;

        // A linear-phase path: the response is symmetric about its peak.
        for (size_t j = 1; j <= 16; ++j)
            EXPECT_NEAR (y[peak - j], y[peak + j], 1e-6f * std::abs (y[peak]))
                << "channel " << ch << " offset " << j;
    }
}

TEST (UpmixEngine, FullyDryPassesEveryChannelDelayedBy8192Samples)
{
    // Six input channels, so every output has its own input to match after the 8192-sample delay.
    const auto in = makeInput (8192 + 3000, 2, numChannels);
    const auto out = render (in, { 512 }, 0.0f);

    for (size_t ch = 0; ch < (size_t)numChannels; ++ch)
        for (size_t i = 0; i < in[ch].size(); ++i)
            ASSERT_EQ (out[ch][i], i < 8192 ? 0.0f : in[ch][i - 8192])
                << "channel " << ch << " sample " << i;
}

TEST (UpmixEngine, EnginesShareNothing)
{
    const auto x = makeInput (4 * 8192, 3);
    const auto y = makeInput (4 * 8192, 4);
    const auto alone = render (x, { 512 });

    // The two engines process blocks alternately. Any shared state would make engine a's output
    // differ from the solo render of x.
    UpmixEngine a, b;
    prepareEngine (a);
    prepareEngine (b);
    Renderer ra (a, x), rb (b, y);
    while (ra.renderBlock (512))
        rb.renderBlock (512);

    // By now ra has consumed all its input. renderAll processes one empty block and returns the
    // collected output.
    EXPECT_EQ (ra.renderAll ({ 512 }), alone);
}

TEST (UpmixEngine, ReenteredStepIsSkippedAsOverrun)
{
    const auto in = makeInput (14 * 1024, 5);
    UpmixEngine engine;
    prepareEngine (engine);
    Renderer renderer (engine, in);

    // Twelve 1024-sample blocks run without error, so the failure below comes only from the forced
    // flag.
    for (int frame = 0; frame < 12; ++frame)
        renderer.renderBlock (1024);
    EXPECT_EQ (engine.getErrorStatus(), nullptr);

    // The frame completing while the flag is set is not processed, so the
    // frame after it reads zeros from the output rings.
    UpmixEngineTestAccess::stepBusy (engine) = true;
    renderer.renderBlock (1024);
    UpmixEngineTestAccess::stepBusy (engine) = false;
    const auto out = renderer.renderAll ({ 1024 });

    ASSERT_NE (engine.getErrorStatus(), nullptr);
    EXPECT_STREQ (engine.getErrorStatus(), "Overrun");
    for (size_t ch = 0; ch < (size_t)numChannels; ++ch)
    {
        // Samples 13312 to 14335 are the block after the skipped one.
        for (size_t i = 13 * 1024; i < 14 * 1024; ++i)
            ASSERT_EQ (out[ch][i], 0.0f) << "channel " << ch << " sample " << i;
        // Sample 12788 lies in the block rendered while the flag was set. It still carries nonzero
        // output.
        EXPECT_NE (out[ch][12 * 1024 + 500], 0.0f) << "channel " << ch;
    }
}

TEST (UpmixEngine, NonFiniteInputIsSilencedBeforeAnythingReadsIt)
{
    auto in = makeInput (3 * 8192, 6);
    auto zeroed = in;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each tuple is channel, sample index and a non-finite value. The zeroed copy gets 0 at the
    // same place, and the outputs must then be identical.
    for (auto [ch, i, value] : { std::tuple{ 0, 100, nan },
                                 { 1, 100, inf },
                                 { 0, 101, -inf },
                                 { 1, 2000, nan },
                                 { 0, 2047, inf } })
    {
        in[(size_t)ch][(size_t)i] = value;
        zeroed[(size_t)ch][(size_t)i] = 0.0f;
    }

    // Half wet, so that both the dry delay line and the model are exercised.
    const auto out = render (in, { 512 }, 0.5f);
    EXPECT_TRUE (allFinite (out));
    EXPECT_EQ (out, render (zeroed, { 512 }, 0.5f));
}

TEST (UpmixEngine, SubnormalUpmixValuesLeaveAsZero)
{
    UpmixEngine engine;
    prepareEngine (engine);

    // FLT_MIN is the smallest normal float, so a quarter of it is subnormal. Subnormal values must
    // come out as 0, while FLT_MIN and -FLT_MIN pass unchanged.
    const float subnormal = FLT_MIN / 4.0f;
    const float values[numChannels] = { subnormal, -subnormal, FLT_MIN, -FLT_MIN, 0.5f, -0.0f };
    for (int k = 0; k < numChannels; ++k)
        UpmixEngineTestAccess::outputRing (engine, k).data[0] = values[k];

    // A single-sample block of silent input, so the output holds what the engine takes from the
    // planted slot data[0] of each ring.
    juce::AudioBuffer<float> buffer (numChannels, 1);
    buffer.clear();
    juce::dsp::AudioBlock<float> block (buffer);
    engine.process (juce::dsp::ProcessContextReplacing<float> (block));

    const float expected[numChannels] = { 0.0f, 0.0f, FLT_MIN, -FLT_MIN, 0.5f, -0.0f };
    for (int k = 0; k < numChannels; ++k)
        EXPECT_EQ (buffer.getSample (k, 0), expected[k]) << "channel " << k;
}

TEST (UpmixEngine, ProcessAllocatesNothing)
{
    const auto in = makeInput (4 * 8192, 7);
    UpmixEngine engine;
    prepareEngine (engine);
    Renderer renderer (engine, in);
    // One block runs before counting starts, so work done on the first call falls outside the
    // count.
    renderer.renderBlock (512);

    const ScopedAllocationCount count;
    for (int block = 0; block < 16; ++block) // eight model steps
        renderer.renderBlock (512);
    EXPECT_EQ (count.getCount(), 0u);
}
