#pragma once

// Blocks that a host sends longer than the plug-in was prepared for, for the
// copies of the framework's plug-in wrappers (see PatchVst3Wrapper.cmake and
// PatchVst2Wrapper.cmake).
//
// The wrappers size their scratch buffers by the prepared block size and
// copy every block into them whole, so a longer block made them write past
// the end. Hosts do send longer blocks (offline bounces, hosts that change
// their buffer size without a new setup), some announce none at all, and the
// prepared size has a ceiling (BlockSizes.h). The copies therefore hand the
// plug-in a long block as consecutive slices of the prepared length, and tell
// it that each slice after the first continues the host's block: the host's
// clock stands at the block's start for all of them, moving or not, and the
// plug-in's transport-jump rule judges the host's blocks, not the slices. The
// output is that of blocks of the prepared length.

#include "BlockSizes.h"

#include <algorithm>
#include <array>

namespace ovelle
{
// Runs processSlice (inputs, outputs, length, offset) for consecutive slices
// of a VST2 block, none longer than sliceLength, offset being the slice's
// start within the block. A slice length of 0 means the wrapper has no
// buffers to process with (no preparation succeeded): the outputs are
// silenced. So are the outputs of channel arrays longer than the wrapper can
// ever have, when the block needs slicing. Null channels stay null.
template <typename Sample, typename ProcessSlice>
void processVst2InSlices (Sample** inputs, int numInputs, Sample** outputs, int numOutputs,
                          int numSamples, int sliceLength, ProcessSlice&& processSlice)
{
    constexpr int maxChannels = 64;
    const int total = std::max (0, numSamples);
    if (sliceLength > 0 && total <= sliceLength)
    {
        processSlice (inputs, outputs, total, 0);
        return;
    }

    if (sliceLength <= 0 || numInputs > maxChannels || numOutputs > maxChannels || numInputs < 0 ||
        numOutputs < 0)
    {
        for (int c = 0; outputs != nullptr && c < std::clamp (numOutputs, 0, maxChannels); ++c)
            if (outputs[c] != nullptr)
                std::fill_n (outputs[c], total, Sample (0));
        return;
    }

    std::array<Sample*, maxChannels> slicedInputs{}, slicedOutputs{};
    const auto slice =
        [] (Sample** channels, int count, std::array<Sample*, maxChannels>& sliced, int start)
    {
        if (channels == nullptr)
            return (Sample**)nullptr;
        for (int c = 0; c < count; ++c)
            sliced[(size_t)c] = channels[c] != nullptr ? channels[c] + start : nullptr;
        return sliced.data();
    };

    forEachSlice (total, sliceLength,
                  [&] (int start, int length)
                  {
                      processSlice (slice (inputs, numInputs, slicedInputs, start),
                                    slice (outputs, numOutputs, slicedOutputs, start), length,
                                    start);
                  });
}
} // namespace ovelle
