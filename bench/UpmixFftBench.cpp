// The model's 16384-point real transforms on each instruction-set path, the
// plain reference order, and FFTW's real transforms of the same size and
// precision in the same binary as the yardstick. FFTW is linked into this
// benchmark only.

#include "UpmixFft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
std::vector<double> randomValues (size_t count, unsigned variant)
{
    std::mt19937 rng (variant);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> values (count);
    for (auto& v : values)
        v = dist (rng);
    return values;
}

bool skipUnsupported (benchmark::State& state, UpmixIsa isa)
{
    if (cpuSupportsUpmixIsa (isa))
        return false;
    state.SkipWithError ("this CPU lacks the instruction set");
    return true;
}

void forwardOnPath (benchmark::State& state)
{
    const auto isa = (UpmixIsa)state.range (0);
    if (skipUnsupported (state, isa))
        return;
    const auto samples = randomValues (realFftSize, 1);
    std::vector<double> spectrum (2 * realFftSize);
    for (auto _ : state)
    {
        forwardRealTransform (samples.data(), spectrum.data(), isa);
        benchmark::DoNotOptimize (spectrum.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel (upmixIsaName (isa));
}

void inverseOnPath (benchmark::State& state)
{
    const auto isa = (UpmixIsa)state.range (0);
    if (skipUnsupported (state, isa))
        return;
    const auto spectrum = randomValues (2 * realFftSize, 2);
    std::vector<double> samples (realFftSize);
    for (auto _ : state)
    {
        inverseRealTransform (spectrum.data(), samples.data(), isa);
        benchmark::DoNotOptimize (samples.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel (upmixIsaName (isa));
}

void forwardPlain (benchmark::State& state)
{
    const auto samples = randomValues (realFftSize, 1);
    std::vector<double> spectrum (2 * realFftSize);
    for (auto _ : state)
    {
        plainForwardRealTransform (samples.data(), spectrum.data());
        benchmark::DoNotOptimize (spectrum.data());
        benchmark::ClobberMemory();
    }
}

void inversePlain (benchmark::State& state)
{
    const auto spectrum = randomValues (2 * realFftSize, 2);
    std::vector<double> samples (realFftSize);
    for (auto _ : state)
    {
        plainInverseRealTransform (spectrum.data(), samples.data());
        benchmark::DoNotOptimize (samples.data());
        benchmark::ClobberMemory();
    }
}

// FFTW's out-of-place real transforms of 16384 doubles, planned with
// FFTW_MEASURE (planning is not timed). r2c gives bins 0..8192, c2r reads
// them; neither scales, and neither fills the upper half of the spectrum as
// ours does.
void fftwForward (benchmark::State& state)
{
    auto* in = fftw_alloc_real (realFftSize);
    auto* out = fftw_alloc_complex (realFftSize / 2 + 1);
    auto* plan = fftw_plan_dft_r2c_1d (realFftSize, in, out, FFTW_MEASURE);
    const auto samples = randomValues (realFftSize, 1);
    std::copy (samples.begin(), samples.end(), in);
    for (auto _ : state)
    {
        fftw_execute (plan);
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan (plan);
    fftw_free (out);
    fftw_free (in);
}

void fftwInverse (benchmark::State& state)
{
    auto* in = fftw_alloc_complex (realFftSize / 2 + 1);
    auto* out = fftw_alloc_real (realFftSize);
    // Like ours, the inverse must leave its input as it found it.
    auto* plan = fftw_plan_dft_c2r_1d (realFftSize, in, out, FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    const auto spectrum = randomValues (2 * (realFftSize / 2 + 1), 2);
    std::copy (spectrum.begin(), spectrum.end(), &in[0][0]);
    for (auto _ : state)
    {
        fftw_execute (plan);
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan (plan);
    fftw_free (out);
    fftw_free (in);
}

void everyPath (benchmark::internal::Benchmark* b)
{
    for (const auto isa : allUpmixIsas)
        b->Arg ((int)isa);
}
} // namespace

BENCHMARK (forwardOnPath)->Apply (everyPath)->Unit (benchmark::kMicrosecond);
BENCHMARK (inverseOnPath)->Apply (everyPath)->Unit (benchmark::kMicrosecond);
BENCHMARK (forwardPlain)->Unit (benchmark::kMicrosecond);
BENCHMARK (inversePlain)->Unit (benchmark::kMicrosecond);
BENCHMARK (fftwForward)->Unit (benchmark::kMicrosecond);
BENCHMARK (fftwInverse)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
