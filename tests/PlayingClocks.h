#pragma once

// The clocks hosts send while their transport plays, and the empty calls some
// of them make, as tables that the processor tests and the raw hosts of both
// modules drive alike. Plain C++, for test programs with and without JUCE.
//
// A host's position may run ahead of the audio: hosts that apply a play rate
// to their timeline, or keep a fractional clock and round it to whole
// samples, report positions that advance by more than a block per block.
// That is playback, not a jump. A locate and a loop back are jumps.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace ovelle::testtools
{

// A transport that plays at a rate of its own and may be relocated once.
struct PlayingClock
{
    const char* label;
    // Clock samples per sample of audio, as a fraction; the position is
    // rounded down to whole samples. 0 stands still.
    std::int64_t rateNumerator = 1, rateDenominator = 1;
    // From the block that starts at input sample locateAt on (never when
    // negative), the transport plays on from position locateTo.
    std::int64_t locateAt = -1, locateTo = 0;

    bool relocates() const noexcept { return locateAt >= 0; }

    // Where the clock stands for the block that starts at input sample start.
    std::int64_t positionAt (std::int64_t start) const noexcept
    {
        const auto played = [this] (std::int64_t samples)
        { return samples * rateNumerator / rateDenominator; };
        return relocates() && start >= locateAt ? locateTo + played (start - locateAt)
                                                : played (start);
    }
};

// Where the clocks below are relocated: once the upmix has input in all its
// frames and the dry delay is full, at a block start of every block length
// the tests use but 160.
constexpr std::int64_t clockLocateAt = 4 * 8192;

// What a clock that jumps exactly once, at clockLocateAt, must sound like: a
// transport that stands at 0 and is moved once, far, while stopped.
constexpr PlayingClock movedOnceWhileStopped{ "stopped, moved once", 0, 1, clockLocateAt, 1000000 };

// The clocks of playing hosts. Those that are never relocated are continuous
// playback, whatever their rate: the plug-in must sound as with no clock at
// all. Those relocated jump exactly once: they must sound as
// movedOnceWhileStopped does.
inline const PlayingClock playingClocks[] = {
    { "half the audio's rate", 1, 2 },
    { "0.9 times the audio's rate", 9, 10 },
    { "the audio's rate", 1, 1 },
    { "1.1 times the audio's rate", 11, 10 },
    { "twice the audio's rate", 2, 1 },
    { "512.1 samples per 512, rounded down", 5121, 5120 },
    { "a locate forward by eight blocks of 2048", 1, 1, clockLocateAt, clockLocateAt + 8 * 2048 },
    { "a locate forward by eight blocks of 2048, playing at twice the rate", 2, 1, clockLocateAt,
      2 * clockLocateAt + 8 * 2048 },
    { "a loop back to 0, playing at 1.1 times the rate", 11, 10, clockLocateAt, 0 },
};

// Where an empty call (a call of 0 samples) stands.
enum class EmptyCallPosition
{
    previousBlock, // the previous block's position, as a host that does not move its clock
    nextBlock,     // the position of the block that follows, the first call after a locate
    none           // no time at all (VST2: no time info; VST3: no process context)
};

inline const char* const emptyCallPositionNames[] = { "at the previous block's position",
                                                      "at the next block's position",
                                                      "without a position" };

// The clocks behind which the tests make an empty call before the block at
// clockLocateAt: an empty call must change nothing, wherever it stands. A
// clock of none gives no position to any call.
struct ClockWithEmptyCall
{
    const char* label;
    std::optional<PlayingClock> clock;
};

inline const ClockWithEmptyCall clocksWithEmptyCalls[] = {
    { "no clock", std::nullopt },
    { "stopped", PlayingClock{ "stopped", 0, 1, 0, 48000 } },
    { "playing", PlayingClock{ "playing", 1, 1 } },
    { "playing at twice the rate", PlayingClock{ "playing at twice the rate", 2, 1 } },
    { "a loop back to 0", PlayingClock{ "a loop back to 0", 1, 1, clockLocateAt, 0 } },
};

// Where an empty call is tried behind a clock: anywhere, and behind none only
// without a position.
inline std::vector<EmptyCallPosition>
emptyCallPositionsBehind (const std::optional<PlayingClock>& clock)
{
    if (!clock.has_value())
        return { EmptyCallPosition::none };
    return { EmptyCallPosition::previousBlock, EmptyCallPosition::nextBlock,
             EmptyCallPosition::none };
}

// One call a host makes while it streams the input: `length` samples from
// input sample `start` on, with its clock at `position` (none: no time at all).
struct HostCall
{
    std::int64_t start;
    int length;
    std::optional<std::int64_t> position;
};

// The calls of a stream of `total` samples in blocks of blockLength (the last
// one shorter if need be) behind the clock (none: no call has a position),
// in order. With an empty call, a call of 0 samples goes before the first
// block at clockLocateAt or later, standing where that says.
template <typename MakeCall>
void forEachHostCall (std::int64_t total, int blockLength, const std::optional<PlayingClock>& clock,
                      std::optional<EmptyCallPosition> emptyCall, MakeCall&& makeCall)
{
    const auto positionAt = [&clock] (std::int64_t start)
    { return clock.has_value() ? std::optional (clock->positionAt (start)) : std::nullopt; };
    for (std::int64_t start = 0; start < total; start += blockLength)
    {
        const std::int64_t previousStart = start - blockLength;
        if (emptyCall.has_value() && start >= clockLocateAt && previousStart < clockLocateAt)
        {
            const auto at = *emptyCall == EmptyCallPosition::nextBlock ? start : previousStart;
            makeCall (HostCall{
                start, 0, *emptyCall == EmptyCallPosition::none ? std::nullopt : positionAt (at) });
        }
        const auto length = (int)std::min<std::int64_t> (blockLength, total - start);
        makeCall (HostCall{ start, length, positionAt (start) });
    }
}

// Where two renders, each a list of channels of samples, first differ: the
// channel and the sample. None where they are the same throughout.
template <typename Channels>
std::optional<std::pair<std::size_t, std::size_t>> firstDifference (const Channels& a,
                                                                    const Channels& b)
{
    for (std::size_t c = 0; c < std::size (a); ++c)
        for (std::size_t i = 0; i < std::max (a[c].size(), b[c].size()); ++i)
            if (i >= a[c].size() || i >= b[c].size() || a[c][i] != b[c][i])
                return std::pair (c, i);
    return std::nullopt;
}

} // namespace ovelle::testtools
