// Coverage-guided fuzzing (libFuzzer) of what the plug-in reads from outside
// besides audio: the host's state chunk and the per-user preferences file.
// The first input byte picks the target and the starting state (see
// StateRestoreFuzzing.h); the rest is the data.
//
// Beyond the sanitizers' findings, an input fails when
// - a parameter is not finite or lies outside its range after a restore;
// - a refused chunk changed anything;
// - an accepted chunk saves into a chunk that a second processor, starting
//   from the same state, refuses or restores to other parameter values or
//   link settings, or that saves again into other bytes;
// - an accepted preferences file saves into a file that is refused, holds
//   another scale or saves again into other bytes;
// - a restore or save holds more than 16 MiB of heap at once.
// A restore or save slower than 50 ms is reported on stderr, not failed:
// sanitizer builds are slower and the machine may be busy. Hangs are left to
// libFuzzer's -timeout, single large allocations to -malloc_limit_mb.
//
// Everything runs on the thread that owns JUCE's message manager and the
// message loop never runs, so the processors' timers never fire: each input
// sees the same processors whatever ran before it.

#include "Preferences.h"
#include "SharedConstants.h"
#include "StateRestoreFuzzing.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sanitizer/allocator_interface.h>

using namespace StateRestoreFuzzing;

namespace
{
using Processor = KestroUpmixAudioProcessor;

constexpr double slowMilliseconds = 50.0;

[[noreturn]] void fail (const juce::String& what)
{
    std::fprintf (stderr, "\nERROR: state restore invariant broken: %s\n", what.toRawUTF8());
    std::fflush (stderr);
    __builtin_trap();
}

void require (bool condition, const char* what)
{
    if (!condition)
        fail (what);
}

// The input being run, for the report of a slow step.
const std::uint8_t* currentInput = nullptr;
std::size_t currentInputSize = 0;

// Where slow inputs are kept besides the line on stderr (the environment
// variable OVELLE_FUZZ_SLOW_DIR; unset: nowhere), since libFuzzer's fork mode
// keeps the output of a worker only when it crashes.
void keepSlowInput (const juce::String& report)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("OVELLE_FUZZ_SLOW_DIR", {});
    if (folder.isEmpty())
        return;

    const juce::File dir (folder);
    const juce::MemoryBlock input (currentInput, currentInputSize);
    const auto name =
        "slow-" + juce::String::toHexString ((juce::int64)input.toBase64Encoding().hashCode64());
    (void)dir.createDirectory();
    (void)dir.getChildFile (name).replaceWithData (input.getData(), input.getSize());
    (void)dir.getChildFile ("slow.log").appendText (name + ": " + report + "\n");
}

// Heap held by the running step beyond what it started with, counted by the
// sanitizer's allocation hooks on every thread while a step runs.
constexpr long long heapLimitBytes = 16ll << 20;
std::atomic<bool> countingHeap{ false };
std::atomic<long long> heapGrowth{ 0 }, peakHeapGrowth{ 0 };

void countAllocation (const volatile void*, std::size_t size)
{
    if (!countingHeap.load (std::memory_order_relaxed))
        return;
    const auto now = heapGrowth += (long long)size;
    auto peak = peakHeapGrowth.load (std::memory_order_relaxed);
    while (now > peak && !peakHeapGrowth.compare_exchange_weak (peak, now))
    {
    }
}

void countRelease (const volatile void* pointer)
{
    if (countingHeap.load (std::memory_order_relaxed))
        heapGrowth -= (long long)__sanitizer_get_allocated_size ((const void*)pointer);
}

// Runs the step; fails when it held more heap at once than a restore or save
// may, and reports it when it took longer than one may take.
template <typename Step>
void measured (const char* what, std::size_t inputSize, Step&& step)
{
    heapGrowth = 0;
    peakHeapGrowth = 0;
    countingHeap = true;
    const auto start = std::chrono::steady_clock::now();
    step();
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    countingHeap = false;

    if (peakHeapGrowth > heapLimitBytes)
        fail (juce::String (what) + " held " + juce::String (peakHeapGrowth.load() >> 10) +
              " KiB of heap at its peak");

    if (elapsed.count() <= slowMilliseconds)
        return;

    const auto report = juce::String (what) + " took " + juce::String (elapsed.count(), 1) +
                        " ms on an input of " + juce::String ((juce::int64)inputSize) + " bytes";
    std::fprintf (stderr, "SLOW: %s\n", report.toRawUTF8());
    keepSlowInput (report);
}

// What a restore must carry over: every parameter as the host reads it and
// as the audio thread reads it, and the link settings.
struct Settings
{
    std::vector<float> values;
    std::vector<float> rawValues;
    std::array<bool, std::size (linkProperties)> links{};

    bool operator== (const Settings& other) const
    {
        return values == other.values && rawValues == other.rawValues && links == other.links;
    }
};

Settings settingsOf (const Processor& p)
{
    Settings settings;
    settings.values = allParameterValues (p);
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            settings.rawValues.push_back (parameterValue (p, ranged->getParameterID().toRawUTF8()));
    for (size_t i = 0; i < settings.links.size(); ++i)
        settings.links[i] = p.getLinkState (linkProperties[i]);
    return settings;
}

juce::String describe (const Settings& settings)
{
    juce::String text;
    for (auto value : settings.values)
        text << juce::String (value, 9) << ' ';
    text << "| raw";
    for (auto value : settings.rawValues)
        text << ' ' << juce::String (value, 9);
    text << " | links";
    for (auto link : settings.links)
        text << ' ' << (int)link;
    return text;
}

// The text of a chunk (or file) for a report, in plain ASCII with other bytes
// escaped: the framework's UTF-8 reader must not walk bytes that may be cut
// off or invalid.
juce::String chunkText (const juce::MemoryBlock& chunk)
{
    constexpr size_t shown = 4000;
    const auto* bytes = static_cast<const unsigned char*> (chunk.getData());
    const bool hasHeader = chunk.getSize() >= 8 && std::memcmp (bytes, "VC2!", 4) == 0;
    const size_t start = hasHeader ? 8 : 0;
    const size_t end = std::min (chunk.getSize(), start + shown);

    std::string text;
    for (size_t i = start; i < end; ++i)
    {
        char escaped[5];
        const bool plain = bytes[i] >= 0x20 && bytes[i] < 0x7f && bytes[i] != '\\';
        std::snprintf (escaped, sizeof (escaped), plain ? "%c" : "\\x%02X", bytes[i]);
        text += escaped;
    }
    return juce::String (text) + (chunk.getSize() > end ? "..." : "");
}

void requireUsable (const Processor& p, const char* when)
{
    for (auto* parameter : p.getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto& range = ranged->getNormalisableRange();
        const auto within = [&range] (float value)
        { return std::isfinite (value) && value >= range.start && value <= range.end; };
        const float normalised = ranged->getValue();
        const float raw = parameterValue (p, ranged->getParameterID().toRawUTF8());

        if (!(normalised >= 0.0f && normalised <= 1.0f) ||
            !within (ranged->convertFrom0to1 (normalised)) || !within (raw))
            fail (juce::String ("parameter \"") + ranged->getParameterID() + "\" " + when +
                  " is unusable: normalised " + juce::String (normalised, 9) + ", raw " +
                  juce::String (raw, 9));
    }
}

// What a save holds is what the processor holds: the entry that each
// parameter is bound to (the last one carrying its id) has the parameter's
// value, and a solo count, where there is one, counts the solos that are on.
void requireSavedAsHeld (const Processor& p)
{
    const auto& state = p.apvts.state;
    int solos = 0;
    for (auto* parameter : p.getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto id = ranged->getParameterID();
        juce::var stored;
        for (const auto& child : state)
            if (child["id"].toString() == id)
                stored = child["value"];

        const float raw = parameterValue (p, id.toRawUTF8());
        if (stored.isVoid() || (float)(double)stored != raw)
            fail ("parameter \"" + id + "\" holds " + juce::String (raw, 9) +
                  " but its entry says \"" + stored.toString() + "\"");
        solos += id.endsWith (" Solo") && raw == 1.0f ? 1 : 0;
    }

    if (state.hasProperty ("numSolos") && (int)state["numSolos"] != solos)
        fail ("the solo count says " + state["numSolos"].toString() + " with " +
              juce::String (solos) + " solos on");
}

// A processor and the baseline it is known to hold, if any.
struct Instance
{
    std::unique_ptr<Processor> processor;
    std::optional<Baseline> holds;
};

// JUCE and the two processors, made once: a processor holds several MiB of
// model state. JUCE is never shut down: at exit, the statics that its shutdown
// uses may already be gone.
struct Session
{
    void makeProcessors()
    {
        first.processor = std::make_unique<Processor>();
        second.processor = std::make_unique<Processor>();

        for (int b = 0; b < numBaselines; ++b)
        {
            applyBaseline (*first.processor, (Baseline)b);
            baselineChunks[b] = saveState (*first.processor);
            baselineSettings[b] = settingsOf (*first.processor);
        }

        // A parameter's first change notifies its listeners even when the
        // value stays; going through every value once keeps a later restore
        // from depending on whether it came first.
        for (auto* instance : { &first, &second })
        {
            instance->holds.reset();
            at (*instance, Baseline::top);
            at (*instance, Baseline::defaults);
        }
    }

    // The instance's processor holding the baseline, restored to it unless
    // it is known to hold it already.
    Processor& at (Instance& instance, Baseline baseline)
    {
        auto& p = *instance.processor;
        if (instance.holds == baseline)
            return p;

        const auto& chunk = baselineChunks[(int)baseline];
        const auto before = p.apvts.state;
        p.setStateInformation (chunk.getData(), (int)chunk.getSize());
        require (p.apvts.state != before, "a state the processor saved itself was refused");

        // Settle what a restore leaves for later, the solo count that waits
        // for the message thread's timer and the values the framework has yet
        // to copy into the tree, so that no input sees what the one before it
        // left behind.
        ProcessorTestAccess::runStateWriter (p);
        (void)p.apvts.copyState();

        if (!(settingsOf (p) == baselineSettings[(int)baseline]))
            fail ("a state the processor saved itself restored to other settings: " +
                  describe (settingsOf (p)) + " instead of " +
                  describe (baselineSettings[(int)baseline]));
        instance.holds = baseline;
        return p;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Instance first, second;
    juce::MemoryBlock baselineChunks[numBaselines];
    Settings baselineSettings[numBaselines];
};

Session* session = nullptr;
juce::File privateHome;

void fuzzChunk (const juce::MemoryBlock& chunk, Baseline baseline)
{
    if (session->first.processor == nullptr)
    {
        session->makeProcessors();
        // Registered only now, so that it runs before the statics that the
        // processors' construction made go.
        std::atexit (
            []
            {
                session->second.processor.reset();
                session->first.processor.reset();
            });
    }

    auto& first = session->at (session->first, baseline);
    session->first.holds.reset();

    const auto treeBefore = first.apvts.state;
    const auto copyBefore = treeBefore.createCopy();
    measured ("restore", chunk.getSize(),
              [&] { first.setStateInformation (chunk.getData(), (int)chunk.getSize()); });
    requireUsable (first, "after a restore");

    if (first.apvts.state == treeBefore)
    {
        require (settingsOf (first) == session->baselineSettings[(int)baseline],
                 "a refused chunk changed parameters or links");
        require (first.apvts.state.isEquivalentTo (copyBefore),
                 "a refused chunk changed the state tree");
        // Checked to be untouched, so the next input needs no restore.
        session->first.holds = baseline;
        return;
    }

    juce::MemoryBlock saved;
    measured ("save", chunk.getSize(), [&] { first.getStateInformation (saved); });
    requireSavedAsHeld (first);

    auto& second = session->at (session->second, baseline);
    session->second.holds.reset();
    const auto secondBefore = second.apvts.state;
    measured ("restore of a saved state", saved.getSize(),
              [&] { second.setStateInformation (saved.getData(), (int)saved.getSize()); });
    if (second.apvts.state == secondBefore)
        fail ("the save of an accepted chunk was refused: " + chunkText (saved));
    requireUsable (second, "after restoring a saved state");

    const auto expected = settingsOf (first);
    const auto restored = settingsOf (second);
    if (!(restored == expected))
        fail ("the save of an accepted chunk restored to other settings:\n  accepted: " +
              describe (expected) + "\n  restored: " + describe (restored) +
              "\n  saved: " + chunkText (saved));

    juce::MemoryBlock savedAgain;
    measured ("save of a restored state", saved.getSize(),
              [&] { second.getStateInformation (savedAgain); });
    if (savedAgain != saved)
        fail ("saving a restored save gave other bytes:\n  first: " + chunkText (saved) +
              "\n  again: " + chunkText (savedAgain));
}

bool sameNumber (double a, double b)
{
    return a == b || (std::isnan (a) && std::isnan (b));
}

juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    require (file.loadFileAsData (bytes), "a saved preferences file could not be read");
    return bytes;
}

void fuzzPreferences (const juce::uint8* data, std::size_t size)
{
    const auto file = getPreferencesFile();
    require (file.getParentDirectory().createDirectory().wasOk() &&
                 file.replaceWithData (data, size),
             "the preferences file could not be written");

    juce::ValueTree tree;
    measured ("preferences read", size, [&] { tree = loadValueTreeFromFile (file); });
    juce::ValueTree preferences;
    measured ("preferences load", size, [&] { preferences = loadPreferences(); });
    require (preferences.hasType (Ids::preferences), "loading the preferences gave another tree");

    if (tree.isValid() && tree.hasType (Ids::preferences))
    {
        // Written back over the file, as the editor does.
        bool saved = false;
        measured ("preferences save", size, [&] { saved = saveValueTreeToFile (tree, file); });
        require (saved, "an accepted preferences file could not be saved");
        const auto savedBytes = fileBytes (file);

        juce::ValueTree reread;
        measured ("preferences read of a saved file", savedBytes.getSize(),
                  [&] { reread = loadValueTreeFromFile (file); });
        if (!reread.isValid() || !reread.hasType (Ids::preferences))
            fail ("the save of an accepted preferences file was refused: " +
                  chunkText (savedBytes));
        if (!sameNumber (tree[Ids::sizeRatio], reread[Ids::sizeRatio]))
            fail ("the save of an accepted preferences file holds another scale: " +
                  juce::String ((double)tree[Ids::sizeRatio], 17) + " became " +
                  juce::String ((double)reread[Ids::sizeRatio], 17));

        require (saveValueTreeToFile (reread, file),
                 "a reread preferences file could not be saved");
        const auto savedAgain = fileBytes (file);
        if (savedAgain != savedBytes)
            fail ("saving a reread preferences file gave other bytes:\n  first: " +
                  chunkText (savedBytes) + "\n  again: " + chunkText (savedAgain));
    }

    // Chunk restores read the preferences too; they must not see this file.
    file.deleteFile();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    privateHome = usePrivateHome ("ovelle-state-fuzz");
    if (privateHome == juce::File())
    {
        std::perror ("private home folder");
        std::abort();
    }
    std::atexit ([] { std::filesystem::remove_all (privateHome.getFullPathName().toStdString()); });
    __sanitizer_install_malloc_and_free_hooks (countAllocation, countRelease);
    session = new Session;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    currentInput = data;
    currentInputSize = size;

    const auto* bytes = static_cast<const juce::uint8*> (data) + 1;
    const auto length = size - 1;

    switch (targetOf (data[0]))
    {
        case Target::rawChunk:
            fuzzChunk (juce::MemoryBlock (bytes, length), baselineOf (data[0]));
            break;
        case Target::wrappedChunk:
            fuzzChunk (chunkWithText (bytes, length), baselineOf (data[0]));
            break;
        case Target::preferencesFile:
        case Target::count:
            fuzzPreferences (bytes, length);
            break;
    }
    return 0;
}
