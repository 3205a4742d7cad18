// Cost of running the engine over ten seconds of 48 kHz stereo in 512-sample
// blocks, on each instruction-set path of the upmix model (the argument). The
// real-time factor is seconds of audio per second of processing.

#include "UpmixEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int totalSamples = 10 * 48000;

void fillMusicLike (juce::AudioBuffer<float>& stereo)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    for (int i = 0; i < stereo.getNumSamples(); ++i)
    {
        const double t = i / sampleRate;
        const auto bass = 0.3 * std::sin (2.0 * M_PI * 55.0 * t);
        const auto voice = 0.2 * std::sin (2.0 * M_PI * 440.0 * t);
        const auto hats = 0.1 * std::sin (2.0 * M_PI * 6000.0 * t);
        stereo.setSample (0, i, (float)(bass + voice + 0.7 * hats) + noise (rng));
        stereo.setSample (1, i, (float)(bass + 0.8 * voice + hats) + noise (rng));
    }
}

void BM_EngineTenSecondsIn512Blocks (benchmark::State& state)
{
    // The engine picks its path up from the environment when it is prepared.
    const auto isa = (UpmixIsa)state.range (0);
    state.SetLabel (upmixIsaName (isa));
    if (!cpuSupportsUpmixIsa (isa))
    {
        state.SkipWithError ("this CPU lacks the instruction set");
        return;
    }
    setenv ("OVELLE_UPMIX_ISA", upmixIsaName (isa), 1);

    juce::AudioBuffer<float> source (2, totalSamples);
    fillMusicLike (source);

    UpmixEngine engine;
    engine.prepare ({ sampleRate, (juce::uint32)blockSize, 6 });
    engine.reset();
    juce::AudioBuffer<float> block (6, blockSize);

    for (auto _ : state)
    {
        for (int start = 0; start + blockSize <= totalSamples; start += blockSize)
        {
            block.copyFrom (0, 0, source, 0, start, blockSize);
            block.copyFrom (1, 0, source, 1, start, blockSize);
            for (int ch = 2; ch < 6; ++ch)
                block.clear (ch, 0, blockSize);
            juce::dsp::AudioBlock<float> audio (block);
            engine.process (juce::dsp::ProcessContextReplacing<float> (audio));
        }
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    const double audioSeconds = (double)(totalSamples / blockSize * blockSize) / sampleRate;
    state.counters["realtime_factor"] =
        benchmark::Counter (audioSeconds * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_EngineTenSecondsIn512Blocks)
    ->ArgName ("isa")
    ->DenseRange (0, 2)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
} // namespace

BENCHMARK_MAIN();
