// How the copies of the framework's wrappers cut a block longer than the host
// announced into slices: what each slice points at, where the host's clock
// stands for it, and what happens to layouts no plug-in of ours can have. The
// module tests show the whole road through the built modules; these show the
// corners that no real host reaches.

#include "Vst3WrapperBlocks.h"
#include "WrapperBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <vector>

namespace
{
using Steinberg::Vst::AudioBusBuffers;
using Steinberg::Vst::ProcessContext;
using Steinberg::Vst::ProcessData;

template <typename Sample>
Sample**& channelsOf (AudioBusBuffers& bus)
{
    if constexpr (std::is_same_v<Sample, float>)
        return bus.channelBuffers32;
    else
        return bus.channelBuffers64;
}

// A host's block: one stereo input bus and one six-channel output bus whose
// last channel the host leaves without a buffer.
template <typename Sample>
struct HostBlock
{
    explicit HostBlock (int length)
        : samples (8, std::vector<Sample> ((size_t)length, Sample (1)))
    {
        for (int c = 0; c < 8; ++c)
            pointers[c] = samples[(size_t)c].data();
        pointers[7] = nullptr;
        channelsOf<Sample> (buses[0]) = pointers;
        channelsOf<Sample> (buses[1]) = pointers + 2;
        buses[0].numChannels = 2;
        buses[1].numChannels = 6;
        data.numSamples = length;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &buses[0];
        data.outputs = &buses[1];
    }

    std::vector<std::vector<Sample>> samples;
    Sample* pointers[8] = {};
    AudioBusBuffers buses[2];
    ProcessData data;
};

struct Slice
{
    int length;
    std::vector<const void*> channels; // the input's, then the output's
    long long clockSamples, continuousSamples;
    double clockMusic;
};

template <typename Sample>
std::vector<Slice> slicesOf (HostBlock<Sample>& block, int sliceLength, ProcessContext& clock)
{
    std::vector<Slice> slices;
    ovelle::Vst3BlockSlicer slicer;
    slicer.process<Sample> (block.data, sliceLength, clock,
                            [&] (ProcessData& slice)
                            {
                                Slice seen{ slice.numSamples,
                                            {},
                                            clock.projectTimeSamples,
                                            clock.continousTimeSamples,
                                            clock.projectTimeMusic };
                                for (auto* bus : { slice.inputs, slice.outputs })
                                    for (int c = 0; c < bus->numChannels; ++c)
                                        seen.channels.push_back (channelsOf<Sample> (*bus)[c]);
                                slices.push_back (seen);
                            });
    return slices;
}

template <typename Sample>
void expectConsecutiveSlices()
{
    HostBlock<Sample> block (1300);
    ProcessContext clock{};
    clock.state = ProcessContext::kProjectTimeMusicValid | ProcessContext::kTempoValid;
    clock.sampleRate = 48000.0;
    clock.tempo = 120.0;
    clock.projectTimeSamples = 96000;
    clock.continousTimeSamples = 5;
    clock.projectTimeMusic = 8.0;
    const auto before = clock;
    block.data.processContext = &clock;

    const auto slices = slicesOf (block, 512, clock);

    ASSERT_EQ (slices.size(), 3u);
    const int starts[] = { 0, 512, 1024 }, lengths[] = { 512, 512, 276 };
    for (size_t s = 0; s < slices.size(); ++s)
    {
        SCOPED_TRACE (s);
        EXPECT_EQ (slices[s].length, lengths[s]);
        ASSERT_EQ (slices[s].channels.size(), 8u);
        for (size_t c = 0; c < 7; ++c)
            EXPECT_EQ (slices[s].channels[c], block.samples[c].data() + starts[s]) << c;
        EXPECT_EQ (slices[s].channels[7], nullptr);
        EXPECT_EQ (slices[s].clockSamples, 96000 + starts[s]);
        EXPECT_EQ (slices[s].continuousSamples, 5 + starts[s]);
        // Two beats a second at 120 beats a minute.
        EXPECT_DOUBLE_EQ (slices[s].clockMusic, 8.0 + starts[s] / 24000.0);
    }
    EXPECT_EQ (std::memcmp (&clock, &before, sizeof clock), 0) << "the host's clock is put back";
}

TEST (Vst3BlockSlices, ALongBlockReachesThePluginAsConsecutiveSlicesOnAMovingClock)
{
    expectConsecutiveSlices<float>();
    expectConsecutiveSlices<double>();
}

TEST (Vst3BlockSlices, BlocksWithinTheLengthPassWholeAndAClocklessHostsClockStays)
{
    HostBlock<float> block (512);
    ProcessContext clock{}; // what the wrapper holds when the host sends none
    EXPECT_EQ (slicesOf (block, 512, clock).size(), 1u);

    HostBlock<float> longer (2000);
    const auto slices = slicesOf (longer, 512, clock);
    ASSERT_EQ (slices.size(), 4u);
    for (const auto& slice : slices)
        EXPECT_EQ (slice.clockSamples, 0);

    block.data.numSamples = -5;
    const auto negative = slicesOf (block, 512, clock);
    ASSERT_EQ (negative.size(), 1u);
    EXPECT_EQ (negative[0].length, 0);
}

TEST (Vst3BlockSlices, LayoutsNoPluginOfOursCanHaveAreSilenced)
{
    HostBlock<float> block (2000);
    std::vector<AudioBusBuffers> manyBuses (17, block.buses[1]);
    block.data.outputs = manyBuses.data();
    block.data.numOutputs = (Steinberg::int32)manyBuses.size();

    ProcessContext clock{};
    EXPECT_TRUE (slicesOf (block, 512, clock).empty());
    for (int c = 2; c < 7; ++c)
        for (const float sample : block.samples[(size_t)c])
            ASSERT_EQ (sample, 0.0f) << c;
    for (const float sample : block.samples[0])
        ASSERT_EQ (sample, 1.0f) << "inputs are left alone";
}

TEST (Vst2BlockSlices, ALongBlockReachesThePluginAsConsecutiveSlices)
{
    std::vector<std::vector<float>> samples (8, std::vector<float> (1300, 1.0f));
    float* inputs[2] = { samples[0].data(), samples[1].data() };
    float* outputs[6] = { samples[2].data(), samples[3].data(), samples[4].data(),
                          samples[5].data(), samples[6].data(), nullptr };

    int sliceOffset = -1;
    std::vector<int> offsets, lengths;
    ovelle::processVst2InSlices (inputs, 2, outputs, 6, 1300, 512, sliceOffset,
                                 [&] (float** in, float** out, int length)
                                 {
                                     EXPECT_EQ (in[1], samples[1].data() + sliceOffset);
                                     EXPECT_EQ (out[4], samples[6].data() + sliceOffset);
                                     EXPECT_EQ (out[5], nullptr);
                                     offsets.push_back (sliceOffset);
                                     lengths.push_back (length);
                                 });
    EXPECT_EQ (offsets, (std::vector<int>{ 0, 512, 1024 }));
    EXPECT_EQ (lengths, (std::vector<int>{ 512, 512, 276 }));
    EXPECT_EQ (sliceOffset, 0);

    float* tooMany[65] = { samples[2].data() };
    int calls = 0;
    ovelle::processVst2InSlices (inputs, 2, tooMany, 65, 1300, 512, sliceOffset,
                                 [&] (float**, float**, int) { ++calls; });
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (samples[2][1299], 0.0f) << "more channels than a wrapper has: silence";
}

TEST (WrapperBlockSize, AnAnnouncementOfNoneOrNonsenseGivesTheFallback)
{
    EXPECT_EQ (ovelle::usableBlockSize (512), 512);
    EXPECT_EQ (ovelle::usableBlockSize (0), ovelle::fallbackBlockSize);
    EXPECT_EQ (ovelle::usableBlockSize (-1), ovelle::fallbackBlockSize);
    EXPECT_EQ (ovelle::usableBlockSize (1ll << 40), ovelle::fallbackBlockSize);
}
} // namespace
