#pragma once

// The host's clock as a plug-in reads it through its play head, for the
// renders of the test host and the reference renderer and for the processor
// tests: a transport that plays, one that stands still (the same position
// block after block), one that moves on without saying that it plays, or
// none at all.

#include <juce_audio_basics/juce_audio_basics.h>

namespace ovelle::testtools
{

enum class HostClock
{
    playing,   // plays from sample 0, moved on by each block
    stopped,   // stands at stoppedClockPosition every block, not playing
    advancing, // moved on by each block as when playing, without saying it plays
    none       // no play head at all
};

// Their names, in the order of HostClock.
inline const char* const hostClockNames[] = { "playing", "stopped", "advancing", "none" };

// Where a stopped clock stands: not 0, so that it is not taken for a clock
// that was never started.
constexpr juce::int64 stoppedClockPosition = 48000;

// The play head of a clock other than none, moved on by the render loop.
class HostTransport final : public juce::AudioPlayHead
{
public:
    HostTransport (double rate, HostClock clockKind)
        : sampleRate (rate)
        , clock (clockKind)
    {
    }

    // Places the clock for the block that starts at input sample `sample`,
    // after the user has moved the transport on by `relocation`.
    void moveToBlockAt (juce::int64 sample, juce::int64 relocation = 0) noexcept
    {
        position = (clock == HostClock::stopped ? stoppedClockPosition : sample) + relocation;
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (position);
        info.setTimeInSeconds (static_cast<double> (position) / sampleRate);
        info.setBpm (120.0);
        info.setIsPlaying (clock == HostClock::playing);
        return info;
    }

    // What a processor is given to read this clock from.
    juce::AudioPlayHead* playHead() noexcept { return clock == HostClock::none ? nullptr : this; }

private:
    double sampleRate;
    HostClock clock;
    juce::int64 position = 0;
};

} // namespace ovelle::testtools
