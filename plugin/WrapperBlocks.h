#pragma once

// Blocks that a host sends longer than it announced, for the copies of the
// framework's plug-in wrappers (see PatchVst3Wrapper.cmake and
// PatchVst2Wrapper.cmake).
//
// The wrappers size their scratch buffers by the announced block size and
// copy every block into them whole, so a longer block made them write past
// the end. Hosts do send longer blocks (offline bounces, hosts that change
// their buffer size without a new setup), and some announce none at all. The
// copies therefore hand the plug-in a long block as consecutive slices of the
// announced length, each at its own place on the host's clock: the plug-in
// cannot tell them from blocks of that length, so the output is the same.

#include <algorithm>
#include <array>
#include <cstdint>

namespace ovelle
{
// The block size the wrappers prepare for when a host announces none (or
// nonsense): the size they assume before a host announces one.
constexpr int fallbackBlockSize = 1024;

constexpr int usableBlockSize (std::int64_t announced) noexcept
{
    return announced > 0 && announced <= INT32_MAX ? (int)announced : fallbackBlockSize;
}

// A position on the host's clock moved on by a slice's offset, wrapping
// rather than overflowing on a position at the very end of the range.
constexpr std::int64_t movedOn (std::int64_t position, int offset) noexcept
{
    return (std::int64_t) ((std::uint64_t)position + (std::uint64_t) (std::int64_t)offset);
}

// Runs processSlice (inputs, outputs, length) for consecutive slices of a
// VST2 block, none longer than sliceLength, with sliceOffset set to the
// slice's start for the play head while it runs. Channel arrays longer than
// the wrapper can ever have are not sliced: the block is silenced instead.
// Null channels stay null.
template <typename Sample, typename ProcessSlice>
void processVst2InSlices (Sample** inputs, int numInputs, Sample** outputs, int numOutputs,
                          int numSamples, int sliceLength, int& sliceOffset,
                          ProcessSlice&& processSlice)
{
    constexpr int maxChannels = 64;
    if (numSamples <= sliceLength)
    {
        processSlice (inputs, outputs, std::max (0, numSamples));
        return;
    }

    if (numInputs > maxChannels || numOutputs > maxChannels || numInputs < 0 || numOutputs < 0)
    {
        for (int c = 0; outputs != nullptr && c < std::min (numOutputs, maxChannels); ++c)
            if (outputs[c] != nullptr)
                std::fill_n (outputs[c], numSamples, Sample (0));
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

    for (int start = 0; start < numSamples; start += sliceLength)
    {
        sliceOffset = start;
        processSlice (slice (inputs, numInputs, slicedInputs, start),
                      slice (outputs, numOutputs, slicedOutputs, start),
                      std::min (sliceLength, numSamples - start));
    }
    sliceOffset = 0;
}
} // namespace ovelle
