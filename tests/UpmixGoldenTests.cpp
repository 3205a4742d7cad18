// The model's outputs over a long, varied input, bit for bit: the same on
// every instruction-set path, and the same as the recorded digest of the
// plain path. Any change that moves a single output bit fails here. Only the
// payloads of NaNs may differ between paths, when NaNs reach the model (the
// engine never lets them): see firstBitDifference.

#include "UpmixIsa.h"
#include "UpmixModel.h"
#include "UpmixPathTesting.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The plain path's outputs over goldenInput(), FNV-1a over the bits of every
// output sample (frame by frame, slot by slot). When a change to the model's
// arithmetic is intended, run the tests with OVELLE_PRINT_GOLDEN_DIGEST=1 set:
// the test prints the new value to paste here.
constexpr std::uint64_t goldenDigest = 0x8230f7756fdbee7full;

constexpr int goldenFrames = 72;

// A small deterministic generator (splitmix64), the same on every platform.
struct Generator
{
    std::uint64_t state;

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // Uniform in [-1, 1).
    double uniform() { return (double)(next() >> 11) * 0x1.0p-52 - 1.0; }
};

// A sine sweep made of multiplies and adds only: a unit phasor turned by a
// step that is itself turned a little every sample, so the pitch rises from
// 20 Hz to 19 kHz (at 48 kHz) over 24576 samples.
struct Sweep
{
    double re = 1.0, im = 0.0;
    double stepRe = 0.9999965730559848, stepIm = 0.0026179908874179934;
    static constexpr double turnRe = 0.9999999948900425, turnIm = 0.00010109359480721322;

    double next()
    {
        const double r = re * stepRe - im * stepIm;
        im = re * stepIm + im * stepRe;
        re = r;
        const double s = stepRe * turnRe - stepIm * turnIm;
        stepIm = stepRe * turnIm + stepIm * turnRe;
        stepRe = s;
        return im;
    }
};

struct StereoInput
{
    std::vector<double> left, right;
};

// Silence (with signed zeros), full-scale noise, full-scale square waves, a
// sweep, subnormal and tiny values, very large values and mixtures, in
// sections that do not line up with the frames.
StereoInput goldenInput()
{
    constexpr int length = goldenFrames * modelFrameLength;
    StereoInput in{ std::vector<double> (length), std::vector<double> (length) };
    Generator rng{ 20261213 };
    Sweep sweep;

    enum Section
    {
        silence,
        noise,
        squares,
        sweepAndHalf,
        tiny,
        large,
        hardLeftMix,
        sweepAgainstNoise
    };
    struct Span
    {
        Section section;
        int length;
    };
    constexpr Span spans[] = { { silence, 1500 },     { noise, 9000 },
                               { squares, 6100 },     { sweepAndHalf, 12000 },
                               { tiny, 5300 },        { silence, 3100 },
                               { hardLeftMix, 8200 }, { large, 2500 },
                               { noise, 4000 },       { sweepAgainstNoise, 12500 },
                               { tiny, 2000 },        { squares, 7528 } };

    int n = 0;
    for (const auto& span : spans)
        for (int i = 0; i < span.length && n < length; ++i, ++n)
        {
            double& l = in.left[(size_t)n];
            double& r = in.right[(size_t)n];
            switch (span.section)
            {
                case silence:
                    l = 0.0;
                    r = (i & 1) != 0 ? -0.0 : 0.0;
                    break;
                case noise:
                    l = rng.uniform();
                    r = rng.uniform();
                    break;
                case squares:
                    l = (i / 48) % 2 == 0 ? 1.0 : -1.0;
                    r = (i / 35) % 2 == 0 ? -1.0 : 1.0;
                    break;
                case sweepAndHalf:
                    l = sweep.next();
                    r = 0.5 * l;
                    break;
                case tiny:
                    // Subnormals, the smallest normal numbers and values in between.
                    l = rng.uniform() * std::numeric_limits<double>::denorm_min() * 1000.0;
                    r = rng.uniform() * std::numeric_limits<double>::min() * 4.0;
                    break;
                case large:
                    l = rng.uniform() * 1e120;
                    r = (i / 20) % 2 == 0 ? 1e120 : -3e119;
                    break;
                case hardLeftMix:
                    l = 0.5 * rng.uniform() + ((i / 60) % 2 == 0 ? 0.5 : -0.5);
                    r = 0.0;
                    break;
                case sweepAgainstNoise:
                    l = sweep.next();
                    r = 0.25 * rng.uniform() - l;
                    break;
            }
        }
    return in;
}

// Every output sample of every step, frame by frame, slot by slot.
std::vector<double> runModel (UpmixIsa isa, const StereoInput& in)
{
    auto state = std::make_unique<UpmixModelState>();
    auto frames = std::make_unique<UpmixModelFrames>();
    UpmixModel model;
    model.state = state.get();
    model.params = &upmixModelParams;
    model.isa = isa;
    model.start();
    model.initialize();

    const int numFrames = (int)in.left.size() / modelFrameLength;
    std::vector<double> produced;
    produced.reserve ((size_t)(numFrames * numModelOutputs * modelFrameLength));
    for (int f = 0; f < numFrames; ++f)
    {
        const size_t first = (size_t)f * modelFrameLength;
        std::memcpy (frames->inputLeft, &in.left[first], sizeof (frames->inputLeft));
        std::memcpy (frames->inputRight, &in.right[first], sizeof (frames->inputRight));
        auto& out = frames->outputs;
        model.step (frames->inputLeft, frames->inputRight, out[0], out[1], out[2], out[3], out[4],
                    out[5]);
        for (const auto& slot : out)
            produced.insert (produced.end(), slot, slot + modelFrameLength);
    }
    return produced;
}

std::uint64_t fnv1a (const std::vector<double>& values)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const double v : values)
    {
        unsigned char bytes[sizeof (double)];
        std::memcpy (bytes, &v, sizeof v);
        for (const unsigned char b : bytes)
            hash = (hash ^ b) * 0x100000001b3ull;
    }
    return hash;
}

const std::vector<double>& plainPathOutputs()
{
    static const auto outputs = runModel (UpmixIsa::sse2, goldenInput());
    return outputs;
}

// A quiet NaN of either sign with the given payload.
double nanWithPayload (std::uint64_t payload, bool negative)
{
    const std::uint64_t bits = 0x7ff8000000000000ull | payload | (negative ? 1ull << 63 : 0);
    double value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

// The input with NaNs and infinities of both signs planted in both channels,
// alone and together, so that they travel through every stage, and NaNs of
// different payloads and signs close together in one channel, so that a
// transform meets two of them at once.
StereoInput nonFiniteInput()
{
    auto in = goldenInput();
    in.left.resize (24 * modelFrameLength);
    in.right.resize (24 * modelFrameLength);
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        int channel, index;
        double value;
    } planted[] = { { 0, 3000, nan },
                    { 1, 3000, inf },
                    { 0, 9100, -inf },
                    { 1, 9100, -inf },
                    { 1, 12000, nanWithPayload (1, false) },
                    { 1, 12100, nanWithPayload (2, false) },
                    { 1, 12200, nanWithPayload (3, true) },
                    { 1, 15000, nan },
                    { 0, 15001, -nan },
                    { 0, 19000, inf },
                    { 1, 19000, -inf } };
    for (const auto& p : planted)
        (p.channel == 0 ? in.left : in.right)[(size_t)p.index] = p.value;
    return in;
}

// Where the output sample at index at of runModel's result lies.
std::string placeInOutputs (long at)
{
    return "frame " + std::to_string (at / (numModelOutputs * modelFrameLength)) + ", slot " +
           std::to_string (at / modelFrameLength % numModelOutputs) + ", sample " +
           std::to_string (at % modelFrameLength);
}

using UpmixGolden = EveryUpmixPath;
} // namespace

TEST (UpmixPathChoice, TakesTheWidestPathTheCpuRuns)
{
    if (std::getenv ("OVELLE_UPMIX_ISA") != nullptr)
        GTEST_SKIP() << "OVELLE_UPMIX_ISA forces a path";
    const auto widest = cpuSupportsUpmixIsa (UpmixIsa::avx512) ? UpmixIsa::avx512
                        : cpuSupportsUpmixIsa (UpmixIsa::avx2) ? UpmixIsa::avx2
                                                               : UpmixIsa::sse2;
    EXPECT_EQ (chooseUpmixIsa(), widest);

    // Runs on emulated CPUs name the path that the CPU must get, so that a
    // CPU feature which goes unseen, or one seen where it is missing, fails.
    if (const char* expected = std::getenv ("OVELLE_EXPECTED_UPMIX_ISA"))
    {
        EXPECT_STREQ (upmixIsaName (chooseUpmixIsa()), expected);
    }
}

TEST (UpmixGoldenDigest, PlainPathMatchesTheRecordedOutputs)
{
    const auto digest = fnv1a (plainPathOutputs());
    if (std::getenv ("OVELLE_PRINT_GOLDEN_DIGEST") != nullptr)
        std::printf ("golden digest: 0x%016" PRIx64 "ull\n", digest);
    EXPECT_EQ (digest, goldenDigest) << std::hex << "digest 0x" << digest;
}

TEST_P (UpmixGolden, SameBitsAsThePlainPath)
{
    const auto& reference = plainPathOutputs();
    const auto outputs = runModel (GetParam(), goldenInput());
    const long at = firstBitDifference (outputs, reference);
    EXPECT_EQ (at, -1) << placeInOutputs (at);
}

TEST_P (UpmixGolden, NonFiniteInputGivesTheSameValuesAsThePlainPath)
{
    const auto in = nonFiniteInput();
    static const auto reference = runModel (UpmixIsa::sse2, in);
    const auto outputs = runModel (GetParam(), in);

    // The planted values must actually reach the outputs for this to test anything.
    size_t nonFinite = 0;
    for (const double v : reference)
        nonFinite += std::isfinite (v) ? 0 : 1;
    EXPECT_GT (nonFinite, 0u);

    const long at = firstBitDifference (outputs, reference, NaNs::anyPayload);
    EXPECT_EQ (at, -1) << placeInOutputs (at);
}

TEST_P (UpmixGolden, FlushedSubnormalsGiveTheSameBitsAsThePlainPath)
{
    // The plug-in runs the model with subnormals flushed; the golden input's
    // tiny sections then read as silence and tiny results vanish, the same
    // on every path.
    auto in = goldenInput();
    in.left.resize (32 * modelFrameLength);
    in.right.resize (32 * modelFrameLength);
    std::vector<double> reference, outputs;
    {
        const FlushSubnormals flushing;
        reference = runModel (UpmixIsa::sse2, in);
        outputs = runModel (GetParam(), in);
    }
    const long at = firstBitDifference (outputs, reference);
    EXPECT_EQ (at, -1) << placeInOutputs (at);
}

INSTANTIATE_TEST_SUITE_P (EveryPath, UpmixGolden, testing::ValuesIn (allUpmixIsas),
                          upmixPathTestName);
