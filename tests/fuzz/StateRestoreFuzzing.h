#pragma once

// What the state-restore fuzzer and the program that writes its starting
// inputs share: how the first input byte picks a target and a starting
// state, the chunk layout and the starting states themselves.

#include "ProcessorTestSupport.h"
#include "StateDocuments.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace StateRestoreFuzzing
{
// What the rest of an input is fed to.
enum class Target
{
    rawChunk,        // the bytes as a whole chunk, header included
    wrappedChunk,    // the bytes as the text of a chunk with a correct header
    preferencesFile, // the bytes as the preferences file
    count
};

// The state both processors hold before a chunk is restored. Some faults show
// only from a given state, such as a value beyond the range on a parameter
// that already holds the range's end.
enum class Baseline
{
    defaults, // a fresh instance
    top,      // every parameter at the top of its range, every link on
    bottom,   // every parameter at the bottom of its range, every link off
    count
};

constexpr int numTargets = (int)Target::count;
constexpr int numBaselines = (int)Baseline::count;

// Every byte value is meaningful, so mutations of the first byte never waste
// a run.
inline Target targetOf (std::uint8_t selector)
{
    return (Target)(selector / numBaselines % numTargets);
}

inline Baseline baselineOf (std::uint8_t selector)
{
    return (Baseline)(selector % numBaselines);
}

inline std::uint8_t selectorFor (Target target, Baseline baseline = Baseline::defaults)
{
    return (std::uint8_t) ((int)target * numBaselines + (int)baseline);
}

const char* const linkProperties[] = { "linkStateIn", "linkStateLR", "linkStateLsRs" };

// A chunk holding the bytes as its text, laid out as the framework writes one.
inline juce::MemoryBlock chunkWithText (const void* text, std::size_t size)
{
    return StateDocuments::chunkWithBytes (std::string (static_cast<const char*> (text), size));
}

// Sets the processor to the baseline through its parameters and link
// settings, as the host and the editor would. A processor is expected to
// start from the defaults, whose links are unset rather than off.
inline void applyBaseline (KestroUpmixAudioProcessor& p, Baseline baseline)
{
    if (baseline == Baseline::defaults)
        return;

    const bool top = baseline == Baseline::top;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ranged->setValueNotifyingHost (top ? 1.0f : 0.0f);
    for (const auto* link : linkProperties)
        p.setLinkState (link, top);
    // What the message thread's timer would do next: copy the solo count.
    ProcessorTestAccess::runStateWriter (p);
}

// Points HOME at a new, empty folder of its own (in TMPDIR, else /tmp) before
// JUCE starts, so that the preferences file read and written here is never
// the user's. Null when the folder cannot be made.
inline juce::File usePrivateHome (const char* name)
{
    const char* temporary = std::getenv ("TMPDIR");
    std::string path = std::string (temporary != nullptr && *temporary != 0 ? temporary : "/tmp") +
                       "/" + name + "-XXXXXX";
    if (mkdtemp (path.data()) == nullptr)
        return {};
    setenv ("HOME", path.c_str(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    return juce::File (path);
}

inline juce::MemoryBlock saveState (KestroUpmixAudioProcessor& p)
{
    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    return chunk;
}
} // namespace StateRestoreFuzzing
