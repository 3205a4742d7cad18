#pragma once

// The block size the processor and the copies of the framework's plug-in
// wrappers prepare for, whatever size a host announces. Blocks longer than it
// are processed as consecutive slices of it, so nothing ever needs a buffer
// as long as a host's block.

#include <algorithm>
#include <cstdint>

namespace ovelle
{
// For a host that announces no block size (or nonsense): the size the
// framework's wrappers assume before a host announces one.
constexpr int fallbackBlockSize = 1024;

// Hosts announce at most 8192 samples for playback and a few times that for
// offline rendering. Anything beyond this is sliced, so that an absurd
// announcement cannot make the preparation ask for gigabytes: at this size
// every buffer that follows the block size takes a few megabytes at most.
constexpr int largestPreparedBlockSize = 65536;

constexpr int preparedBlockSize (std::int64_t announced) noexcept
{
    return announced > 0 ? (int)std::min<std::int64_t> (announced, largestPreparedBlockSize)
                         : fallbackBlockSize;
}

// Calls processSlice (start, length) for consecutive slices of a block of
// numSamples, none longer than sliceLength. An empty block (or a negative
// length) is one empty slice, so it is still seen. No sum overflows, whatever
// the lengths.
template <typename ProcessSlice>
void forEachSlice (int numSamples, int sliceLength, ProcessSlice&& processSlice)
{
    const int total = std::max (0, numSamples);
    const int longest = std::max (1, sliceLength);
    int start = 0;
    do
    {
        const int length = std::min (longest, total - start);
        processSlice (start, length);
        start += length;
    } while (start < total);
}
} // namespace ovelle
