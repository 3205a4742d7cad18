#pragma once

// Loading a plug-in module through JUCE's hosting and looking at it the way
// the two plug-in formats present it to a host.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace ovelle::testtools
{

enum class PluginFormat
{
    vst3,
    vst2
};

struct HostedPlugin
{
    PluginFormat format = PluginFormat::vst3;
    juce::File module;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// Registers the VST3 and VST2 formats. One per process.
class PluginLoader
{
public:
    PluginLoader();

    // Loads the one plug-in of a module: a .vst3 bundle or a VST2 .so file.
    std::optional<HostedPlugin> load (const juce::File& module, double sampleRate, int blockSize,
                                      juce::String& error);

private:
    juce::AudioPluginFormatManager formats;
};

// The identity and the parameters as a host sees them, plus what each format
// declares at its own level (the VST3 factory's class information, the VST2
// effect structure and its dispatcher answers).
juce::var describeIdentity (HostedPlugin& plugin);

// Index, name, value (normalised), text and, for VST3, the parameter ID.
juce::var describeParameters (juce::AudioPluginInstance& instance, PluginFormat format);

// The plug-in's own state chunk (what its getStateInformation wrote), taken
// out of, or put back into, the format's wrapping of it.
// A VST2 host hands a chunk over either as the whole bank or as the current
// program; VST3 knows one kind only.
std::optional<juce::MemoryBlock> readPluginChunk (HostedPlugin& plugin, juce::String& error);
bool writePluginChunk (HostedPlugin& plugin, const juce::MemoryBlock& chunk, juce::String& error,
                       bool asProgram = false);

juce::String formatName (PluginFormat format);

// A four-character code as text when all four bytes are printable.
std::optional<juce::String> fourCharCode (juce::uint32 code);

} // namespace ovelle::testtools
