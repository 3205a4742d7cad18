// The VST2 module as a host built on the original VST 2.4 interface meets it.
// This program declares the interface's structures and numbers itself, as
// such a host does, and shares no header with the plug-in: it loads the
// built .so, calls VSTPluginMain with its own host callback and checks the
// raw answers.

#include "AllocationCounter.h"
#include "PlayingClocks.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef OVELLE_VST2_LIBRARY
#error "OVELLE_VST2_LIBRARY must name the built VST2 module"
#endif
#ifndef OVELLE_ADDRESS_SANITIZER
#error "OVELLE_ADDRESS_SANITIZER must say whether this program runs under AddressSanitizer"
#endif

namespace
{

using ovelle::testtools::EmptyCallPosition;
using ovelle::testtools::PlayingClock;

// --- the interface as the original declares it (x86-64) ---------------------
struct Effect;
using HostCallback = std::intptr_t (*) (Effect*, std::int32_t, std::int32_t, std::intptr_t, void*,
                                        float);
using Dispatcher = std::intptr_t (*) (Effect*, std::int32_t, std::int32_t, std::intptr_t, void*,
                                      float);
using ProcessFloats = void (*) (Effect*, float**, float**, std::int32_t);

struct Effect
{
    std::int32_t magic;
    Dispatcher dispatcher;
    ProcessFloats process;
    void* setParameter;
    void* getParameter;
    std::int32_t numPrograms, numParams, numInputs, numOutputs, flags;
    std::intptr_t reserved1, reserved2;
    std::int32_t initialDelay, realQualities, offQualities;
    float ioRatio;
    void* object;
    void* user;
    std::int32_t uniqueId, version;
    ProcessFloats processReplacing;
    void* processDoubleReplacing;
    char future[56];
};
static_assert (sizeof (Effect) == 192 && offsetof (Effect, processReplacing) == 120);

struct TimeInfo
{
    double samplePos, sampleRate, nanoSeconds, ppqPos, tempo, barStartPos, cycleStartPos,
        cycleEndPos;
    std::int32_t timeSigNumerator, timeSigDenominator, smpteOffset, smpteFrameRate,
        samplesToNextClock, flags;
};
static_assert (sizeof (TimeInfo) == 88 && offsetof (TimeInfo, smpteFrameRate) == 76);

struct PinProperties
{
    char label[64];
    std::int32_t flags, arrangementType;
    char shortLabel[8];
    char future[48];
};
static_assert (sizeof (PinProperties) == 128);

struct SpeakerProperties
{
    float azimuth, elevation, radius, reserved;
    char name[64];
    std::int32_t type;
    char future[28];
};
static_assert (sizeof (SpeakerProperties) == 112);

struct SpeakerArrangement
{
    std::int32_t type, numChannels;
    SpeakerProperties speakers[8];
};

enum : std::int32_t
{
    effOpen = 0,
    effClose = 1,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effSetSpeakerArrangement = 42,
    effSetBypass = 44,
    effCanDo = 51,
    effGetSpeakerArrangement = 69,

    audioMasterVersion = 1,
    audioMasterGetTime = 7,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,

    arrangementStereo = 1,
    arrangement51 = 15,
    speakerL = 1,
    speakerR = 2,
    speakerC = 3,
    speakerLfe = 4,
    speakerLs = 5,
    speakerRs = 6,
    pinIsActive = 1,
    pinIsStereo = 2,
    pinUseSpeaker = 4,
    transportPlaying = 1 << 1,
    tempoValid = 1 << 10,
    smpteValid = 1 << 14,
    smpte25fps = 1,
    effectMagic = 0x56737450, // "VstP"
};

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int latency = 8192;

// --- the host -------------------------------------------------------------------
// The time info the host hands out; tests may place it anywhere.
TimeInfo* currentTime = nullptr;

std::intptr_t hostCallback (Effect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float)
{
    switch (opcode)
    {
        case audioMasterVersion:
            return 2400;
        case audioMasterGetTime:
            return reinterpret_cast<std::intptr_t> (currentTime);
        case audioMasterGetSampleRate:
            return static_cast<std::intptr_t> (sampleRate);
        case audioMasterGetBlockSize:
            return blockSize;
        default:
            return 0;
    }
}

// One instance of the plug-in, opened and running.
class Plugin
{
public:
    explicit Plugin (std::intptr_t announcedBlockSize = blockSize)
    {
        // Loaded once and kept for the life of the process, as hosts do.
        static void* const library = dlopen (OVELLE_VST2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        using Entry = Effect* (*)(HostCallback);
        const auto entry = reinterpret_cast<Entry> (dlsym (library, "VSTPluginMain"));
        if (entry == nullptr)
            return;
        effect = entry (&hostCallback);
        if (effect == nullptr || effect->magic != effectMagic)
            return;
        dispatch (effOpen);
        dispatch (effSetSampleRate, 0, 0, nullptr, static_cast<float> (sampleRate));
        dispatch (effSetBlockSize, 0, announcedBlockSize);
        dispatch (effMainsChanged, 0, 1);
    }

    ~Plugin()
    {
        if (effect == nullptr)
            return;
        dispatch (effMainsChanged, 0, 0);
        dispatch (effClose);
    }

    bool loaded() const { return effect != nullptr; }

    std::intptr_t dispatch (std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                            void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher (effect, opcode, index, value, ptr, opt);
    }

    // How the host hands over the output buffers: one each, or, as hosts do
    // for outputs they leave unused, one buffer for the last two or none for
    // the last.
    enum class Outputs
    {
        separate,
        lastTwoShared,
        lastMissing
    };

    // Processes one block of the stereo input (one value per sample on both
    // sides) and returns the six outputs. Counts into allocations what the
    // plug-in allocates meanwhile, if asked.
    std::array<std::vector<float>, 6> process (const std::vector<float>& input,
                                               Outputs layout = Outputs::separate,
                                               std::size_t* allocations = nullptr)
    {
        const auto n = static_cast<std::int32_t> (input.size());
        std::vector<float> left (input), right (input);
        std::array<std::vector<float>, 6> outputs;
        float* outs[6];
        for (size_t c = 0; c < outputs.size(); ++c)
        {
            outputs[c].assign (input.size(), -1.0f);
            outs[c] = outputs[c].data();
        }
        if (layout == Outputs::lastTwoShared)
            outs[5] = outs[4];
        if (layout == Outputs::lastMissing)
            outs[5] = nullptr;
        float* ins[2] = { left.data(), right.data() };
        {
            const ScopedAllocationCount count;
            effect->processReplacing (effect, ins, outs, n);
            if (allocations != nullptr)
                *allocations += count.getCount();
        }
        return outputs;
    }

    // A call of 0 samples, with channels to process into as for any block.
    void processNothing()
    {
        std::array<float, 8> samples{};
        float* ins[2] = { &samples[0], &samples[1] };
        float* outs[6] = { &samples[2], &samples[3], &samples[4],
                           &samples[5], &samples[6], &samples[7] };
        effect->processReplacing (effect, ins, outs, 0);
    }

    Effect* effect = nullptr;
};

SpeakerArrangement arrangement (std::int32_t type, std::initializer_list<std::int32_t> speakers)
{
    SpeakerArrangement result{};
    result.type = type;
    result.numChannels = static_cast<std::int32_t> (speakers.size());
    int i = 0;
    for (const auto speaker : speakers)
        result.speakers[i++].type = speaker;
    return result;
}

// The arrangements the plug-in reports (effGetSpeakerArrangement). They hold
// as many speakers as they have channels, and they stay the plug-in's until
// it is asked again.
std::pair<const SpeakerArrangement*, const SpeakerArrangement*>
reportedArrangements (Plugin& plugin)
{
    SpeakerArrangement* in = nullptr;
    SpeakerArrangement* out = nullptr;
    EXPECT_EQ (
        plugin.dispatch (effGetSpeakerArrangement, 0, reinterpret_cast<std::intptr_t> (&in), &out),
        1);
    return { in, out };
}

void expectArrangement (const SpeakerArrangement* actual, std::int32_t type,
                        std::initializer_list<std::int32_t> speakers)
{
    ASSERT_NE (actual, nullptr);
    EXPECT_EQ (actual->type, type);
    ASSERT_EQ (actual->numChannels, static_cast<std::int32_t> (speakers.size()));
    int i = 0;
    for (const auto speaker : speakers)
    {
        EXPECT_EQ (actual->speakers[i].type, speaker) << "speaker " << i;
        ++i;
    }
}

//==============================================================================
TEST (RawVst2Host, ReportsStereoInAndFivePointOneOutWithTheOriginalNumbers)
{
    Plugin plugin;
    ASSERT_TRUE (plugin.loaded()) << dlerror();
    EXPECT_EQ (plugin.effect->numInputs, 2);
    EXPECT_EQ (plugin.effect->numOutputs, 6);
    EXPECT_EQ (plugin.effect->initialDelay, latency);

    const auto [in, out] = reportedArrangements (plugin);
    expectArrangement (in, arrangementStereo, { speakerL, speakerR });
    expectArrangement (out, arrangement51,
                       { speakerL, speakerR, speakerC, speakerLfe, speakerLs, speakerRs });

    // Every pin is active and named by its speaker; the left of each pair
    // starts a stereo pair.
    const struct
    {
        std::int32_t opcode;
        int index;
        std::int32_t flags, arrangementType;
    } pins[] = {
        { effGetInputProperties, 0, pinIsActive | pinUseSpeaker | pinIsStereo, arrangementStereo },
        { effGetInputProperties, 1, pinIsActive | pinUseSpeaker, arrangementStereo },
        { effGetOutputProperties, 0, pinIsActive | pinUseSpeaker | pinIsStereo, arrangement51 },
        { effGetOutputProperties, 1, pinIsActive | pinUseSpeaker, arrangement51 },
        { effGetOutputProperties, 2, pinIsActive | pinUseSpeaker, arrangement51 },
        { effGetOutputProperties, 3, pinIsActive | pinUseSpeaker, arrangement51 },
        { effGetOutputProperties, 4, pinIsActive | pinUseSpeaker | pinIsStereo, arrangement51 },
        { effGetOutputProperties, 5, pinIsActive | pinUseSpeaker, arrangement51 },
    };
    for (const auto& pin : pins)
    {
        PinProperties properties{};
        EXPECT_EQ (plugin.dispatch (pin.opcode, pin.index, 0, &properties), 1);
        EXPECT_EQ (properties.flags, pin.flags) << pin.opcode << " pin " << pin.index;
        EXPECT_EQ (properties.arrangementType, pin.arrangementType)
            << pin.opcode << " pin " << pin.index;
    }
}

TEST (RawVst2Host, AcceptsAFivePointOneRequestAndStillReportsFivePointOne)
{
    Plugin plugin;
    ASSERT_TRUE (plugin.loaded()) << dlerror();
    plugin.dispatch (effMainsChanged, 0, 0);

    auto in = arrangement (arrangementStereo, { speakerL, speakerR });
    auto out = arrangement (arrangement51,
                            { speakerL, speakerR, speakerC, speakerLfe, speakerLs, speakerRs });
    EXPECT_EQ (
        plugin.dispatch (effSetSpeakerArrangement, 0, reinterpret_cast<std::intptr_t> (&in), &out),
        1);

    plugin.dispatch (effMainsChanged, 0, 1);
    const auto reported = reportedArrangements (plugin);
    expectArrangement (reported.second, arrangement51,
                       { speakerL, speakerR, speakerC, speakerLfe, speakerLs, speakerRs });
}

// Soft bypass: the plug-in says it can, takes the opcode, and then plays the
// input delayed by the latency it reports.
TEST (RawVst2Host, TakesTheSoftBypassAndKeepsTheLatency)
{
    Plugin plugin;
    ASSERT_TRUE (plugin.loaded()) << dlerror();
    char bypass[] = "bypass";
    EXPECT_EQ (plugin.dispatch (effCanDo, 0, 0, bypass), 1);
    EXPECT_EQ (plugin.dispatch (effSetBypass, 0, 1), 1);

    std::vector<float> block (blockSize, 0.0f);
    block[0] = 0.5f;
    for (int start = 0; start <= latency; start += blockSize)
    {
        const auto outputs = plugin.process (block);
        block[0] = 0.0f;
        for (size_t c = 0; c < outputs.size(); ++c)
            for (int k = 0; k < blockSize; ++k)
                ASSERT_EQ (outputs[c][(size_t)k], c < 2 && start + k == latency ? 0.5f : 0.0f)
                    << "channel " << c << ", sample " << start + k;
    }
}

// Long enough for the upmix to answer: a tone that differs from block to
// block, the same on both sides.
constexpr int signalLength = 16 * 2048;

std::vector<float> makeSignal (int length = signalLength)
{
    std::vector<float> signal ((size_t)length);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 0.25f * std::sin (0.01f * (float)i) * (float)(i % 977) / 977.0f;
    return signal;
}

// What the host's clock does while it renders: where its time info stands
// for each block (none: it hands out no time info) and the flags it sets.
struct Clock
{
    const char* what;
    std::optional<PlayingClock> position;
    std::int32_t flags = tempoValid | transportPlaying;
};
const Clock noTimeInfo{ "no time info", std::nullopt, 0 };

using Rendered = std::array<std::vector<float>, 6>;

// Renders the signal through a new instance in blocks of blockLength, behind
// the clock, and returns the six outputs. With an empty call, the host also
// calls processReplacing with 0 samples before the first block at
// clockLocateAt or later, its time info standing where that says.
Rendered render (const std::vector<float>& signal, const Clock& clock, std::intptr_t announced,
                 int blockLength, Plugin::Outputs layout = Plugin::Outputs::separate,
                 std::optional<EmptyCallPosition> emptyCall = std::nullopt)
{
    TimeInfo time{};
    time.sampleRate = sampleRate;
    time.tempo = 120.0;
    time.flags = clock.flags;

    Rendered rendered;
    Plugin plugin (announced);
    EXPECT_TRUE (plugin.loaded()) << dlerror();
    if (plugin.loaded())
        ovelle::testtools::forEachHostCall (
            (std::int64_t)signal.size(), blockLength, clock.position, emptyCall,
            [&] (const ovelle::testtools::HostCall& call)
            {
                time.samplePos = (double)call.position.value_or (0);
                currentTime = call.position.has_value() ? &time : nullptr;
                if (call.length == 0)
                {
                    plugin.processNothing();
                    return;
                }
                const auto first = signal.begin() + call.start;
                const auto outputs =
                    plugin.process (std::vector<float> (first, first + call.length), layout);
                for (size_t c = 0; c < rendered.size(); ++c)
                    rendered[c].insert (rendered[c].end(), outputs[c].begin(), outputs[c].end());
            });
    currentTime = nullptr;
    return rendered;
}

// Hosts send longer blocks than they announced, or announce none, and some
// hand over one buffer for two outputs or none for an output they leave
// unused. Then the plug-in works through buffers of its own; whatever the
// block lengths, it stays inside them (the sanitizer build of this test
// catches any write outside), and the outputs it is given are those of
// blocks as long as the pieces it processes: the blocks, cut to the length it
// prepared for (the announced one, or 1024 samples when none was announced).
// That holds whatever the host's clock does: hosts give no time info, or one
// that stands still while stopped, or one that moves on without the playing
// flag. (A clock that stands away from 0 makes the first block a jump, faded
// in over the first piece.)
TEST (RawVst2Host, BlocksLongerThanAnnouncedStayInsideTheBuffers)
{
    const auto signal = makeSignal();
    const Clock clocks[] = {
        noTimeInfo,
        { "stopped at one second", PlayingClock{ "stopped", 0, 1, 0, (std::int64_t)sampleRate },
          tempoValid },
        { "moving on, not playing", PlayingClock{ "moving on" }, tempoValid },
        { "playing", PlayingClock{ "playing" } },
    };
    const struct
    {
        const char* what;
        std::intptr_t announced;
        int blockLength;
        Plugin::Outputs layout;
        size_t channelsCompared;
        int pieceLength;
    } cases[] = {
        { "none announced, one buffer for two outputs", 0, blockSize,
          Plugin::Outputs::lastTwoShared, 4, blockSize },
        { "four times as long, one output missing", blockSize, 4 * blockSize,
          Plugin::Outputs::lastMissing, 5, blockSize },
        { "none announced, 2048 samples, one output missing", 0, 2048, Plugin::Outputs::lastMissing,
          5, 1024 },
    };
    for (const auto& clock : clocks)
    {
        SCOPED_TRACE (clock.what);
        std::map<int, std::array<std::vector<float>, 6>> announced; // by block length
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            auto& expected = announced[c.pieceLength];
            if (expected[0].empty())
            {
                expected = render (signal, clock, c.pieceLength, c.pieceLength);
                float centre = 0.0f;
                for (const float sample : expected[2])
                    centre = std::max (centre, std::abs (sample));
                EXPECT_GT (centre, 0.001f);
            }

            const auto rendered = render (signal, clock, c.announced, c.blockLength, c.layout);
            for (size_t channel = 0; channel < c.channelsCompared; ++channel)
                EXPECT_TRUE (rendered[channel] == expected[channel]) << "channel " << channel;
        }
    }
}

// Blocks as hosts send them after announcing 512: as announced, shorter, and
// longer (sliced by the wrapper). The signal lets a jump at clockLocateAt
// pass through the latency twice.
constexpr int blockLengthsBehindClocks[] = { 512, 160, 2048 };
constexpr int clockSignalLength = (int)ovelle::testtools::clockLocateAt + 2 * latency;

Clock playingAt (const PlayingClock& clock)
{
    return { clock.label, clock };
}

void expectSameOutput (const Rendered& rendered, const Rendered& expected)
{
    const auto difference = ovelle::testtools::firstDifference (rendered, expected);
    EXPECT_FALSE (difference.has_value())
        << "channel " << difference->first << " differs first at sample " << difference->second;
}

// The time info of a playing host may run ahead of the audio or behind it (a
// play rate on its timeline, a fractional clock rounded to whole samples):
// that is playback, and the output is that of a host that hands out no time
// info, bit for bit. A locate forward or a loop back is a jump, faded in
// exactly once: the output is that of a stopped transport moved once at the
// same block.
TEST (RawVst2Host, PlayingClocksJumpOnlyWhereTheyAreRelocated)
{
    const auto signal = makeSignal (clockSignalLength);
    for (const int blockLength : blockLengthsBehindClocks)
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockLength));
        const auto noClock = render (signal, noTimeInfo, blockSize, blockLength);
        const auto movedOnce = render (signal, playingAt (ovelle::testtools::movedOnceWhileStopped),
                                       blockSize, blockLength);
        ASSERT_TRUE (ovelle::testtools::firstDifference (movedOnce, noClock).has_value())
            << "a jump shows";

        for (const auto& clock : ovelle::testtools::playingClocks)
        {
            SCOPED_TRACE (clock.label);
            expectSameOutput (render (signal, playingAt (clock), blockSize, blockLength),
                              clock.relocates() ? movedOnce : noClock);
        }
    }
}

// A processReplacing call of 0 samples carries no audio: whether its time
// info stands at the previous block, at the next one or is missing, the
// output is that of the same calls without it.
TEST (RawVst2Host, AnEmptyCallChangesNothing)
{
    const auto signal = makeSignal (clockSignalLength);
    for (const int blockLength : blockLengthsBehindClocks)
        for (const auto& [label, clock] : ovelle::testtools::clocksWithEmptyCalls)
        {
            SCOPED_TRACE ("blocks of " + std::to_string (blockLength) + ", " + label);
            const Clock hostClock{ label, clock };
            const auto without = render (signal, hostClock, blockSize, blockLength);
            for (const auto position : ovelle::testtools::emptyCallPositionsBehind (clock))
            {
                SCOPED_TRACE (ovelle::testtools::emptyCallPositionNames[(int)position]);
                expectSameOutput (render (signal, hostClock, blockSize, blockLength,
                                          Plugin::Outputs::separate, position),
                                  without);
            }
        }
}

// The audio callback allocates nothing, also where a host hands over one
// buffer for two outputs or none for one, so that the plug-in needs buffers
// of its own: they are made when the host resumes the plug-in. And an empty
// block, whose channels a host may leave null, copies nothing.
TEST (RawVst2Host, TheAudioCallbackAllocatesNothingWhateverTheHostHandsOver)
{
    for (const auto layout : { Plugin::Outputs::separate, Plugin::Outputs::lastTwoShared,
                               Plugin::Outputs::lastMissing })
    {
        SCOPED_TRACE ((int)layout);
        Plugin plugin;
        ASSERT_TRUE (plugin.loaded()) << dlerror();
        std::size_t allocations = 0;
        for (const int length : { blockSize, 100, 4 * blockSize, 0 })
            plugin.process (std::vector<float> ((size_t)length, 0.25f), layout, &allocations);
        EXPECT_EQ (allocations, 0u);

        float* none[6] = {};
        plugin.effect->processReplacing (plugin.effect, none, none, 0);
    }
}

// A host may announce an absurd block size, 2^30 samples, and then send
// ordinary blocks. Preparing buffers for it would take many gigabytes: in a
// process with 8 GiB of address space the plug-in must neither abort nor
// change its output. AddressSanitizer reserves terabytes of address space for
// itself; under it the process runs without the limit, with allocations of
// at most 8 GiB that fail as they would under the limit instead.
TEST (RawVst2HostDeathTest, AnAbsurdAnnouncedBlockSizeGivesTheOutputOfTheBlocksSent)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto signal = makeSignal();
    const auto announced = render (signal, noTimeInfo, blockSize, blockSize);
    constexpr std::intptr_t absurd = std::intptr_t (1) << 30;

    // The child process runs this test again from the start, with this
    // environment.
    const char* const options = std::getenv ("ASAN_OPTIONS");
    const std::string sanitizerOptions = options != nullptr ? options : "";
    if (OVELLE_ADDRESS_SANITIZER)
        setenv (
            "ASAN_OPTIONS",
            (sanitizerOptions + ":max_allocation_size_mb=8192:allocator_may_return_null=1").c_str(),
            1);

    EXPECT_EXIT (
        {
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = rlim_t (8) << 30;
            if (!OVELLE_ADDRESS_SANITIZER && setrlimit (RLIMIT_AS, &limit) != 0)
                std::_Exit (2);
            const auto rendered = render (signal, noTimeInfo, absurd, blockSize);
            for (size_t channel = 0; channel < rendered.size(); ++channel)
                if (rendered[channel] != announced[channel])
                {
                    std::fprintf (stderr, "channel %zu differs\n", channel);
                    std::_Exit (4);
                }
            std::_Exit (0);
        },
        testing::ExitedWithCode (0), "");
    if (OVELLE_ADDRESS_SANITIZER)
        setenv ("ASAN_OPTIONS", sanitizerOptions.c_str(), 1);
}

// Hosts hand out a time info of the original's 88 bytes. Placed right before
// an unreadable page, any read past its end faults.
TEST (RawVst2HostDeathTest, ReadsTheTimeInfoWithinItsSize)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            const auto page = static_cast<size_t> (sysconf (_SC_PAGESIZE));
            auto* pages = static_cast<char*> (mmap (nullptr, 2 * page, PROT_READ | PROT_WRITE,
                                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            if (pages == MAP_FAILED || mprotect (pages + page, page, PROT_NONE) != 0)
                std::_Exit (2);

            auto* time = new (pages + page - sizeof (TimeInfo)) TimeInfo{};
            time->sampleRate = sampleRate;
            time->tempo = 120.0;
            time->smpteFrameRate = smpte25fps;
            time->smpteOffset = 80 * 25; // one second
            time->flags = tempoValid | smpteValid;
            currentTime = time;

            Plugin plugin;
            if (!plugin.loaded())
                std::_Exit (3);
            for (int block = 0; block < 4; ++block)
            {
                plugin.process (std::vector<float> (blockSize, 0.25f));
                time->samplePos += blockSize;
            }
            std::_Exit (0);
        },
        testing::ExitedWithCode (0), "");
}

} // namespace
