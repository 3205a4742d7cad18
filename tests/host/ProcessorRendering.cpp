/*
 * Implements a render command for command-line tools. parseRenderCommand turns arguments into a
 * RenderCommand via the generic CommandOptions parser, and runRenderCommand then reads a stereo
 * WAV, renders it and writes a six-channel float WAV. renderThroughProcessor drives any
 * AudioProcessor: it sets a HostTransport play head, prepares the processor, applies the --set
 * assignments, then processes equal-sized blocks, optionally using the host bypass, and finally
 * trims the reported latency. Parameters are found by index or by unique name, and failures at
 * every stage return a message through an error string instead of throwing.
 */
#include "ProcessorRendering.h"

#include <iostream>

namespace ovelle::testtools
{

// The help text for the arguments that parseRenderCommand accepts.
const char* const renderOptionsUsage =
    "<in.wav> <out.wav> [--block N] [--announce N] [--latency keep|compensate]\n"
    "    [--host-bypass FROM:TO] [--clock playing|stopped|advancing|none] [--set P=V]...\n"
    "    Renders a stereo WAV file into a six-channel 32-bit float WAV file (L R C LFE Ls Rs)\n"
    "    in blocks of N samples (default 512, the input padded with silence to whole\n"
    "    blocks) at the file's sample rate. --announce prepares the plug-in for blocks of\n"
    "    another size (0: none announced) than the blocks it is sent. --latency keep\n"
    "    (default) leaves the reported latency in the output; compensate removes it.\n"
    "    --host-bypass FROM:TO engages the host's own bypass for the blocks that start\n"
    "    at input sample FROM or later and before TO.\n"
    "    --clock is the host's clock the plug-in reads: playing (default) from sample 0,\n"
    "    moved on by each block; stopped at sample 48000 every block; advancing as\n"
    "    playing, but without saying it plays; none: no clock at all.\n"
    "    --set assigns a normalised value (0 to 1) to a parameter named or indexed by P\n"
    "    before the first block.\n";

namespace
{

// The input as the plug-in gets it: when the latency is compensated, followed
// by as much silence as the latency, so that the shifted output is complete;
// then by silence up to a whole number of blocks, so that every block has the
// same length.
juce::AudioBuffer<float> makeFeed (const juce::AudioBuffer<float>& input, int latency,
                                   int blockSize)
{
    const int needed = input.getNumSamples() + latency;
    // The length is rounded up to whole blocks. For example, 1000 input samples, latency 64 and
    // blocks of 512 give needed = 1064 and a feed of 3 × 512 = 1536 samples, all silent after
    // sample 1000.
    juce::AudioBuffer<float> feed (2, (needed + blockSize - 1) / blockSize * blockSize);
    feed.clear();
    for (int channel = 0; channel < 2; ++channel)
        feed.copyFrom (channel, 0, input, channel, 0, input.getNumSamples());
    return feed;
}

} // namespace

std::optional<AudioFileData> readStereoWav (const juce::File& file, juce::String& error)
{
    juce::WavAudioFormat wav;
    auto stream = file.createInputStream();
    std::unique_ptr<juce::AudioFormatReader> reader (
        stream != nullptr ? wav.createReaderFor (stream.release(), true) : nullptr);
    if (reader == nullptr)
    {
        error = "cannot read " + file.getFullPathName() + " as a WAV file";
        return std::nullopt;
    }
    if (reader->numChannels != 2)
    {
        error = file.getFullPathName() + " has " + juce::String (reader->numChannels) +
                " channels; a stereo file is needed";
        return std::nullopt;
    }
    // AudioBuffer sizes are int, so longer files cannot be held.
    if (reader->lengthInSamples > std::numeric_limits<int>::max())
    {
        error = file.getFullPathName() + " is too long";
        return std::nullopt;
    }

    AudioFileData data;
    data.sampleRate = reader->sampleRate;
    data.audio.setSize (2, static_cast<int> (reader->lengthInSamples));
    // The two true arguments fill both the left and right channels.
    if (!reader->read (&data.audio, 0, data.audio.getNumSamples(), 0, true, true))
    {
        error = "reading " + file.getFullPathName() + " failed";
        return std::nullopt;
    }
    return data;
}

bool writeSurroundWav (const juce::File& file, const juce::AudioBuffer<float>& audio,
                       double sampleRate, juce::String& error)
{
    jassert (audio.getNumChannels() == surroundChannels);
    // Any old file is removed first, since JUCE's file output stream writes after existing
    // content.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
    {
        error = "cannot create " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        stream.get(), sampleRate, juce::AudioChannelSet::create5point1(), 32, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot write a six-channel float WAV file at " + juce::String (sampleRate) + " Hz";
        return false;
    }
    // Released only once the writer exists, so a failed createWriterFor still leaves the
    // unique_ptr to delete the stream.
    stream.release(); // the writer owns the stream now

    // The file is finished when writer is destroyed on return.
    if (!writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
    {
        error = "writing " + file.getFullPathName() + " failed";
        return false;
    }
    return true;
}

std::optional<juce::AudioBuffer<float>>
renderThroughProcessor (juce::AudioProcessor& processor, const AudioFileData& input,
                        const RenderSettings& settings,
                        const juce::StringArray& parameterAssignments, juce::String& error)
{
    jassert (settings.blockSize > 0);
    // The play head is installed before prepareToPlay and removed on every exit path, so the
    // processor never keeps a pointer to this local transport.
    HostTransport transport (input.sampleRate, settings.clock);
    processor.setPlayHead (transport.playHead());
    processor.setNonRealtime (true);
    // The announced size may differ from the sizes actually sent, including 0 when --announce 0 is
    // given.
    processor.prepareToPlay (input.sampleRate,
                             settings.announcedBlockSize.value_or (settings.blockSize));

    // After preparing, before the first block: a hosted VST3 plug-in receives
    // the values with that block, a VST2 plug-in and the bare processor at
    // once, so all of them start the first block with the same values.
    if (!applyParameterAssignments (processor, parameterAssignments, error))
    {
        processor.releaseResources();
        processor.setPlayHead (nullptr);
        return std::nullopt;
    }

    // Read after preparing and after the assignments, so a latency set in either step is used.
    const int latency = settings.compensateLatency ? processor.getLatencySamples() : 0;
    const auto feed = makeFeed (input.audio, latency, settings.blockSize);
    // The block has at least six channels, plus any further ones the processor declares; only the
    // first two carry input.
    const int channels = juce::jmax (surroundChannels, processor.getTotalNumInputChannels(),
                                     processor.getTotalNumOutputChannels());

    juce::AudioBuffer<float> rendered (surroundChannels, feed.getNumSamples());
    juce::AudioBuffer<float> block (channels, settings.blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < feed.getNumSamples(); start += settings.blockSize)
    {
        // Clearing matters because the previous block's output would otherwise remain in channels
        // 2 and up as input.
        block.clear();
        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom (channel, 0, feed, channel, start, settings.blockSize);

        // Moves the clock to this block before processing, so the plug-in reads the time at which
        // the block starts.
        transport.moveToBlockAt (start);
        midi.clear();
        // Only the block's start decides. With FROM 1000 and blocks of 512, the block at 512 is
        // processed normally even though it runs past 1000, and the block at 1024 is bypassed.
        if (settings.hostBypass.contains (start))
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);

        for (int channel = 0; channel < surroundChannels; ++channel)
            rendered.copyFrom (channel, start, block, channel, 0, settings.blockSize);
    }

    processor.releaseResources();
    processor.setPlayHead (nullptr);

    // The output has exactly the input's length, read from an offset of latency. For example, with
    // latency 64, output[0] is rendered[64]; the feed's padding makes that range exist.
    juce::AudioBuffer<float> output (surroundChannels, input.audio.getNumSamples());
    for (int channel = 0; channel < surroundChannels; ++channel)
        output.copyFrom (channel, 0, rendered, channel, latency, output.getNumSamples());
    return output;
}

// A key made only of digits always selects by index, so "3" means parameters[3] even if another
// parameter is named "3". The key is trimmed, but names are compared exactly. error is set on each
// null return.
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor,
                                              const juce::String& nameOrIndex, juce::String& error)
{
    const auto& parameters = processor.getParameters();
    const auto key = nameOrIndex.trim();

    if (key.isNotEmpty() && key.containsOnly ("0123456789"))
    {
        const int index = key.getIntValue();
        if (juce::isPositiveAndBelow (index, parameters.size()))
            return parameters[index];
        error = "no parameter with index " + key;
        return nullptr;
    }

    // Scans all parameters so that a repeated name is reported rather than resolved to the first
    // match.
    juce::AudioProcessorParameter* found = nullptr;
    for (auto* parameter : parameters)
    {
        if (parameter->getName (1024) != key)
            continue;
        if (found != nullptr)
        {
            error = "parameters " + juce::String (found->getParameterIndex()) + " and " +
                    juce::String (parameter->getParameterIndex()) + " are both named \"" + key +
                    "\"; give an index";
            return nullptr;
        }
        found = parameter;
    }
    if (found == nullptr)
        error = "no parameter named \"" + key + "\"";
    return found;
}

// Applies the assignments in order. On a failure it returns at once, and the assignments already
// made stay applied.
bool applyParameterAssignments (juce::AudioProcessor& processor,
                                const juce::StringArray& assignments, juce::String& error)
{
    for (const auto& assignment : assignments)
    {
        // Splits at the last "=", so "a=b=0.5" names the parameter "a=b". The name is trimmed
        // later by findParameter.
        const auto key = assignment.upToLastOccurrenceOf ("=", false, false);
        const auto valueText = assignment.fromLastOccurrenceOf ("=", false, false).trim();
        if (!assignment.contains ("=") || valueText.isEmpty() ||
            !valueText.containsOnly ("0123456789.eE+-"))
        {
            error = "expected P=V with a number V, got \"" + assignment + "\"";
            return false;
        }

        const float value = valueText.getFloatValue();
        // Written as a negated range test so that NaN is rejected as well.
        if (!(value >= 0.0f && value <= 1.0f))
        {
            error = "the value in \"" + assignment + "\" is not a normalised value (0 to 1)";
            return false;
        }

        auto* parameter = findParameter (processor, key, error);
        if (parameter == nullptr)
            return false;

        // The gesture around the change lets a host record it the way it would record a user's
        // edit.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (value);
        parameter->endChangeGesture();
    }
    return true;
}

std::optional<juce::String> CommandOptions::last (const juce::String& name) const
{
    const auto it = named.find (name);
    if (it == named.end())
        return std::nullopt;
    // Entries are only created together with a value, so size() is at least 1 and the last
    // occurrence wins.
    return it->second[it->second.size() - 1];
}

// No validation is done here; text that is not a number reads as 0 through getIntValue.
int CommandOptions::getInt (const juce::String& name, int fallback) const
{
    const auto value = last (name);
    return value.has_value() ? value->getIntValue() : fallback;
}

// Returns every occurrence in the order given, such as repeated --set options.
juce::StringArray CommandOptions::getAll (const juce::String& name) const
{
    const auto it = named.find (name);
    return it == named.end() ? juce::StringArray() : it->second;
}

// Each "--name" takes the next argument as its value, even when that argument starts with "--".
// For example, "--block 256 in.wav out.wav" gives block = 256 and two positionals. An option at
// the very end without a value is an error.
std::optional<CommandOptions> parseCommandOptions (const juce::StringArray& args,
                                                   const juce::StringArray& allowedNames,
                                                   juce::String& error)
{
    CommandOptions options;
    for (int i = 0; i < args.size(); ++i)
    {
        if (!args[i].startsWith ("--"))
        {
            options.positional.add (args[i]);
            continue;
        }
        const auto name = args[i].substring (2);
        if (!allowedNames.contains (name) || i + 1 >= args.size())
        {
            error = "unknown or incomplete option " + args[i];
            return std::nullopt;
        }
        options.named[name].add (args[++i]);
    }
    return options;
}

std::optional<RenderCommand> parseRenderCommand (const juce::StringArray& args, juce::String& error)
{
    const auto options = parseCommandOptions (
        args, { "block", "announce", "latency", "host-bypass", "clock", "set" }, error);
    if (!options.has_value())
        return std::nullopt;

    RenderCommand command;
    if (const auto block = options->last ("block"))
    {
        command.settings.blockSize = block->getIntValue();
        // getIntValue runs first, but containsOnly then rejects "12a", "-5" and an empty value
        // (which reads as 0).
        if (!block->containsOnly ("0123456789") || command.settings.blockSize <= 0)
        {
            error = "--block needs a positive number of samples";
            return std::nullopt;
        }
    }
    if (const auto announced = options->last ("announce"))
    {
        // Zero is accepted, and it is what prepareToPlay then receives.
        if (!announced->containsOnly ("0123456789") || announced->isEmpty())
        {
            error = "--announce needs a number of samples";
            return std::nullopt;
        }
        command.settings.announcedBlockSize = announced->getIntValue();
    }
    if (const auto mode = options->last ("latency"))
    {
        if (*mode != "keep" && *mode != "compensate")
        {
            error = "--latency is keep or compensate";
            return std::nullopt;
        }
        command.settings.compensateLatency = *mode == "compensate";
    }
    if (const auto range = options->last ("host-bypass"))
    {
        const auto from = range->upToFirstOccurrenceOf (":", false, false);
        const auto to = range->fromFirstOccurrenceOf (":", false, false);
        if (!range->contains (":") || from.isEmpty() || to.isEmpty() ||
            !from.containsOnly ("0123456789") || !to.containsOnly ("0123456789"))
        {
            error = "--host-bypass needs FROM:TO in samples";
            return std::nullopt;
        }
        // These are the sample positions that renderThroughProcessor's contains() tests each block
        // start against.
        command.settings.hostBypass = { from.getLargeIntValue(), to.getLargeIntValue() };
    }
    if (const auto clock = options->last ("clock"))
    {
        // The position in hostClockNames is cast to HostClock, so both must list the clocks in the
        // same order.
        const juce::StringArray clocks (hostClockNames, (int)std::size (hostClockNames));
        const int index = clocks.indexOf (*clock);
        if (index < 0)
        {
            error = "--clock is playing, stopped, advancing or none";
            return std::nullopt;
        }
        command.settings.clock = static_cast<HostClock> (index);
    }
    command.parameterAssignments = options->getAll ("set");

    // Checked after the options, so an option error is reported first.
    if (options->positional.size() != 2)
    {
        error = "expected an input and an output file";
        return std::nullopt;
    }
    // Relative paths are resolved against the working directory.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    command.input = cwd.getChildFile (options->positional[0]);
    command.output = cwd.getChildFile (options->positional[1]);
    return command;
}

// Returns a process exit code: 0 on success, or 1 after printing the error to standard error.
int runRenderCommand (juce::AudioProcessor& processor, const RenderCommand& command)
{
    juce::String error;
    const auto input = readStereoWav (command.input, error);
    const auto output = input.has_value()
                            ? renderThroughProcessor (processor, *input, command.settings,
                                                      command.parameterAssignments, error)
                            : std::nullopt;
    // input is only dereferenced when output has a value, which requires input to have one.
    if (!output.has_value() ||
        !writeSurroundWav (command.output, *output, input->sampleRate, error))
    {
        std::cerr << "error: " << error << '\n';
        return 1;
    }
    return 0;
}

} // namespace ovelle::testtools
