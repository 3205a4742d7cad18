// The audio callback: transport jumps, channel clearing, gains with mute and
// solo, the output meters, bypass, preparation, and real-time safety.

#include "AllocationCounter.h"
#include "PlayingClocks.h"
#include "ProcessorTestSupport.h"
#include "host/HostClock.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace
{
using ovelle::testtools::HostClock;
using ovelle::testtools::hostClockNames;
using ovelle::testtools::HostTransport;
using ovelle::testtools::PlayingClock;

constexpr int dryDelay = 8192;
constexpr int gainRamp = 8640; // samples at 48 kHz

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    return std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel),
                        sizeof (float) * (size_t)a.getNumSamples()) == 0;
}

// Six inputs, six outputs: with "Bypass" on, every output channel is its own
// input channel 8192 samples later, which shows on which channel a gain acts.
void useSixInputs (KestroUpmixAudioProcessor& p)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::create5point1());
    layout.outputBuses.add (juce::AudioChannelSet::create5point1());
    ASSERT_TRUE (p.setBusesLayout (layout));
}

// Feeds a prepared processor the input in blocks of blockSize, the play head
// (if any) moving on steadily, and returns the six outputs. beforeBlock(start,
// block) may change a block after the input has been copied into it, and the
// play head's position. The blocks for which hostBypassed(start) holds go
// through the host's own bypass.
template <typename BeforeBlock>
juce::AudioBuffer<float> runBlocks (KestroUpmixAudioProcessor& p, ManualPlayHead* playHead,
                                    const juce::AudioBuffer<float>& input, int blockSize,
                                    BeforeBlock&& beforeBlock,
                                    const std::function<bool (int)>& hostBypassed = {})
{
    const int total = input.getNumSamples();
    juce::AudioBuffer<float> output (6, total);
    juce::AudioBuffer<float> block (6, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        block.setSize (6, n, false, false, true);
        block.clear();
        for (int c = 0; c < input.getNumChannels(); ++c)
            block.copyFrom (c, 0, input, c, start, n);
        if (playHead != nullptr)
            playHead->timeInSamples = start;
        beforeBlock (start, block);
        if (hostBypassed && hostBypassed (start))
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);
        for (int c = 0; c < 6; ++c)
            output.copyFrom (c, start, block, c, 0, n);
    }
    return output;
}

juce::AudioBuffer<float> runBlocks (KestroUpmixAudioProcessor& p, ManualPlayHead* playHead,
                                    const juce::AudioBuffer<float>& input, int blockSize = 512)
{
    return runBlocks (p, playHead, input, blockSize, [] (int, juce::AudioBuffer<float>&) {});
}

float largestMagnitude (const juce::AudioBuffer<float>& buffer, int start)
{
    float largest = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        largest =
            std::max (largest, buffer.getMagnitude (c, start, buffer.getNumSamples() - start));
    return largest;
}
} // namespace

// Hosts send longer blocks than they announced, or announce none. The output
// is that of blocks of the announced length (with none announced, of the
// fallback length), bit for bit, whatever the host's clock does: through a
// relocation of the transport, and with the host's bypass on for a span,
// after which the upmix plays on as if it had never been bypassed.
TEST (AudioCallback, BlocksLongerThanAnnouncedGiveTheOutputOfAnnouncedBlocks)
{
    const auto input = noiseBuffer (2, 8 * dryDelay, 21);
    const int bypassFrom = 2 * dryDelay, bypassTo = 5 * dryDelay, relocateAt = 6 * dryDelay;

    const auto render = [&] (HostClock clock, int announced, int blockSize, bool bypassSpan)
    {
        PreparedProcessor host (48000.0, announced);
        setParameter (host.processor, "C Gain", -3.0f);
        HostTransport transport (48000.0, clock);
        host.processor.setPlayHead (transport.playHead());
        return runBlocks (
            host.processor, nullptr, input, blockSize,
            [&transport, relocateAt] (int start, auto&)
            { transport.moveToBlockAt (start, start >= relocateAt ? 1000000 : 0); },
            [=] (int start) { return bypassSpan && start >= bypassFrom && start < bypassTo; });
    };

    const struct
    {
        int announced, blockSize, referenceBlockSize;
    } cases[] = {
        { 512, 1024, 512 },
        { 512, 4096, 512 },
        { 0, 512, 512 },
        { 0, 4096, ovelle::fallbackBlockSize },
    };
    for (const auto clock :
         { HostClock::none, HostClock::stopped, HostClock::advancing, HostClock::playing })
        for (const bool bypassSpan : { false, true })
        {
            std::map<int, juce::AudioBuffer<float>> references, neverBypassed;
            for (const auto& c : cases)
            {
                SCOPED_TRACE (juce::String (c.blockSize) + " after announcing " +
                              juce::String (c.announced) + ", clock " + hostClockNames[(int)clock] +
                              (bypassSpan ? ", host's bypass" : ""));
                const auto output = render (clock, c.announced, c.blockSize, bypassSpan);
                const auto reference = [&](auto& cache, bool bypassed) -> auto&
                {
                    const int size = c.referenceBlockSize;
                    if (cache.count (size) == 0)
                        cache.emplace (size, render (clock, size, size, bypassed));
                    return cache.at (size);
                };
                const auto& expected = reference (references, bypassSpan);
                for (int ch = 0; ch < 6; ++ch)
                    EXPECT_TRUE (sameBits (output, expected, ch)) << "channel " << ch;

                if (bypassSpan)
                {
                    const auto& never = reference (neverBypassed, false);
                    for (int ch = 0; ch < 6; ++ch)
                        for (int i = bypassTo; i < input.getNumSamples(); ++i)
                            ASSERT_EQ (output.getSample (ch, i), never.getSample (ch, i))
                                << "after the bypass: channel " << ch << ", sample " << i;
                }
                EXPECT_GT (output.getMagnitude (2, bypassTo, relocateAt - bypassTo), 0.01f);
            }
        }
}

namespace
{
// A play head that stands where the test puts it, or gives no position at all.
class ClockPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!time.has_value())
            return {};
        PositionInfo info;
        info.setTimeInSamples (*time);
        info.setIsPlaying (true);
        return info;
    }

    std::optional<juce::int64> time;
};

// Renders the input through a new processor prepared for `announced`, in
// blocks of blockSize, behind the clock (none: no play head at all). With an
// empty call, the processor is also called with 0 samples before the first
// block at ovelle::testtools::clockLocateAt or later, standing where that
// says.
juce::AudioBuffer<float>
renderBehind (const juce::AudioBuffer<float>& input, const std::optional<PlayingClock>& clock,
              int announced, int blockSize,
              std::optional<ovelle::testtools::EmptyCallPosition> emptyCall = std::nullopt)
{
    PreparedProcessor host (48000.0, announced);
    ClockPlayHead playHead;
    host.processor.setPlayHead (clock.has_value() ? &playHead : nullptr);

    juce::AudioBuffer<float> output (6, input.getNumSamples());
    juce::AudioBuffer<float> block (6, blockSize);
    juce::MidiBuffer midi;
    ovelle::testtools::forEachHostCall (input.getNumSamples(), blockSize, clock, emptyCall,
                                        [&] (const ovelle::testtools::HostCall& call)
                                        {
                                            const auto start = (int)call.start;
                                            block.setSize (6, call.length, false, false, true);
                                            block.clear();
                                            for (int c = 0; c < input.getNumChannels(); ++c)
                                                block.copyFrom (c, 0, input, c, start, call.length);
                                            playHead.time = call.position;
                                            host.processor.processBlock (block, midi);
                                            for (int c = 0; c < 6; ++c)
                                                output.copyFrom (c, start, block, c, 0,
                                                                 call.length);
                                        });
    return output;
}

// Blocks as hosts send them after announcing 512: as announced, shorter,
// and longer (sliced by the processor).
constexpr int announcedForClocks = 512;
constexpr int blockSizesBehindClocks[] = { 512, 160, 2048 };

std::optional<std::pair<int, int>> firstDifference (const juce::AudioBuffer<float>& a,
                                                    const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return std::make_pair (c, i);
    return std::nullopt;
}

void expectSameOutput (const juce::AudioBuffer<float>& output,
                       const juce::AudioBuffer<float>& expected)
{
    const auto difference = firstDifference (output, expected);
    EXPECT_FALSE (difference.has_value()) << "first difference on channel " << difference->first
                                          << " at sample " << difference->second;
}
} // namespace

// A playing host's position may run ahead of the audio or behind it (a play
// rate on its timeline, a fractional clock rounded to whole samples): that is
// playback, and the output is that of no clock at all, bit for bit. A locate
// forward or a loop back is a jump, faded in exactly once: the output is that
// of a stopped transport moved once at the same block.
TEST (AudioCallback, PlayingClocksJumpOnlyWhereTheyAreRelocated)
{
    const int length = (int)ovelle::testtools::clockLocateAt + 2 * dryDelay;
    const auto input = noiseBuffer (2, length, 51);
    for (const int blockSize : blockSizesBehindClocks)
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
        const auto noClock = renderBehind (input, std::nullopt, announcedForClocks, blockSize);
        const auto movedOnce = renderBehind (input, ovelle::testtools::movedOnceWhileStopped,
                                             announcedForClocks, blockSize);
        ASSERT_TRUE (firstDifference (movedOnce, noClock).has_value()) << "a jump shows";

        for (const auto& clock : ovelle::testtools::playingClocks)
        {
            SCOPED_TRACE (clock.label);
            expectSameOutput (renderBehind (input, clock, announcedForClocks, blockSize),
                              clock.relocates() ? movedOnce : noClock);
        }
    }
}

// A call of 0 samples carries no audio: wherever it stands, it is neither
// judged a jump nor remembered as the previous block, so the output is that
// of the same calls without it. A jump whose first call is empty is faded in
// on the block after it, once.
TEST (AudioCallback, AnEmptyCallChangesNothing)
{
    const int length = (int)ovelle::testtools::clockLocateAt + 2 * dryDelay;
    const auto input = noiseBuffer (2, length, 52);
    for (const int blockSize : blockSizesBehindClocks)
        for (const auto& [label, clock] : ovelle::testtools::clocksWithEmptyCalls)
        {
            SCOPED_TRACE ("blocks of " + std::to_string (blockSize) + ", " + label);
            const auto without = renderBehind (input, clock, announcedForClocks, blockSize);
            for (const auto position : ovelle::testtools::emptyCallPositionsBehind (clock))
            {
                SCOPED_TRACE (ovelle::testtools::emptyCallPositionNames[(int)position]);
                expectSameOutput (
                    renderBehind (input, clock, announcedForClocks, blockSize, position), without);
            }
        }
}

TEST (AudioCallback, TransportJumpRule)
{
    struct Case
    {
        double previous;
        std::int64_t previousLength; // -1: no block before
        double now;
        bool jump;
    };
    const Case cases[] = {
        { 0, 512, 512, false },     // continuous playback
        { 1000, 512, 1000, false }, // stopped transport
        { 5000, 512, 1000, true },  // backwards, a loop restart
        { 5000, 512, 4999, true },  // backwards by one sample
        { 0, 512, 511, false },     // a host that advances by less
        { 0, 512, 563, false },     // a play rate of 1.1
        { 0, 512, 1024, false },    // a play rate of 2
        { 0, 512, 1025, true },     // further forward: a locate
        { -1024, 1024, 0, false },  // pre-roll through the song start
        { -2048, 1024, -1024, false },
        { 0, -1, 512, false },             // the first block, at the start
        { 0, -1, 513, true },              // the first block, away from the start
        { 0, -1, -1, true },               // the first block, in the pre-roll
        { 1e12, 512, 1e12 + 1024, false }, // far into a long session
    };
    for (const auto& c : cases)
        EXPECT_EQ (isTransportJump (c.previous, c.previousLength, c.now, 512), c.jump)
            << c.previous << " -> " << c.now << " after " << c.previousLength;
}

TEST (AudioCallback, BlockLengthChangesDuringPlaybackAreNoJump)
{
    // Fully dry, so the output is the input 8192 samples later: a fade or an
    // engine reset would show in it.
    const auto input = noiseBuffer (2, 20000, 3);
    const auto render = [&input] (const std::vector<int>& blockSizes)
    {
        PreparedProcessor host (48000.0, 4096);
        setParameter (host.processor, "Bypass", 1.0f);
        juce::AudioBuffer<float> out (6, input.getNumSamples());
        for (int done = 0, b = 0; done < input.getNumSamples(); ++b)
        {
            const int n =
                std::min (blockSizes[(size_t)b % blockSizes.size()], input.getNumSamples() - done);
            juce::AudioBuffer<float> block (6, n);
            block.clear();
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, input, c, done, n);
            host.process (block);
            for (int c = 0; c < 6; ++c)
                out.copyFrom (c, done, block, c, 0, n);
            done += n;
        }
        return out;
    };

    const auto steady = render ({ 512 });
    const auto varying = render ({ 512, 256, 1000, 64, 4096, 1 });
    for (int c = 0; c < 6; ++c)
        EXPECT_TRUE (sameBits (varying, steady, c)) << "channel " << c;
}

TEST (AudioCallback, JumpFadesTheBlockInFromZero)
{
    PreparedProcessor host (48000.0, 4);
    auto& p = host.processor;
    // Bypass passes the input delayed by 8192 samples and nothing else, which
    // shows what the fade did; the gains have finished their first ramp.
    setParameter (p, "Bypass", 1.0f);
    host.processSilence (9000);

    host.playHead.timeInSamples = 100000;
    juce::AudioBuffer<float> ones (6, 4);
    ones.clear();
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k)
            ones.setSample (c, k, 1.0f);
    host.process (ones);

    host.processSilence (dryDelay - 4);
    juce::AudioBuffer<float> out (6, 4);
    out.clear();
    host.process (out);

    const float expected[] = { 0.0f, 0.25f, 0.5f, 0.75f };
    for (int c = 0; c < 6; ++c)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (out.getSample (c, k), c < 2 ? expected[k] : 0.0f) << c << ", " << k;
}

TEST (AudioCallback, JumpClearsWhatTheEngineHolds)
{
    // Noise fills the dry delay and the model's frames, then silence follows.
    // Played straight on, the noise still comes out of both paths; after a
    // jump nothing of it may.
    const struct Case
    {
        bool bypass, jump;
    } cases[] = { { false, false }, { false, true }, { true, false }, { true, true } };

    const int total = 4 * dryDelay;
    auto input = noiseBuffer (2, total, 12);
    input.clear (dryDelay, total - dryDelay);
    for (const auto& c : cases)
    {
        PreparedProcessor host (48000.0, 512);
        setParameter (host.processor, "Bypass", c.bypass ? 1.0f : 0.0f);
        const auto output = runBlocks (host.processor, &host.playHead, input, 512,
                                       [&] (int start, juce::AudioBuffer<float>&)
                                       {
                                           if (c.jump && start >= dryDelay)
                                               host.playHead.timeInSamples = start + 100000;
                                       });
        EXPECT_EQ (largestMagnitude (output, dryDelay) > 0.0f, !c.jump)
            << "bypass " << c.bypass << ", jump " << c.jump;
    }
}

TEST (AudioCallback, BypassOnAtPreparationGivesTheDryPathFromTheStart)
{
    // Also when the host announces no block size at all.
    for (const int announcedBlockSize : { 512, 0 })
    {
        SCOPED_TRACE (announcedBlockSize);
        KestroUpmixAudioProcessor p;
        setParameter (p, "Bypass", 1.0f);
        ManualPlayHead playHead;
        p.setPlayHead (&playHead);
        p.prepareToPlay (48000.0, announcedBlockSize);

        // Input noise; 8192 samples later the outputs must be that noise exactly
        // (the gains have finished their first ramp by then).
        const int total = 3 * dryDelay;
        const auto input = noiseBuffer (2, total, 7);
        juce::AudioBuffer<float> output (6, total);
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += 512)
        {
            juce::AudioBuffer<float> block (6, 512);
            block.clear();
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, input, c, start, 512);
            playHead.timeInSamples = start;
            p.processBlock (block, midi);
            for (int c = 0; c < 6; ++c)
                output.copyFrom (c, start, block, c, 0, 512);
        }

        for (int k = dryDelay + 8640; k < total; ++k)
        {
            ASSERT_EQ (output.getSample (0, k), input.getSample (0, k - dryDelay)) << k;
            ASSERT_EQ (output.getSample (1, k), input.getSample (1, k - dryDelay)) << k;
            for (int c = 2; c < 6; ++c)
                ASSERT_EQ (output.getSample (c, k), 0.0f) << c << ", " << k;
        }
    }
}

TEST (AudioCallback, AudioBeforePreparationPassesThroughWithoutTheEngine)
{
    KestroUpmixAudioProcessor p;
    auto block = noiseBuffer (6, 256, 4);
    const auto input = block;
    juce::MidiBuffer midi;
    p.processBlock (block, midi);

    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE (sameBits (block, input, c)) << c;
    for (int c = 2; c < 6; ++c)
        EXPECT_EQ (block.getMagnitude (c, 0, 256), 0.0f) << c;
}

TEST (AudioCallback, NonFiniteInputNeverReachesMetersOrOutputs)
{
    PreparedProcessor host (48000.0, 512);
    auto& p = host.processor;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };

    auto block = noiseBuffer (6, 512, 5);
    for (int c = 2; c < 6; ++c)
        block.clear (c, 0, 512);
    for (int k = 0; k < 3; ++k)
        block.setSample (k % 2, 400 + k, bad[k]);
    host.process (block);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_TRUE (std::isfinite (p.getInputPeakLevel (c))) << c;
        EXPECT_TRUE (std::isfinite (p.getInputRmsLevel (c))) << c;
    }

    juce::AudioBuffer<float> later (6, 512);
    for (int i = 0; i < 40; ++i)
    {
        later = noiseBuffer (6, 512, 6);
        for (int c = 2; c < 6; ++c)
            later.clear (c, 0, 512);
        host.process (later);
        for (int c = 0; c < 6; ++c)
            for (int k = 0; k < 512; ++k)
                ASSERT_TRUE (std::isfinite (later.getSample (c, k))) << i << ", " << c << ", " << k;
    }
}

TEST (AudioCallback, FewerThanSixOutputsPassTheInputsAndClearTheRest)
{
    struct Case
    {
        juce::AudioChannelSet input, output;
    };
    const Case cases[] = {
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create5point0() },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point0() },
    };

    for (const auto& c : cases)
    {
        KestroUpmixAudioProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        ASSERT_TRUE (p.setBusesLayout (layout));
        ManualPlayHead playHead;
        playHead.timeInSamples = 50000;
        p.setPlayHead (&playHead);
        p.prepareToPlay (48000.0, 256);

        const int ins = c.input.size();
        const int channels = std::max (ins, c.output.size());
        const auto original = noiseBuffer (channels, 256, 3);
        auto buffer = original;
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);

        for (int ch = 0; ch < channels; ++ch)
        {
            if (ch < ins)
                EXPECT_TRUE (sameBits (buffer, original, ch)) << ch;
            else
                EXPECT_EQ (buffer.getMagnitude (ch, 0, 256), 0.0f) << ch;
        }
        EXPECT_EQ (ProcessorTestAccess::lastTimeInSamples (p), 0.0);
        EXPECT_EQ (p.getOutputPeakLevel (0), -61.0f);
        EXPECT_EQ (p.getInputPeakLevel (0), -100.0f);
    }
}

TEST (AudioCallback, MuteAndSoloRule)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> on; // switches turned on
        float expected[6];           // linear targets Lf, Rf, C, LFE, Ls, Rs
    };
    const float g = juce::Decibels::decibelsToGain (-6.0f);
    const Case cases[] = {
        { "nothing", {}, { g, g, g, g, g, g } },
        { "mute", { "Rf Mute" }, { g, 0, g, g, g, g } },
        { "solo", { "C Solo" }, { 0, 0, g, 0, 0, 0 } },
        { "two solos", { "C Solo", "Ls Solo" }, { 0, 0, g, 0, g, 0 } },
        { "mute wins over solo", { "C Solo", "C Mute" }, { 0, 0, 0, 0, 0, 0 } },
        { "mute beside a solo", { "Lf Solo", "Rs Mute" }, { g, 0, 0, 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        KestroUpmixAudioProcessor p;
        for (const auto* id : ParameterIds::gains)
            setParameter (p, id, -6.0f);
        for (const auto* id : c.on)
            setParameter (p, id, 1.0f);

        p.updateGainTargets (readParameterSnapshot (p.apvts));

        EXPECT_EQ (ProcessorTestAccess::gainSmoother (p, 0).getTargetValue(), g) << c.what;
        EXPECT_EQ (ProcessorTestAccess::gainSmoother (p, 1).getTargetValue(), g) << c.what;
        for (int ch = 0; ch < 6; ++ch)
            EXPECT_EQ (ProcessorTestAccess::gainSmoother (p, 2 + ch).getTargetValue(),
                       c.expected[ch])
                << c.what << ", output " << ch;
    }
}

TEST (AudioCallback, EachGainScalesItsOwnChannelAndNoOther)
{
    const int settled = dryDelay + gainRamp; // the ramps from 0 have gone through the delay
    const int total = settled + 1024;
    const auto input = noiseBuffer (6, total, 21);
    const auto render = [&input] (const char* gainId)
    {
        KestroUpmixAudioProcessor p;
        useSixInputs (p);
        setParameter (p, "Bypass", 1.0f);
        if (gainId != nullptr)
            setParameter (p, gainId, -20.0f);
        ManualPlayHead playHead;
        p.setPlayHead (&playHead);
        p.prepareToPlay (48000.0, 512);
        return runBlocks (p, &playHead, input);
    };

    const auto reference = render (nullptr);
    const float scale = juce::Decibels::decibelsToGain (-20.0f);
    const std::pair<const char*, int> cases[] = {
        { "L In Gain", 0 }, { "R In Gain", 1 }, { "Lf Gain", 0 }, { "Rf Gain", 1 },
        { "C Gain", 2 },    { "LFE Gain", 3 },  { "Ls Gain", 4 }, { "Rs Gain", 5 },
    };
    for (const auto& [id, scaled] : cases)
    {
        const auto output = render (id);
        for (int c = 0; c < 6; ++c)
            for (int k = settled; k < total; ++k)
            {
                const auto unscaled = reference.getSample (c, k);
                ASSERT_FLOAT_EQ (output.getSample (c, k), c == scaled ? unscaled * scale : unscaled)
                    << id << ", channel " << c << ", sample " << k;
            }
    }
}

TEST (AudioCallback, OutputMetersReadEachChannelAfterItsGain)
{
    // A full-scale 1 kHz sine on all six channels through the dry path, each
    // output at its own gain: a channel measured at the wrong place, or
    // before its gain, reads another level.
    KestroUpmixAudioProcessor p;
    useSixInputs (p);
    setParameter (p, "Bypass", 1.0f);
    const float gainsDb[6] = { 0.0f, -3.0f, -6.0f, -12.0f, -20.0f, -40.0f };
    for (int c = 0; c < 6; ++c)
        setParameter (p, ParameterIds::gains[2 + c], gainsDb[c]);
    ManualPlayHead playHead;
    p.setPlayHead (&playHead);
    p.prepareToPlay (48000.0, 512);
    for (int c = 0; c < 6; ++c) // the first reads set the windows the rings keep free
    {
        p.getOutputPeakLevel (c);
        p.getOutputRmsLevel (c);
    }

    // The last 14400 samples come after the gain ramps and the dry delay.
    juce::AudioBuffer<float> sine (6, dryDelay + gainRamp + 14400 + 512);
    for (int k = 0; k < sine.getNumSamples(); ++k)
        for (int c = 0; c < 6; ++c)
            sine.setSample (c, k, (float)std::sin (juce::MathConstants<double>::twoPi * k / 48.0));
    runBlocks (p, &playHead, sine);

    for (int c = 0; c < 6; ++c)
    {
        EXPECT_NEAR (p.getOutputPeakLevel (c), gainsDb[c], 0.01f) << c;
        EXPECT_NEAR (p.getOutputRmsLevel (c), gainsDb[c] - 3.0103f, 0.01f) << c;
    }
}

TEST (AudioCallback, HostGarbageAboveTheInputsNeverReachesTheOutputs)
{
    // Two inputs, six outputs: the host may leave anything in channels 2 to
    // 5. Dry, it would come out delayed; wet, clearing those channels after
    // the engine instead of before would wipe the model's outputs.
    const int total = dryDelay + 4096;
    const auto input = noiseBuffer (2, total, 31);
    const auto garbage = noiseBuffer (6, 512, 32);
    for (const bool bypass : { false, true })
    {
        const auto render = [&] (bool withGarbage)
        {
            PreparedProcessor host (48000.0, 512);
            setParameter (host.processor, "Bypass", bypass ? 1.0f : 0.0f);
            return runBlocks (host.processor, &host.playHead, input, 512,
                              [&] (int, juce::AudioBuffer<float>& block)
                              {
                                  if (withGarbage)
                                      for (int c = 2; c < 6; ++c)
                                          block.copyFrom (c, 0, garbage, c, 0,
                                                          block.getNumSamples());
                              });
        };
        const auto clean = render (false);
        const auto dirty = render (true);
        for (int c = 0; c < 6; ++c)
        {
            // The model fills all six outputs; the dry path only the front pair.
            const bool heard = clean.getMagnitude (c, dryDelay, total - dryDelay) > 0.0f;
            EXPECT_EQ (heard, !bypass || c < 2) << "bypass " << bypass << ", channel " << c;
            EXPECT_TRUE (sameBits (dirty, clean, c)) << "bypass " << bypass << ", channel " << c;
        }
    }
}

TEST (AudioCallback, NoTimeFromTheHostIsNoJump)
{
    // A jump would fade a block in from 0 and empty the dry delay, so the
    // output would differ from that of a steadily moving play head.
    struct NoPosition : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return {}; }
    };
    struct NoTime : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (true);
            info.setBpm (120.0);
            return info;
        }
    };

    const auto input = noiseBuffer (2, dryDelay + 4096, 41);
    const auto render = [&input] (juce::AudioPlayHead* playHead, ManualPlayHead* moving)
    {
        KestroUpmixAudioProcessor p;
        setParameter (p, "Bypass", 1.0f);
        p.setPlayHead (playHead);
        p.prepareToPlay (48000.0, 512);
        return runBlocks (p, moving, input);
    };

    ManualPlayHead moving;
    const auto steady = render (&moving, &moving);
    NoPosition noPosition;
    NoTime noTime;
    const std::pair<const char*, juce::AudioPlayHead*> cases[] = {
        { "no play head", nullptr },
        { "no position", &noPosition },
        { "a position without a time", &noTime },
    };
    for (const auto& [what, playHead] : cases)
    {
        const auto output = render (playHead, nullptr);
        for (int c = 0; c < 6; ++c)
            EXPECT_TRUE (sameBits (output, steady, c)) << what << ", channel " << c;
    }
}

TEST (AudioCallback, SecondPreparationEndsTheRampsAndRestartsTheMeters)
{
    PreparedProcessor host (48000.0, 512);
    auto& p = host.processor;
    setParameter (p, "Bypass", 1.0f);
    const auto levels = [&p]
    {
        std::vector<float> all;
        for (int c = 0; c < 6; ++c)
            for (auto getter : { &KestroUpmixAudioProcessor::getInputPeakLevel,
                                 &KestroUpmixAudioProcessor::getInputRmsLevel,
                                 &KestroUpmixAudioProcessor::getOutputPeakLevel,
                                 &KestroUpmixAudioProcessor::getOutputRmsLevel })
                all.push_back ((p.*getter) (c));
        return all;
    };
    levels(); // the first reads set the windows the rings keep free

    // A loud sine through the dry delay fills every meter of the two front
    // channels, and more than a second of it every ring to its end; then a
    // gain change starts a ramp that is under way when the host prepares
    // again.
    const auto sine = [] (int i)
    {
        const auto value = (float)std::sin (juce::MathConstants<double>::twoPi * i / 48.0);
        return std::pair<float, float> (value, value);
    };
    host.processSignal (48000 + 1024, sine);
    setParameter (p, "Rf Gain", -20.0f);
    host.processSignal (512, sine);
    ASSERT_TRUE (ProcessorTestAccess::gainSmoother (p, 3).isSmoothing());
    const auto before = levels();
    ASSERT_GT (*std::max_element (before.begin(), before.end()), -10.0f);

    p.prepareToPlay (44100.0, 256);

    for (int i = 0; i < ParameterIds::numGains; ++i)
    {
        const auto& smoother = ProcessorTestAccess::gainSmoother (p, i);
        EXPECT_FALSE (smoother.isSmoothing()) << i;
        EXPECT_EQ (smoother.getCurrentValue(), smoother.getTargetValue()) << i;
    }
    EXPECT_EQ (ProcessorTestAccess::gainSmoother (p, 3).getCurrentValue(),
               juce::Decibels::decibelsToGain (parameterValue (p, "Rf Gain")));
    for (const float level : levels())
        EXPECT_EQ (level, -100.0f);
}

TEST (AudioCallback, GainsRampOverPointEighteenSeconds)
{
    for (const auto& [rate, length] :
         { std::pair<double, int> (48000.0, 8640), std::pair<double, int> (44100.0, 7938) })
    {
        // The first preparation holds every gain at 0; the first blocks ramp
        // them up to 0 dB.
        PreparedProcessor host (rate, 2);
        auto& smoother = ProcessorTestAccess::gainSmoother (host.processor, 4);

        host.processSilence (length - 2);
        EXPECT_LT (smoother.getCurrentValue(), 1.0f) << rate;
        EXPECT_NEAR (smoother.getCurrentValue(), (float)(length - 2) / (float)length, 1e-3f);
        host.processSilence (2);
        EXPECT_EQ (smoother.getCurrentValue(), 1.0f) << rate;
    }
}

// A preparation that runs out of memory, wherever it does, throws nothing
// into the host and leaves a processor that passes its input through
// untouched and meters nothing; the next preparation that gets its memory
// makes it work as if nothing had happened.
TEST (AudioCallback, APreparationWithoutMemoryLeavesTheProcessorSafeUntilTheNext)
{
    const auto input = noiseBuffer (2, 3 * dryDelay, 17);
    PreparedProcessor reference (48000.0, 512);
    const auto expected = runBlocks (reference.processor, &reference.playHead, input);

    std::size_t failFrom = 0;
    for (;; ++failFrom)
    {
        SCOPED_TRACE ("allocations from number " + std::to_string (failFrom) + " on fail");
        PreparedProcessor host (48000.0, 512);
        auto& p = host.processor;
        bool failed = false;
        {
            const ScopedAllocationFailure failure (failFrom);
            EXPECT_NO_THROW (p.prepareToPlay (48000.0, 512));
            failed = failure.failedAny();
        }
        if (!failed)
            break; // every allocation of a preparation has failed once

        EXPECT_EQ (p.getOutputPeakLevel (0), KestroUpmixAudioProcessor::notPreparedLevel);
        auto block = noiseBuffer (6, 512, 4);
        const auto sent = block;
        juce::MidiBuffer midi;
        p.processBlock (block, midi);
        for (int c = 0; c < 6; ++c)
            if (c < 2)
                EXPECT_TRUE (sameBits (block, sent, c)) << c;
            else
                EXPECT_EQ (block.getMagnitude (c, 0, 512), 0.0f) << c;

        p.prepareToPlay (48000.0, 512);
        const auto output = runBlocks (p, &host.playHead, input);
        for (int c = 0; c < 6; ++c)
            ASSERT_TRUE (sameBits (output, expected, c)) << "channel " << c;
    }
    EXPECT_GT (failFrom, 0u) << "a preparation allocates";
}

// A host may announce any size, up to absurd ones. The processor prepares
// for a sensible size whatever the announcement, so that it neither asks for
// gigabytes nor gives up: with an address space of 4 GiB, announcing 2^30
// samples gives the output of announcing 512 for blocks of 512. (Under
// AddressSanitizer, which needs terabytes of address space, without the
// limit.)
TEST (AudioCallbackDeathTest, AnAbsurdAnnouncementPreparesForASensibleSize)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto input = noiseBuffer (2, 2 * dryDelay, 23);
    const auto render = [&input] (int announced)
    {
        PreparedProcessor host (48000.0, announced);
        return runBlocks (host.processor, &host.playHead, input);
    };
    const auto expected = render (512);
    const auto renderAbsurd = [&]
    {
#ifndef __SANITIZE_ADDRESS__
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 4ull << 30;
        if (setrlimit (RLIMIT_AS, &limit) != 0)
            std::_Exit (2);
#endif
        const auto output = render (1 << 30);
        for (int c = 0; c < 6; ++c)
            if (!sameBits (output, expected, c))
                std::_Exit (3);
        std::_Exit (0);
    };

    EXPECT_EXIT (renderAbsurd(), testing::ExitedWithCode (0), "");
}

namespace
{
// Output layouts beside 5.1 that hosts propose: the framework's buffers keep
// room for 32 channel pointers and allocate beyond it.
const int outputChannelCounts[] = { 6, 32, 40 };

// A processor with a stereo input and that many outputs, prepared for 512.
void useOutputs (PreparedProcessor& host, int outputs)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (outputs == 6 ? juce::AudioChannelSet::create5point1()
                                         : juce::AudioChannelSet::discreteChannels (outputs));
    ASSERT_TRUE (host.processor.setBusesLayout (layout));
    host.processor.prepareToPlay (48000.0, 512);
}

// Runs 64 blocks on the processor, counting at the C allocator what the
// calls allocate: blocks of 512, shorter ones, longer ones, a transport
// jump, and empty calls. The blocks for which hostBypassed(index) holds go
// through the host's bypass.
std::size_t countAllocations (PreparedProcessor& host, int channels,
                              const std::function<bool (int)>& hostBypassed)
{
    auto& p = host.processor;
    juce::MidiBuffer midi;
    auto buffer = noiseBuffer (channels, 512, 3);
    p.processBlock (buffer, midi); // warm-up

    std::size_t allocations = 0;
    for (int block = 0; block < 64; ++block)
    {
        const int n = block == 50 || block == 60 ? 2048
                      : block % 7 == 0           ? 100
                      : block % 13 == 0          ? 0
                                                 : 512;
        buffer = noiseBuffer (channels, n, (unsigned)block);
        host.playHead.timeInSamples = block == 40 ? 1000000 : host.playHead.timeInSamples + n;
        const ScopedAllocationCount count;
        if (hostBypassed (block))
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
        allocations += count.getCount();
    }
    return allocations;
}
} // namespace

TEST (AudioCallback, ProcessBlockAllocatesNothing)
{
    for (const int outputs : outputChannelCounts)
    {
        SCOPED_TRACE (std::to_string (outputs) + " outputs");
        PreparedProcessor host (48000.0, 512);
        ASSERT_NO_FATAL_FAILURE (useOutputs (host, outputs));
        auto& p = host.processor;
        setParameter (p, "C Solo", 1.0f);
        setParameter (p, "Ls Gain", -20.0f);
        setParameter (p, "Bypass", 1.0f);

        // Enough blocks for model steps, a transport jump with its engine
        // reset, and the bypass hand-over.
        EXPECT_EQ (countAllocations (host, outputs, [] (int) { return false; }), 0u);
    }
}

// A ring keeps only the start of a push longer than its free space (about
// 33,600 samples at 48 kHz once its getter has read it). Whatever size the
// processor is prepared for and however long the block, processed or through
// the host's bypass, the meters show the block's end, as they show the end of
// a short block: a block silent but for its last 15000 samples reads that
// signal on the input meters and, once the dry path has delayed it by 8192
// samples, on the output meters of left and right.
TEST (AudioCallback, MetersShowTheEndOfEveryBlockAtEveryPreparedSize)
{
    const struct
    {
        int prepared, blockLength;
    } cases[] = { { 512, 60000 }, { 40000, 40000 }, { 65536, 65536 }, { 65536, 100000 } };
    for (const auto& c : cases)
        for (const bool hostBypassed : { false, true })
        {
            SCOPED_TRACE ("prepared for " + std::to_string (c.prepared) + ", a block of " +
                          std::to_string (c.blockLength) +
                          (hostBypassed ? ", the host's bypass on" : ", processed"));
            PreparedProcessor host (48000.0, c.prepared);
            auto& p = host.processor;
            setParameter (p, "Bypass", 1.0f); // the processed path plays the dry delay too
            for (int channel = 0; channel < 2; ++channel) // the first reads set the windows
            {
                p.getInputPeakLevel (channel);
                p.getInputRmsLevel (channel);
                p.getOutputPeakLevel (channel);
                p.getOutputRmsLevel (channel);
            }

            auto block = noiseBuffer (6, c.blockLength, 6);
            for (int channel = 0; channel < 6; ++channel)
                block.clear (channel, 0, channel < 2 ? c.blockLength - 15000 : c.blockLength);
            juce::MidiBuffer midi;
            if (hostBypassed)
                p.processBlockBypassed (block, midi);
            else
                p.processBlock (block, midi);

            ASSERT_GT (block.getMagnitude (0, c.blockLength - 50, 50), 0.5f);
            for (int channel = 0; channel < 2; ++channel)
            {
                EXPECT_GT (p.getInputPeakLevel (channel), -6.0f) << channel;
                EXPECT_GT (p.getInputRmsLevel (channel), -10.0f) << channel;
                EXPECT_GT (p.getOutputPeakLevel (channel), -6.0f) << channel;
                EXPECT_GT (p.getOutputRmsLevel (channel), -15.0f) << channel;
            }
        }
}

//==============================================================================
// The host's own bypass (VST3 "byps", VST2 soft bypass).

namespace
{
// Left and right of the output equal the input dryDelay samples earlier, bit
// for bit, from sample `from` on.
void expectDelayedInput (const juce::AudioBuffer<float>& output,
                         const juce::AudioBuffer<float>& input, int from)
{
    for (int c = 0; c < 2; ++c)
        for (int i = std::max (from, dryDelay); i < output.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i - dryDelay))
                << "channel " << c << ", sample " << i;
}
} // namespace

TEST (HostBypass, PlaysTheInputDelayedByTheLatencyAndSilencesTheRest)
{
    PreparedProcessor host (48000.0, 512);
    auto& p = host.processor;
    setParameter (p, "L In Gain", -6.0f);
    setParameter (p, "C Gain", 6.0f);

    // Prepared for 512: the host keeps to it, sends less, or sends more. Each
    // run starts with a new preparation, which leaves nothing of the last.
    for (const int blockSize : { 512, 441, 3 * dryDelay / 2 })
    {
        SCOPED_TRACE (blockSize);
        p.prepareToPlay (48000.0, 512);

        const auto input = noiseBuffer (2, 3 * dryDelay, (unsigned)blockSize);
        const auto output = runBlocks (
            p, &host.playHead, input, blockSize, [] (int, auto&) {}, [] (int) { return true; });

        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (output.getMagnitude (c, 0, dryDelay), 0.0f) << c;
        expectDelayedInput (output, input, dryDelay);
        for (int c = 2; c < 6; ++c)
            EXPECT_EQ (output.getMagnitude (c, 0, output.getNumSamples()), 0.0f) << c;
        EXPECT_EQ (parameterValue (p, "Bypass"), 0.0f);
    }
}

// With "Bypass" on, the processed path plays the delayed input too: switching
// the host's bypass on and off, after shorter and longer stretches than the
// latency, must leave the delayed input whole, with nothing dropped or played
// twice.
TEST (HostBypass, SwitchingLeavesTheDelayedInputWhole)
{
    PreparedProcessor host (48000.0, 512);
    auto& p = host.processor;
    setParameter (p, "Bypass", 1.0f);

    // After the gains' first ramp (0.18 s) the processed path passes the input
    // unchanged as well.
    const int settled = 9 * 1024;
    const auto input = noiseBuffer (2, settled + 6 * dryDelay, 8);
    const auto bypassed = [] (int start)
    {
        const int switches[] = { settled, settled + 512, settled + 4096, settled + 3 * dryDelay,
                                 settled + 4 * dryDelay + 1536 };
        return std::count_if (std::begin (switches), std::end (switches),
                              [start] (int at) { return start >= at; }) %
                   2 ==
               1;
    };
    const auto output = runBlocks (
        p, &host.playHead, input, 512, [] (int, auto&) {}, bypassed);

    expectDelayedInput (output, input, settled + dryDelay);
    for (int c = 2; c < 6; ++c)
        EXPECT_EQ (output.getMagnitude (c, settled + dryDelay,
                                        output.getNumSamples() - settled - dryDelay),
                   0.0f)
            << c;
}

// The upmix runs on, unheard, while the host's bypass is on: from the first
// sample after it ends, the output is what it would have been without it.
TEST (HostBypass, UpmixResumesAsIfNeverBypassed)
{
    const auto input = noiseBuffer (2, 8 * dryDelay, 13);
    const int from = 2 * dryDelay + 512, to = 5 * dryDelay;

    const auto render = [&input] (const std::function<bool (int)>& hostBypassed)
    {
        PreparedProcessor host (48000.0, 512);
        return runBlocks (
            host.processor, &host.playHead, input, 512, [] (int, auto&) {}, hostBypassed);
    };
    const auto never = render ([] (int) { return false; });
    const auto between = render ([=] (int start) { return start >= from && start < to; });

    for (int c = 0; c < 6; ++c)
        for (int i = to; i < input.getNumSamples(); ++i)
            ASSERT_EQ (between.getSample (c, i), never.getSample (c, i))
                << "channel " << c << ", sample " << i;
    EXPECT_GT (never.getMagnitude (2, to, input.getNumSamples() - to), 0.01f);
}

// The output meters show what the host hears: the delayed input on left and
// right, silence on the others, not the upmix running on unheard.
TEST (HostBypass, OutputMetersShowWhatTheHostHears)
{
    PreparedProcessor host (48000.0, 512);
    auto& p = host.processor;
    for (int c = 0; c < 6; ++c) // the first reads set the windows the rings keep free
        p.getOutputPeakLevel (c);

    // Past the latency, the gain ramps and the upmix's own delay.
    const auto input = noiseBuffer (2, 3 * dryDelay, 5);
    runBlocks (
        p, &host.playHead, input, 512, [] (int, auto&) {}, [] (int) { return true; });

    for (int c = 0; c < 2; ++c)
        EXPECT_GT (p.getOutputPeakLevel (c), -1.0f) << c;
    for (int c = 2; c < 6; ++c)
        EXPECT_EQ (p.getOutputPeakLevel (c), KestroUpmixAudioProcessor::floorLevel) << c;
}

TEST (HostBypass, AllocatesNothing)
{
    // Switching both ways, model steps, a transport jump, shorter blocks and
    // longer ones than announced, bypassed and processed.
    for (const int outputs : outputChannelCounts)
    {
        SCOPED_TRACE (std::to_string (outputs) + " outputs");
        PreparedProcessor host (48000.0, 512);
        ASSERT_NO_FATAL_FAILURE (useOutputs (host, outputs));
        EXPECT_EQ (countAllocations (host, outputs, [] (int block) { return block % 16 < 10; }),
                   0u);
    }
}
