#pragma once

// What the test host and the reference renderer do alike to any
// juce::AudioProcessor, whether it is a plug-in hosted from a module or the
// plug-in's processor built into the program: set parameters, feed a stereo
// file through it in fixed blocks behind a host's clock, and write the six
// output channels. Both programs compile this file against their own JUCE,
// so their renders differ only in what sits behind the processor.

#include "HostClock.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <optional>

namespace ovelle::testtools
{

// Number of output channels written: the 5.1 order L, R, C, LFE, Ls, Rs.
constexpr int surroundChannels = 6;

struct AudioFileData
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
};

// Reads a stereo WAV file; anything else (missing, unreadable, not two
// channels) gives no data and a reason.
std::optional<AudioFileData> readStereoWav (const juce::File& file, juce::String& error);

// Writes a six-channel 32-bit float WAV file, replacing any file there.
bool writeSurroundWav (const juce::File& file, const juce::AudioBuffer<float>& audio,
                       double sampleRate, juce::String& error);

struct RenderSettings
{
    int blockSize = 512;

    // The block size announced when preparing; when unset, blockSize. A host
    // may send longer blocks than it announced, or announce none (0).
    std::optional<int> announcedBlockSize;

    // Off: the output lines up with the host's clock, so the plug-in's latency
    // shows as a delay. On: the output is shifted back by the reported latency
    // (the input is followed by that much silence), as a host with delay
    // compensation would play it. The output has the input's length either way.
    bool compensateLatency = false;

    // The blocks that start within this range of input samples go through the
    // host's own bypass (processBlockBypassed, which a hosted plug-in turns
    // into its format's bypass switch); the others are processed.
    juce::Range<juce::int64> hostBypass;

    HostClock clock = HostClock::playing;
};

// Prepares the processor at the file's rate and block size, applies the
// parameter assignments (see applyParameterAssignments) and renders the whole
// input through it, block by block, behind the settings' clock. Returns the
// six output channels, or nothing when an assignment is refused.
std::optional<juce::AudioBuffer<float>>
renderThroughProcessor (juce::AudioProcessor& processor, const AudioFileData& input,
                        const RenderSettings& settings,
                        const juce::StringArray& parameterAssignments, juce::String& error);

// Finds a parameter by its index (digits only) or its exact name. A name that
// two parameters share is refused, since it would be a guess which is meant.
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor,
                                              const juce::String& nameOrIndex, juce::String& error);

// Applies assignments of the form "name or index=normalised value" (0 to 1)
// through setValueNotifyingHost, as an automation write from a host would.
bool applyParameterAssignments (juce::AudioProcessor& processor,
                                const juce::StringArray& assignments, juce::String& error);

// Command-line words: "--name value" pairs (a name may repeat) and the
// positional words between them.
struct CommandOptions
{
    juce::StringArray positional;
    std::map<juce::String, juce::StringArray> named;

    // The last value given for the name, or nothing.
    std::optional<juce::String> last (const juce::String& name) const;
    int getInt (const juce::String& name, int fallback) const;
    juce::StringArray getAll (const juce::String& name) const;
};

// Refuses names outside the allowed ones and a name without a value.
std::optional<CommandOptions> parseCommandOptions (const juce::StringArray& args,
                                                   const juce::StringArray& allowedNames,
                                                   juce::String& error);

// Options shared by the render commands of both programs.
struct RenderCommand
{
    juce::File input;
    juce::File output;
    RenderSettings settings;
    juce::StringArray parameterAssignments;
};

// Parses "<in.wav> <out.wav> [--block N] [--announce N]
// [--latency keep|compensate] [--host-bypass FROM:TO]
// [--clock playing|stopped|advancing|none] [--set P=V]...".
// Relative paths resolve against the working directory.
std::optional<RenderCommand> parseRenderCommand (const juce::StringArray& args,
                                                 juce::String& error);

// Runs a parsed render command on a processor; returns the process exit code.
int runRenderCommand (juce::AudioProcessor& processor, const RenderCommand& command);

// Usage text of the render options, for both programs' help.
extern const char* const renderOptionsUsage;

} // namespace ovelle::testtools
