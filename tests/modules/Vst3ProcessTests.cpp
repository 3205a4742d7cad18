// The built VST3 module's process calls on a thread of their own, as a host's
// audio thread makes them, counted at the C allocator (MallocCounter.cpp):
// nothing the module does there may allocate, the wrapper around the
// processor included. JUCE's hosting loads and prepares the module; the
// process calls go straight to the module's IAudioProcessor, with the host's
// buffers, clock and parameter changes set up beforehand, so that every
// allocation counted is the module's.

#include "AllocationCounter.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <public.sdk/source/common/memorystream.h>

#include <array>
#include <thread>
#include <vector>

#ifndef OVELLE_VST3_LIBRARY
#error "OVELLE_VST3_LIBRARY must name the built VST3 module"
#endif

namespace
{

using namespace Steinberg;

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

class Vst3AudioThread : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (vst3Bundle.exists()) << "module missing: " << vst3Bundle.getFullPathName();
        juce::String error;
        plugin = loader.load (vst3Bundle, sampleRate, announcedBlockSize, error);
        ASSERT_TRUE (plugin.has_value()) << error;
        // JUCE's host sets up processing, the buses and activation here.
        plugin->instance->prepareToPlay (sampleRate, announcedBlockSize);

        struct FindComponent final : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override
            {
                found = client.getIComponentPtr();
            }
            Vst::IComponent* found = nullptr;
        } visitor;
        plugin->instance->getExtensions (visitor);
        component = visitor.found;
        ASSERT_NE (component, nullptr);
        Vst::IAudioProcessor* raw = nullptr;
        ASSERT_EQ (
            component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&raw)),
            kResultOk);
        processor.reset (raw);
    }

    void TearDown() override
    {
        processor.reset();
        if (plugin.has_value())
            plugin->instance->releaseResources();
    }

    // The VST3 ID of the first parameter of that name: the plug-in's own
    // Bypass comes before the host's, which the wrapper adds.
    Vst::ParamID parameterId (const juce::String& name) const
    {
        for (auto* parameter : plugin->instance->getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                if (parameter->getName (100) == name)
                    return (Vst::ParamID)hosted->getParameterID().getLargeIntValue();
        ADD_FAILURE() << "no parameter " << name;
        return 0;
    }

    ovelle::testtools::PluginLoader loader;
    std::optional<ovelle::testtools::HostedPlugin> plugin;
    Vst::IComponent* component = nullptr;
    std::unique_ptr<Vst::IAudioProcessor, ComRelease> processor;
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

            Vst::ProcessContext clock{};
            clock.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid;
            clock.sampleRate = sampleRate;
            clock.tempo = 120.0;
            for (size_t i = 0; i < runs.size(); ++i)
            {
                auto& run = runs[i];
                Vst::AudioBusBuffers inputBus{}, outputBus{};
                inputBus.numChannels = 2;
                inputBus.channelBuffers32 = run.inputChannels.data();
                outputBus.numChannels = 6;
                outputBus.channelBuffers32 = run.outputChannels.data();

                Vst::ProcessData data{};
                data.processMode = Vst::kRealtime;
                data.symbolicSampleSize = Vst::kSample32;
                data.numSamples = cases[i].blockLength;
                data.numInputs = 1;
                data.numOutputs = 1;
                data.inputs = &inputBus;
                data.outputs = &outputBus;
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

} // namespace
