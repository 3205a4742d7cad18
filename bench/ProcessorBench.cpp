// Cost of the processor's audio callback and of its level getters.
//
// ProcessBlock reports, per block size at 48 kHz and per instruction-set path
// of the upmix model: the mean time per block; the blocks that carry a model
// step (the one in which a frame completes) as a fraction of the block's
// real-time deadline, their median and the worst of them; and the share of
// the time spent outside the upmix model, from a model step timed on its own.
// EightProcessors does the same for eight instances processing one after
// another in one thread, all of which step in the same block.
//
// Blocks are timed in the thread's processor time, so that other processes
// on a shared machine do not count; on an idle machine it equals wall time.

#include "PluginProcessor.h"
#include "ProcessorTestSupport.h"
#include "UpmixModel.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <random>
#include <time.h>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

double threadSeconds()
{
    timespec now{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

// The benchmark's second argument is the model's instruction-set path, which
// the engine picks up from the environment when it is prepared. Returns false
// (and marks the run skipped) when the CPU lacks it.
bool usePath (benchmark::State& state, UpmixIsa& isa)
{
    isa = (UpmixIsa)state.range (1);
    state.SetLabel (upmixIsaName (isa));
    if (!cpuSupportsUpmixIsa (isa))
    {
        state.SkipWithError ("this CPU lacks the instruction set");
        return false;
    }
    setenv ("OVELLE_UPMIX_ISA", upmixIsaName (isa), 1);
    return true;
}

// Mean seconds of one model step on a frame of noise.
double secondsPerModelStep (UpmixIsa isa)
{
    auto state = std::make_unique<UpmixModelState>();
    auto frames = std::make_unique<UpmixModelFrames>();
    UpmixModel model;
    model.state = state.get();
    model.params = &upmixModelParams;
    model.isa = isa;
    model.start();
    model.initialize();

    std::mt19937 random (9);
    std::uniform_real_distribution<double> value (-0.5, 0.5);
    for (int i = 0; i < modelFrameLength; ++i)
    {
        frames->inputLeft[i] = value (random);
        frames->inputRight[i] = value (random);
    }

    constexpr int steps = 40;
    const double start = threadSeconds();
    for (int s = 0; s < steps; ++s)
    {
        auto& o = frames->outputs;
        model.step (frames->inputLeft, frames->inputRight, o[0], o[1], o[2], o[3], o[4], o[5]);
        benchmark::DoNotOptimize (o[0][0]);
    }
    return (threadSeconds() - start) / steps;
}

// Block times of one run, split into those that carry a model step and the
// rest. The engine steps in the block that completes each frame of 1024
// samples since it was reset, and the first block starts a frame.
class BlockTimes
{
public:
    BlockTimes (benchmark::State& state, int blockSize)
        : samplesPerBlock (blockSize)
    {
        stepBlocks.reserve ((size_t)state.max_iterations * (size_t)blockSize / modelFrameLength +
                            1);
    }

    void add (double seconds)
    {
        total += seconds;
        ++blocks;
        if (blocks * samplesPerBlock % modelFrameLength == 0)
            stepBlocks.push_back (seconds);
    }

    void report (benchmark::State& state, double modelSecondsPerBlock)
    {
        const double deadline = samplesPerBlock / sampleRate;
        const double mean = total / (double)blocks;
        state.counters["mean_us"] = mean * 1e6;
        state.counters["mean_of_deadline"] = mean / deadline;
        state.counters["outside_model_share"] = std::max (0.0, 1.0 - modelSecondsPerBlock / mean);
        if (stepBlocks.empty())
            return;
        std::sort (stepBlocks.begin(), stepBlocks.end());
        state.counters["step_block_median_of_deadline"] =
            stepBlocks[stepBlocks.size() / 2] / deadline;
        state.counters["step_block_worst_of_deadline"] = stepBlocks.back() / deadline;
    }

private:
    std::int64_t samplesPerBlock;
    double total = 0.0;
    std::int64_t blocks = 0;
    std::vector<double> stepBlocks;
};

void ProcessBlock (benchmark::State& state)
{
    const int blockSize = (int)state.range (0);
    UpmixIsa isa;
    if (!usePath (state, isa))
        return;
    KestroUpmixAudioProcessor processor;
    ManualPlayHead playHead;
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto input = noiseBuffer (6, blockSize, 5);
    juce::AudioBuffer<float> buffer (6, blockSize);
    juce::MidiBuffer midi;

    BlockTimes times (state, blockSize);
    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        const double start = threadSeconds();
        processor.processBlock (buffer, midi);
        const double seconds = threadSeconds() - start;
        state.SetIterationTime (seconds);
        playHead.timeInSamples += blockSize;
        times.add (seconds);
    }
    times.report (state, secondsPerModelStep (isa) * blockSize / modelFrameLength);
}

// Eight instances prepared together, so that all eight step in the same
// block: the worst case of a session with several instances on one thread.
void EightProcessors (benchmark::State& state)
{
    constexpr int numProcessors = 8;
    const int blockSize = (int)state.range (0);
    UpmixIsa isa;
    if (!usePath (state, isa))
        return;

    struct Instance
    {
        KestroUpmixAudioProcessor processor;
        ManualPlayHead playHead;
        juce::AudioBuffer<float> buffer;
    };
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < numProcessors; ++i)
    {
        auto instance = std::make_unique<Instance>();
        instance->processor.setPlayHead (&instance->playHead);
        instance->processor.prepareToPlay (sampleRate, blockSize);
        instance->buffer.setSize (6, blockSize);
        instances.push_back (std::move (instance));
    }

    const auto input = noiseBuffer (6, blockSize, 5);
    juce::MidiBuffer midi;
    BlockTimes times (state, blockSize);
    for (auto _ : state)
    {
        for (auto& instance : instances)
            instance->buffer.makeCopyOf (input, true);
        const double start = threadSeconds();
        for (auto& instance : instances)
            instance->processor.processBlock (instance->buffer, midi);
        const double seconds = threadSeconds() - start;
        state.SetIterationTime (seconds);
        for (auto& instance : instances)
            instance->playHead.timeInSamples += blockSize;
        times.add (seconds);
    }
    times.report (state, numProcessors * secondsPerModelStep (isa) * blockSize / modelFrameLength);
}

void blockSizesOnEveryPath (benchmark::internal::Benchmark* b, std::initializer_list<int> sizes)
{
    b->ArgNames ({ "block", "isa" });
    for (const int size : sizes)
        for (const auto isa : allUpmixIsas)
            b->Args ({ size, (int)isa });
}

void LevelGetter (benchmark::State& state)
{
    KestroUpmixAudioProcessor processor;
    ManualPlayHead playHead;
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (sampleRate, 512);

    using Getter = float (KestroUpmixAudioProcessor::*) (int);
    const Getter getters[] = { &KestroUpmixAudioProcessor::getInputPeakLevel,
                               &KestroUpmixAudioProcessor::getInputRmsLevel,
                               &KestroUpmixAudioProcessor::getOutputPeakLevel,
                               &KestroUpmixAudioProcessor::getOutputRmsLevel };
    const auto getter = getters[state.range (0)];

    // Fill the rings with a second of audio after the first read.
    (processor.*getter) (0);
    auto buffer = noiseBuffer (6, 512, 5);
    juce::MidiBuffer midi;
    for (int block = 0; block < 94; ++block)
    {
        processor.processBlock (buffer, midi);
        playHead.timeInSamples += 512;
    }

    for (auto _ : state)
        benchmark::DoNotOptimize ((processor.*getter) (0));
}
} // namespace

BENCHMARK (ProcessBlock)
    ->Apply (
        [] (auto* b) {
            blockSizesOnEveryPath (b, { 32, 64, 128, 512 });
        }) -> UseManualTime() -> MinTime (2.0);
BENCHMARK (EightProcessors)
    ->Apply (
        [] (auto* b) {
            blockSizesOnEveryPath (b, { 64, 512 });
        }) -> UseManualTime() -> MinTime (2.0);
BENCHMARK (LevelGetter)
    ->ArgName ("inputPeak_inputRms_outputPeak_outputRms")
    ->DenseRange (0, 3)
    ->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
