// Cost of the processor's audio callback and of its level getters.
//
// ProcessBlock reports, per block size at 48 kHz: the mean time per block, the
// worst block (the one that carries a model step) as a fraction of the block's
// real-time deadline, and the share of the time spent outside the upmix model,
// from a model step timed on its own.

#include "PluginProcessor.h"
#include "ProcessorTestSupport.h"
#include "UpmixModel.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;
using Clock = std::chrono::steady_clock;

// Mean seconds of one model step on a frame of noise.
double secondsPerModelStep()
{
    auto state = std::make_unique<UpmixModelState>();
    auto frames = std::make_unique<UpmixModelFrames>();
    UpmixModel model;
    model.state = state.get();
    model.params = &upmixModelParams;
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
    const auto start = Clock::now();
    for (int s = 0; s < steps; ++s)
    {
        auto& o = frames->outputs;
        model.step (frames->inputLeft, frames->inputRight, o[0], o[1], o[2], o[3], o[4], o[5]);
        benchmark::DoNotOptimize (o[0][0]);
    }
    return std::chrono::duration<double> (Clock::now() - start).count() / steps;
}

void ProcessBlock (benchmark::State& state)
{
    const int blockSize = (int)state.range (0);
    KestroUpmixAudioProcessor processor;
    ManualPlayHead playHead;
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto input = noiseBuffer (6, blockSize, 5);
    juce::AudioBuffer<float> buffer (6, blockSize);
    juce::MidiBuffer midi;

    double total = 0.0;
    double worst = 0.0;
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        const auto start = Clock::now();
        processor.processBlock (buffer, midi);
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        state.SetIterationTime (seconds);
        playHead.timeInSamples += blockSize;

        total += seconds;
        worst = std::max (worst, seconds);
        ++blocks;
    }

    const double deadline = blockSize / sampleRate;
    const double mean = total / (double)blocks;
    const double modelPerBlock = secondsPerModelStep() * blockSize / modelFrameLength;
    state.counters["mean_us"] = mean * 1e6;
    state.counters["worst_of_deadline"] = worst / deadline;
    state.counters["mean_of_deadline"] = mean / deadline;
    state.counters["outside_model_share"] = std::max (0.0, 1.0 - modelPerBlock / mean);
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
    ->Arg (64)
    ->Arg (128)
    ->Arg (512)
    ->Arg (2048)
    ->UseManualTime()
    ->MinTime (2.0);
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
