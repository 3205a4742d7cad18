// Cost of one upmix model step on each instruction-set path (mean and worst
// iteration), of each of its stages, and the size of the state block. One
// step must fit into the audio block in which a frame completes: at 48 kHz a
// 128-sample block leaves 2.67 ms, a 32-sample block 0.67 ms.

#include "UpmixModel.h"
#include "UpmixModelStages.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <time.h>
#include <vector>

using namespace UpmixModelStages;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int numInputFrames = 64;

// A stand-in for music: a few partials panned across the stereo field with
// slow amplitude changes, a wide detuned pad and some noise.
struct MusicLikeInput
{
    std::vector<double> left, right;

    MusicLikeInput()
        : left ((size_t)(numInputFrames * modelFrameLength))
        , right (left.size())
    {
        struct Partial
        {
            double frequency, pan, level;
        };
        const Partial partials[] = { { 55.0, 0.5, 0.30 },   { 110.0, 0.5, 0.20 },
                                     { 220.0, 0.3, 0.15 },  { 440.0, 0.7, 0.10 },
                                     { 659.3, 0.1, 0.08 },  { 1318.5, 0.9, 0.05 },
                                     { 3520.0, 0.4, 0.02 }, { 7040.0, 0.6, 0.01 } };
        std::mt19937 rng (1);
        std::normal_distribution<double> noise (0.0, 0.01);

        for (size_t n = 0; n < left.size(); ++n)
        {
            const double t = (double)n / sampleRate;
            double l = noise (rng), r = noise (rng);
            for (const auto& p : partials)
            {
                const double envelope = 0.6 + 0.4 * std::sin (2.0 * M_PI * 0.7 * t + p.frequency);
                const double v = p.level * envelope * std::sin (2.0 * M_PI * p.frequency * t);
                l += (1.0 - p.pan) * v;
                r += p.pan * v;
            }
            l += 0.05 * std::sin (2.0 * M_PI * 330.0 * t);
            r += 0.05 * std::sin (2.0 * M_PI * 331.5 * t + 1.0);
            left[n] = l;
            right[n] = r;
        }
    }

    const double* leftFrame (int index) const
    {
        return &left[(size_t)(index % numInputFrames * modelFrameLength)];
    }
    const double* rightFrame (int index) const
    {
        return &right[(size_t)(index % numInputFrames * modelFrameLength)];
    }
};

const MusicLikeInput& musicLikeInput()
{
    static const MusicLikeInput input;
    return input;
}

// A started model on the given instruction-set path that has already run
// long enough for every history and carry to hold signal.
struct RunningModel
{
    std::unique_ptr<UpmixModelState> state = std::make_unique<UpmixModelState>();
    std::unique_ptr<UpmixModelFrames> frames = std::make_unique<UpmixModelFrames>();
    UpmixModel model;
    int frameIndex = 0;

    explicit RunningModel (UpmixIsa isa)
    {
        model.state = state.get();
        model.params = &upmixModelParams;
        model.isa = isa;
        model.start();
        model.initialize();
        for (int i = 0; i < 16; ++i)
            step();
    }

    void step()
    {
        const auto& input = musicLikeInput();
        auto& out = frames->outputs;
        model.step (input.leftFrame (frameIndex), input.rightFrame (frameIndex), out[0], out[1],
                    out[2], out[3], out[4], out[5]);
        ++frameIndex;
    }
};

double threadMilliseconds()
{
    timespec now{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec * 1e3 + (double)now.tv_nsec * 1e-6;
}

// The processor time this thread spends on the work. Wall-clock time would
// also count the time other processes hold the core, which on a shared
// machine swamps the worst iteration; on an idle one the two agree.
double millisecondsOf (const std::function<void()>& work)
{
    const double start = threadMilliseconds();
    work();
    return threadMilliseconds() - start;
}

// Times each iteration by hand so that the worst one can be reported too.
void timeEachIteration (benchmark::State& benchState, const std::function<void()>& work,
                        const std::function<void()>& betweenIterations = {})
{
    double worst = 0.0;
    for (auto _ : benchState)
    {
        if (betweenIterations)
            betweenIterations();
        const double ms = millisecondsOf (work);
        worst = std::max (worst, ms);
        benchState.SetIterationTime (ms / 1000.0);
    }
    benchState.counters["worst_ms"] = worst;
}

// The benchmark's argument is the instruction-set path. Returns false (and
// marks the run skipped) when the CPU lacks it.
bool choosePath (benchmark::State& benchState, UpmixIsa& isa)
{
    isa = (UpmixIsa)benchState.range (0);
    benchState.SetLabel (upmixIsaName (isa));
    if (cpuSupportsUpmixIsa (isa))
        return true;
    benchState.SkipWithError ("this CPU lacks the instruction set");
    return false;
}

void everyPath (benchmark::internal::Benchmark* b)
{
    for (const auto isa : allUpmixIsas)
        b->Arg ((int)isa);
}

void stepWarm (benchmark::State& benchState)
{
    UpmixIsa isa;
    if (!choosePath (benchState, isa))
        return;
    RunningModel running (isa);
    timeEachIteration (benchState, [&] { running.step(); });
    benchState.counters["state_bytes"] = (double)sizeof (UpmixModelState);
}

// Between steps the host and the rest of the plug-in run; here a large
// buffer is rewritten first so that the step finds little of its state in
// the caches.
void stepColdCache (benchmark::State& benchState)
{
    UpmixIsa isa;
    if (!choosePath (benchState, isa))
        return;
    RunningModel running (isa);
    std::vector<double> evictor ((size_t)(64 << 20) / sizeof (double));
    double sweep = 1.0;
    timeEachIteration (
        benchState, [&] { running.step(); },
        [&]
        {
            sweep += 1.0;
            std::fill (evictor.begin(), evictor.end(), sweep);
            benchmark::DoNotOptimize (evictor.data());
        });
}

void initialize (benchmark::State& benchState)
{
    RunningModel running (UpmixIsa::sse2);
    timeEachIteration (benchState, [&] { running.model.initialize(); });
}

// One stage of a step on each path, run on a model whose state a real step
// has filled.
void registerStage (const char* name, std::function<void (RunningModel&)> stage)
{
    benchmark::RegisterBenchmark (("stage/" + std::string (name)).c_str(),
                                  [stage] (benchmark::State& benchState)
                                  {
                                      UpmixIsa isa;
                                      if (!choosePath (benchState, isa))
                                          return;
                                      RunningModel running (isa);
                                      timeEachIteration (benchState, [&] { stage (running); });
                                  })
        ->Apply (everyPath)
        ->UseManualTime()
        ->Unit (benchmark::kMillisecond);
}

void registerStages()
{
    const auto& params = upmixModelParams;
    registerStage ("1 band split",
                   [] (RunningModel& m)
                   {
                       const auto& input = musicLikeInput();
                       splitBands (*m.state, input.leftFrame (m.frameIndex),
                                   input.rightFrame (m.frameIndex), m.model.isa);
                   });
    registerStage ("2 analysis FFTs",
                   [] (RunningModel& m) { analyseChannels (*m.state, m.model.isa); });
    registerStage ("3 per-bin values", [&params] (RunningModel& m)
                   { computeBinValues (*m.state, params, m.model.isa); });
    registerStage ("4 smoothing", [] (RunningModel& m) { smoothMasks (*m.state, m.model.isa); });
    registerStage (
        "5 masking",
        [] (RunningModel& m)
        {
            for (const auto output : { frontLeft, frontRight, centre, surroundLeft, surroundRight })
                maskSpectrum (*m.state, output, m.model.isa);
        });
    registerStage (
        "6 synthesis FFTs and overlap-add",
        [] (RunningModel& m)
        {
            for (const auto output : { frontLeft, frontRight, centre, surroundLeft, surroundRight })
                synthesiseHop (*m.state, output, m.model.isa);
        });
    registerStage ("7 gains and decimation",
                   [&params] (RunningModel& m)
                   {
                       applyGains (*m.state, params, m.model.isa);
                       decimateOutputs (*m.state, m.model.isa);
                   });
    registerStage ("8 LFE queue",
                   [] (RunningModel& m) { advanceLfeQueue (*m.state, m.model.isa); });
    registerStage ("9 outputs",
                   [] (RunningModel& m)
                   {
                       auto& out = m.frames->outputs;
                       double* const outputs[numModelOutputs] = { out[0], out[1], out[2],
                                                                  out[3], out[4], out[5] };
                       finishStep (*m.state, outputs);
                   });
}
} // namespace

BENCHMARK (stepWarm)
    ->Apply (everyPath)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK (stepColdCache)
    ->Apply (everyPath)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (300);
BENCHMARK (initialize)->UseManualTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    std::printf ("UpmixModelState: %zu bytes\n", sizeof (UpmixModelState));
    registerStages();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
