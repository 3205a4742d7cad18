// How the copies of the framework's wrappers cut a block longer than the
// prepared size into slices: what each slice points at, where it starts
// within the host's block, and what happens to layouts no plug-in of ours can
// have, to lengths at the end of the range and to a wrapper that has nothing
// prepared. The module tests show the whole road through the built modules;
// these show the corners that no real host reaches.

#include "Vst3WrapperBlocks.h"
#include "WrapperBlocks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace
{
using Steinberg::Vst::AudioBusBuffers;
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
    int length, offset;
    std::vector<const void*> channels; // the input's, then the output's
};

template <typename Sample>
std::vector<Slice> slicesOf (HostBlock<Sample>& block, int sliceLength)
{
    std::vector<Slice> slices;
    ovelle::Vst3BlockSlicer slicer;
    slicer.process<Sample> (block.data, sliceLength,
                            [&] (ProcessData& slice, int offset)
                            {
                                Slice seen{ slice.numSamples, offset, {} };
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
    const auto slices = slicesOf (block, 512);

    ASSERT_EQ (slices.size(), 3u);
    const int starts[] = { 0, 512, 1024 }, lengths[] = { 512, 512, 276 };
    for (size_t s = 0; s < slices.size(); ++s)
    {
        SCOPED_TRACE (s);
        EXPECT_EQ (slices[s].length, lengths[s]);
        EXPECT_EQ (slices[s].offset, starts[s]);
        ASSERT_EQ (slices[s].channels.size(), 8u);
        for (size_t c = 0; c < 7; ++c)
            EXPECT_EQ (slices[s].channels[c], block.samples[c].data() + starts[s]) << c;
        EXPECT_EQ (slices[s].channels[7], nullptr);
    }
}

TEST (Vst3BlockSlices, ALongBlockReachesThePluginAsConsecutiveSlices)
{
    expectConsecutiveSlices<float>();
    expectConsecutiveSlices<double>();
}

TEST (Vst3BlockSlices, BlocksWithinTheLengthPassWholeAndEmptyOnesAsOneEmptySlice)
{
    HostBlock<float> block (512);
    const auto whole = slicesOf (block, 512);
    ASSERT_EQ (whole.size(), 1u);
    EXPECT_EQ (whole[0].channels[0], block.samples[0].data());

    for (const int length : { 0, -5 })
    {
        block.data.numSamples = length;
        const auto empty = slicesOf (block, 512);
        ASSERT_EQ (empty.size(), 1u) << length;
        EXPECT_EQ (empty[0].length, 0) << length;
    }
}

// More buses than a plug-in of two and six channels can take, or a wrapper
// whose preparation found no memory: the block goes nowhere, and the host
// hears silence.
TEST (Vst3BlockSlices, BlocksThatCannotBeProcessedAreSilenced)
{
    const auto expectSilenced = [] (HostBlock<float>& block, int sliceLength)
    {
        EXPECT_TRUE (slicesOf (block, sliceLength).empty());
        for (int c = 2; c < 7; ++c)
            for (const float sample : block.samples[(size_t)c])
                ASSERT_EQ (sample, 0.0f) << c;
        for (const float sample : block.samples[0])
            ASSERT_EQ (sample, 1.0f) << "inputs are left alone";
    };

    HostBlock<float> tooManyBuses (2000);
    std::vector<AudioBusBuffers> manyBuses (17, tooManyBuses.buses[1]);
    tooManyBuses.data.outputs = manyBuses.data();
    tooManyBuses.data.numOutputs = (Steinberg::int32)manyBuses.size();
    expectSilenced (tooManyBuses, 512);

    HostBlock<float> unprepared (300);
    expectSilenced (unprepared, 0);
}

TEST (Vst2BlockSlices, ALongBlockReachesThePluginAsConsecutiveSlices)
{
    std::vector<std::vector<float>> samples (8, std::vector<float> (1300, 1.0f));
    float* inputs[2] = { samples[0].data(), samples[1].data() };
    float* outputs[6] = { samples[2].data(), samples[3].data(), samples[4].data(),
                          samples[5].data(), samples[6].data(), nullptr };

    std::vector<int> offsets, lengths;
    ovelle::processVst2InSlices (inputs, 2, outputs, 6, 1300, 512,
                                 [&] (float** in, float** out, int length, int offset)
                                 {
                                     EXPECT_EQ (in[1], samples[1].data() + offset);
                                     EXPECT_EQ (out[4], samples[6].data() + offset);
                                     EXPECT_EQ (out[5], nullptr);
                                     offsets.push_back (offset);
                                     lengths.push_back (length);
                                 });
    EXPECT_EQ (offsets, (std::vector<int>{ 0, 512, 1024 }));
    EXPECT_EQ (lengths, (std::vector<int>{ 512, 512, 276 }));
}

TEST (Vst2BlockSlices, BlocksThatCannotBeProcessedAreSilenced)
{
    const struct
    {
        const char* what;
        int numOutputs, numSamples, sliceLength;
    } cases[] = {
        { "more channels than a wrapper has", 65, 1300, 512 },
        { "nothing prepared", 6, 300, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<float> input (1300, 1.0f), output (1300, 1.0f);
        float* inputs[2] = { input.data(), input.data() };
        std::vector<float*> outputs ((size_t)c.numOutputs, nullptr);
        outputs[0] = output.data();
        int calls = 0;
        ovelle::processVst2InSlices (inputs, 2, outputs.data(), c.numOutputs, c.numSamples,
                                     c.sliceLength, [&] (float**, float**, int, int) { ++calls; });
        EXPECT_EQ (calls, 0);
        EXPECT_EQ (output[(size_t)c.numSamples - 1], 0.0f);
        EXPECT_EQ (input[0], 1.0f);
    }
}

// A host may report any count an int32 holds. The slices cover the block
// exactly, each of them of a positive length, and no sum on the way
// overflows (which the sanitizer build of this test would report).
TEST (BlockSlices, CoverBlocksUpToTheLargestLengthExactly)
{
    const struct
    {
        int numSamples, sliceLength;
    } cases[] = {
        { INT_MAX, 65536 },       { INT_MAX, INT_MAX - 1 }, { INT_MAX - 1, INT_MAX / 2 + 1 },
        { INT_MAX - 100, 65536 }, { 65537, 65536 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.numSamples) + " in slices of " +
                      std::to_string (c.sliceLength));
        std::int64_t covered = 0;
        bool allPositive = true;
        const auto follow = [&] (int offset, int length)
        {
            allPositive = allPositive && length > 0 && offset == covered;
            covered += length;
        };

        ovelle::processVst2InSlices (
            (float**)nullptr, 0, (float**)nullptr, 0, c.numSamples, c.sliceLength,
            [&] (float**, float**, int length, int offset) { follow (offset, length); });
        EXPECT_TRUE (allPositive);
        EXPECT_EQ (covered, c.numSamples);

        covered = 0;
        ProcessData data;
        data.numSamples = c.numSamples;
        ovelle::Vst3BlockSlicer slicer;
        slicer.process<float> (data, c.sliceLength,
                               [&] (ProcessData& slice, int offset)
                               { follow (offset, slice.numSamples); });
        EXPECT_TRUE (allPositive);
        EXPECT_EQ (covered, c.numSamples);
    }
}

TEST (WrapperBlockSize, AnnouncementsOfNoneOrOfAbsurdSizesGiveASensibleOne)
{
    const struct
    {
        std::int64_t announced;
        int prepared;
    } cases[] = {
        { 512, 512 },
        { 0, ovelle::fallbackBlockSize },
        { -1, ovelle::fallbackBlockSize },
        { ovelle::largestPreparedBlockSize, ovelle::largestPreparedBlockSize },
        { ovelle::largestPreparedBlockSize + 1, ovelle::largestPreparedBlockSize },
        { 1 << 30, ovelle::largestPreparedBlockSize },
        { 1ll << 40, ovelle::largestPreparedBlockSize },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ovelle::preparedBlockSize (c.announced), c.prepared) << c.announced;
}
} // namespace
