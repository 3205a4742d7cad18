// The built VST3 module's process calls, as a host makes them. JUCE's hosting
// loads and prepares the module; the process calls go straight to the
// module's IAudioProcessor, with the host's buffers, clock and parameter
// changes set up by the test.
//
// On a thread of their own, as a host's audio thread makes them, they are
// counted at the C allocator (MallocCounter.cpp): nothing the module does
// there may allocate, the wrapper around the processor included. With
// everything set up beforehand, every allocation counted is the module's.
//
// Behind a host's clock, in the process context, the module must tell
// playback from a relocated transport as the processor does.

#include "AllocationCounter.h"
#include "HostedPlugin.h"
#include "PlayingClocks.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <public.sdk/source/common/memorystream.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef OVELLE_VST3_LIBRARY
#error "OVELLE_VST3_LIBRARY must name the built VST3 module"
#endif

namespace
{

using namespace Steinberg;
using ovelle::testtools::EmptyCallPosition;
using ovelle::testtools::PlayingClock;

// The VST3 build target is the library inside the bundle; hosts load the bundle.
const juce::File vst3Bundle =
    juce::File (OVELLE_VST3_LIBRARY).getParentDirectory().getParentDirectory().getParentDirectory();

constexpr double sampleRate = 48000.0;
constexpr int announcedBlockSize = 512;

// VST3 interfaces have no virtual destructors: nothing is ever deleted
// through one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// An interface the test owns: it offers no other and counts no references.
template <typename Interface>
class Owned : public Interface
{
public:
    tresult PLUGIN_API queryInterface (const TUID, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// One point for each of a few parameters, at the start of the block, as a
// host sends automation. Owned by the caller, allocated before processing.
class ParameterChanges final : public Owned<Vst::IParameterChanges>
{
public:
    void set (const std::vector<std::pair<Vst::ParamID, double>>& points)
    {
        queues.assign (points.begin(), points.end());
    }

    int32 PLUGIN_API getParameterCount() override { return (int32)queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[(size_t)index] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override
    {
        return nullptr;
    }

private:
    class Queue final : public Owned<Vst::IParamValueQueue>
    {
    public:
        Queue (const std::pair<Vst::ParamID, double>& point)
            : id (point.first)
            , value (point.second)
        {
        }

        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return 1; }
        tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& at) override
        {
            if (index != 0)
                return kResultFalse;
            offset = 0;
            at = value;
            return kResultTrue;
        }
        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override
        {
            return kResultFalse;
        }

    private:
        Vst::ParamID id;
        Vst::ParamValue value;
    };

    std::vector<Queue> queues;
};

#pragma GCC diagnostic pop

struct ComRelease
{
    void operator() (FUnknown* object) const { object->release(); }
};

// An instance of the module, prepared by JUCE's host, and its processor for
// the test to call.
struct Vst3Instance
{
    explicit Vst3Instance (ovelle::testtools::HostedPlugin loaded)
        : plugin (std::move (loaded))
    {
        // JUCE's host sets up processing, the buses and activation here.
        plugin.instance->prepareToPlay (sampleRate, announcedBlockSize);
    }

    ~Vst3Instance()
    {
        processor.reset();
        plugin.instance->releaseResources();
    }

    ovelle::testtools::HostedPlugin plugin;
    Vst::IComponent* component = nullptr;
    std::unique_ptr<Vst::IAudioProcessor, ComRelease> processor;
};

// What a host hands over for a block: a stereo input bus and a 5.1 output bus
// of 32-bit channels, in real time, without a process context.
struct HostBlock
{
    HostBlock (float** inputs, float** outputs, int numSamples)
    {
        inputBus.numChannels = 2;
        inputBus.channelBuffers32 = inputs;
        outputBus.numChannels = 6;
        outputBus.channelBuffers32 = outputs;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
    }
    HostBlock (const HostBlock&) = delete;
    HostBlock& operator= (const HostBlock&) = delete;

    Vst::AudioBusBuffers inputBus{}, outputBus{};
    Vst::ProcessData data{};
};

// The process context of a playing transport, at 0.
Vst::ProcessContext playingContext()
{
    Vst::ProcessContext context{};
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid;
    context.sampleRate = sampleRate;
    context.tempo = 120.0;
    return context;
}

using Rendered = std::array<std::vector<float>, 6>;

class Vst3Process : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (vst3Bundle.exists()) << "module missing: " << vst3Bundle.getFullPathName();
    }

    // A new instance, prepared; none, with the test failed, where that fails.
    std::unique_ptr<Vst3Instance> load()
    {
        juce::String error;
        auto plugin = loader.load (vst3Bundle, sampleRate, announcedBlockSize, error);
        if (!plugin.has_value())
        {
            ADD_FAILURE() << error;
            return nullptr;
        }
        auto loaded = std::make_unique<Vst3Instance> (std::move (*plugin));

        struct FindComponent final : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override
            {
                found = client.getIComponentPtr();
            }
            Vst::IComponent* found = nullptr;
        } visitor;
        loaded->plugin.instance->getExtensions (visitor);
        loaded->component = visitor.found;
        Vst::IAudioProcessor* raw = nullptr;
        if (loaded->component == nullptr ||
            loaded->component->queryInterface (Vst::IAudioProcessor::iid,
                                               reinterpret_cast<void**> (&raw)) != kResultOk)
        {
            ADD_FAILURE() << "the module gave no IComponent with an IAudioProcessor";
            return nullptr;
        }
        loaded->processor.reset (raw);
        return loaded;
    }

    // Renders the input through a new instance (the module remembers the
    // previous block across preparations) in blocks of blockLength, behind
    // the clock in the process context (none: no context at all), and returns
    // the six outputs. With an empty call, process() is also called with 0
    // samples and the buses set before the first block at clockLocateAt or
    // later, its context standing where that says or missing.
    Rendered render (const std::array<std::vector<float>, 2>& input,
                     const std::optional<PlayingClock>& clock, int blockLength,
                     std::optional<EmptyCallPosition> emptyCall = std::nullopt)
    {
        const auto length = input[0].size();
        Rendered rendered;
        for (auto& channel : rendered)
            channel.assign (length, -1.0f);
        const auto instance = load();
        if (instance == nullptr)
            return rendered;

        auto inputs = input; // writable, as a host's are; the signal stays for the next render
        auto context = playingContext();
        ovelle::testtools::forEachHostCall (
            (std::int64_t)length, blockLength, clock, emptyCall,
            [&] (const ovelle::testtools::HostCall& call)
            {
                const auto at = (size_t)call.start;
                float* ins[2] = { inputs[0].data() + at, inputs[1].data() + at };
                float* outs[6];
                for (size_t c = 0; c < rendered.size(); ++c)
                    outs[c] = rendered[c].data() + at;
                HostBlock block (ins, outs, call.length);
                context.projectTimeSamples = call.position.value_or (0);
                block.data.processContext = call.position.has_value() ? &context : nullptr;
                EXPECT_EQ (instance->processor->process (block.data), kResultTrue);
            });
        return rendered;
    }

    ovelle::testtools::PluginLoader loader;
};

class Vst3AudioThread : public Vst3Process
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (Vst3Process::SetUp());
        loaded = load();
        ASSERT_NE (loaded, nullptr);
        component = loaded->component;
        processor = loaded->processor.get();
    }

    // The VST3 ID of the first parameter of that name: the plug-in's own
    // Bypass comes before the host's, which the wrapper adds.
    Vst::ParamID parameterId (const juce::String& name) const
    {
        for (auto* parameter : loaded->plugin.instance->getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                if (parameter->getName (100) == name)
                    return (Vst::ParamID)hosted->getParameterID().getLargeIntValue();
        ADD_FAILURE() << "no parameter " << name;
        return 0;
    }

    std::unique_ptr<Vst3Instance> loaded;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
};

// The counter must see what the module allocates, or the test below could
// never fail: the module's state is written into memory the host provides,
// so every allocation here is the module's.
TEST_F (Vst3AudioThread, TheCounterSeesTheModulesAllocations)
{
    std::vector<char> memory (1 << 20);
    MemoryStream stream (memory.data(), (TSize)memory.size());
    const ScopedAllocationCount count;
    ASSERT_EQ (component->getState (&stream), kResultOk);
    EXPECT_GT (count.getCount(), 0u);
}

TEST_F (Vst3AudioThread, ProcessCallsAllocateNothing)
{
    const Vst::ParamID hostBypass = juce::ByteOrder::bigEndianInt ("byps");
    const Vst::ParamID cGain = parameterId ("C Gain"), rsMute = parameterId ("Rs Mute"),
                       cSolo = parameterId ("C Solo"), bypass = parameterId ("Bypass");

    struct Case
    {
        const char* label;
        int blockLength; // announced: 512
        int blocks;
        bool parameterChanges;
    };
    const Case cases[] = {
        { "blocks of the announced length", announcedBlockSize, 48, false },
        { "blocks of 128 times that, processed in slices", 128 * announcedBlockSize, 2, false },
        { "blocks of the announced length with parameter changes", announcedBlockSize, 48, true },
        { "long blocks with parameter changes", 128 * announcedBlockSize, 2, true },
    };

    // What the host hands over in each case, all made before the audio
    // thread starts, and what that thread counted.
    struct Run
    {
        std::vector<std::vector<float>> inputs, outputs;
        std::vector<float*> inputChannels, outputChannels;
        std::vector<ParameterChanges> changes;
        std::size_t allocations = 0, bytes = 0;
        int refused = 0;
    };
    std::array<Run, std::size (cases)> runs;
    juce::Random random (7);
    for (size_t i = 0; i < runs.size(); ++i)
    {
        auto& run = runs[i];
        const auto length = (size_t)cases[i].blockLength;
        run.inputs.assign (2, std::vector<float> (length));
        run.outputs.assign (6, std::vector<float> (length));
        for (auto& channel : run.inputs)
            for (auto& sample : channel)
                sample = random.nextFloat() - 0.5f;
        for (auto& channel : run.inputs)
            run.inputChannels.push_back (channel.data());
        for (auto& channel : run.outputs)
            run.outputChannels.push_back (channel.data());

        // Per block: gains, a mute, a solo, the plug-in's bypass and the
        // host's, so that every switch and ramp of the processor and the
        // wrapper's bypassed path take their turn.
        if (cases[i].parameterChanges)
        {
            run.changes.resize ((size_t)cases[i].blocks);
            for (size_t block = 0; block < run.changes.size(); ++block)
                run.changes[block].set ({ { cGain, (double)(block % 8) / 8.0 },
                                          { rsMute, (double)(block % 2) },
                                          { cSolo, (double)((block / 2) % 2) },
                                          { bypass, (double)((block / 4) % 2) },
                                          { hostBypass, (double)((block / 8) % 2) } });
        }
    }
    ParameterChanges firstChange;
    firstChange.set ({ { cGain, 0.5 } });

    std::thread audioThread (
        [&]
        {
            // The first parameter change a thread hands the module makes
            // glibc allocate the module's thread-local variables for that
            // thread (the wrapper keeps a thread_local flag while it applies
            // a change, and a library loaded at run time gets its
            // thread-locals on first use). That happens once in a thread's
            // life, inside the loader; a parameter flush (a process call
            // without audio) takes it here, before anything is counted.
            Vst::ProcessData flush{};
            flush.inputParameterChanges = &firstChange;
            processor->process (flush);

            auto clock = playingContext();
            for (size_t i = 0; i < runs.size(); ++i)
            {
                auto& run = runs[i];
                HostBlock host (run.inputChannels.data(), run.outputChannels.data(),
                                cases[i].blockLength);
                auto& data = host.data;
                data.processContext = &clock;

                for (int block = 0; block < cases[i].blocks; ++block)
                {
                    data.inputParameterChanges =
                        run.changes.empty() ? nullptr : &run.changes[(size_t)block];
                    const ScopedAllocationCount count;
                    if (processor->process (data) != kResultTrue)
                        ++run.refused;
                    run.allocations += count.getCount();
                    run.bytes += count.getBytes();
                    clock.projectTimeSamples += data.numSamples;
                    clock.continousTimeSamples += data.numSamples;
                }
            }
        });
    audioThread.join();

    for (size_t i = 0; i < runs.size(); ++i)
    {
        const auto& run = runs[i];
        SCOPED_TRACE (cases[i].label);
        EXPECT_EQ (run.allocations, 0u)
            << run.bytes << " bytes in " << cases[i].blocks << " blocks";
        EXPECT_EQ (run.refused, 0);
        // The module did process: its outputs carry sound.
        float energy = 0.0f;
        for (const auto& channel : run.outputs)
            for (const auto sample : channel)
                energy += sample * sample;
        EXPECT_GT (energy, 0.0f);
    }
}

// Blocks as hosts send them after announcing 512: as announced, shorter, and
// longer (sliced by the wrapper), of a stereo signal that lets a jump at
// clockLocateAt pass through the latency twice.
constexpr int blockLengthsBehindClocks[] = { 512, 160, 2048 };

std::array<std::vector<float>, 2> clockSignal()
{
    constexpr auto length = (size_t)ovelle::testtools::clockLocateAt + 2 * 8192;
    juce::Random random (29);
    std::array<std::vector<float>, 2> signal;
    for (auto& channel : signal)
    {
        channel.resize (length);
        for (auto& sample : channel)
            sample = 0.5f * random.nextFloat() - 0.25f;
    }
    return signal;
}

void expectSameOutput (const Rendered& rendered, const Rendered& expected)
{
    const auto difference = ovelle::testtools::firstDifference (rendered, expected);
    EXPECT_FALSE (difference.has_value())
        << "first difference on channel " << difference->first << " at " << difference->second;
}

// The project time of a playing host may run ahead of the audio or behind it
// (a play rate on its timeline, a fractional clock rounded to whole samples):
// that is playback, and the output is that of a host that gives no process
// context, bit for bit. A locate forward or a loop back is a jump, faded in
// exactly once: the output is that of a stopped transport moved once at the
// same block.
TEST_F (Vst3Process, PlayingClocksJumpOnlyWhereTheyAreRelocated)
{
    const auto signal = clockSignal();
    for (const int blockLength : blockLengthsBehindClocks)
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockLength));
        const auto noContext = render (signal, std::nullopt, blockLength);
        const auto movedOnce =
            render (signal, ovelle::testtools::movedOnceWhileStopped, blockLength);
        ASSERT_TRUE (ovelle::testtools::firstDifference (movedOnce, noContext).has_value())
            << "a jump shows";

        for (const auto& clock : ovelle::testtools::playingClocks)
        {
            SCOPED_TRACE (clock.label);
            expectSameOutput (render (signal, clock, blockLength),
                              clock.relocates() ? movedOnce : noContext);
        }
    }
}

// A process call of 0 samples, with the buses set, carries no audio: whether
// its context stands at the previous block, at the next one or is missing,
// the output is that of the same calls without it.
TEST_F (Vst3Process, AnEmptyCallChangesNothing)
{
    const auto signal = clockSignal();
    for (const int blockLength : blockLengthsBehindClocks)
        for (const auto& [label, clock] : ovelle::testtools::clocksWithEmptyCalls)
        {
            SCOPED_TRACE ("blocks of " + std::to_string (blockLength) + ", " + label);
            const auto without = render (signal, clock, blockLength);
            for (const auto position : ovelle::testtools::emptyCallPositionsBehind (clock))
            {
                SCOPED_TRACE (ovelle::testtools::emptyCallPositionNames[(int)position]);
                expectSameOutput (render (signal, clock, blockLength, position), without);
            }
        }
}

} // namespace
