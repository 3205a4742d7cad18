/*
 * Checks the real FFT that the upmix model uses: the exact cosine table, the radix-2 core against
 * a loop in twiddle-major order, the forward transform against known spectra and a direct DFT, and
 * which bins the inverse reads. It also checks hypotSafe's edge cases and that every
 * instruction-set path gives the plain transforms' bits. forward and inverse wrap the
 * path-selecting transforms, SSE2 unless a path is given, and plainForward and plainInverse wrap
 * the plain ones. Each returns a new vector: a spectrum of realFftSize interleaved (re, im) bins,
 * or realFftSize samples. Inputs come from seeded generators, so every run sees the same values.
 */
#include "UpmixFft.h"
#include "UpmixPathTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
// Returns realFftSize values uniform in [-1, 1). Seeding the Mersenne Twister with variant makes
// each variant give the same values on every run, which keeps the exact comparisons reproducible.
std::vector<double> randomSignal (unsigned variant)
{
    std::mt19937 rng (variant);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> x (realFftSize);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

// fftRadix2 in its defining order: within a stage the butterflies of twiddle
// 1 of every group first, then those of each further twiddle across all
// groups in turn.
void fftRadix2TwiddleMajor (double* data, const double* table, bool inverse)
{
    // data holds complexFftSize interleaved (re, im) pairs. This first stage joins neighbouring
    // pairs with no twiddle, so data + 4 * m covers elements 2m and 2m + 1.
    constexpr int n = complexFftSize;
    for (int m = 0; m < n / 2; ++m)
    {
        double* u = data + 4 * m;
        const double ure = u[0], uim = u[1], vre = u[2], vim = u[3];
        u[0] = ure + vre;
        u[1] = uim + vim;
        u[2] = ure - vre;
        u[3] = uim - vim;
    }
    // Each later stage joins elements half apart, in groups of 2 * half. Twiddle k reads table
    // index k * (n / half), so the index step shrinks as half grows, down to 2 at the last stage
    // where half = n / 2.
    for (int half = 2; half < n; half *= 2)
        for (int k = 0; k < half; ++k)
        {
            // The tested entries put 1 at 0, about 0 at 4096 and -1 at 8192, so the table holds
            // cosines of j/16384 of a turn.
            const double c = table[k * (n / half)];
            // The entry 4096 further on lies a quarter turn later and equals minus the sine. s is
            // therefore -sin for the forward transform and +sin for the inverse, and q is
            // multiplied by c + i s.
            const double s = (inverse ? -1.0 : 1.0) * table[k * (n / half) + 4096];
            // Within a stage the pairs (group + k, group + k + half) never overlap, so the order
            // of the butterflies cannot change any result. Matching fftRadix2 therefore pins each
            // butterfly's arithmetic and twiddle values.
            for (int group = 0; group < n; group += 2 * half)
            {
                double* p = data + 2 * (group + k);
                double* q = data + 2 * (group + k + half);
                // For k = 0 the twiddle is 1, and q is taken unmultiplied, so that butterfly adds
                // no rounding.
                const double tre = k == 0 ? q[0] : q[0] * c - q[1] * s;
                const double tim = k == 0 ? q[1] : q[1] * c + q[0] * s;
                q[0] = p[0] - tre;
                q[1] = p[1] - tim;
                p[0] = p[0] + tre;
                p[1] = p[1] + tim;
            }
        }
}

// The impulse test shows this transform is unscaled, so the round trip needs inverse to supply the
// 1/realFftSize factor.
std::vector<double> forward (const std::vector<double>& x, UpmixIsa isa = UpmixIsa::sse2)
{
    std::vector<double> spectrum (2 * realFftSize);
    forwardRealTransform (x.data(), spectrum.data(), isa);
    return spectrum;
}

// Only bins 0 to 8192 of the spectrum matter, as InverseIgnoresUpperBinsAndImaginaryDcAndNyquist
// shows.
std::vector<double> inverse (const std::vector<double>& spectrum, UpmixIsa isa = UpmixIsa::sse2)
{
    std::vector<double> x (realFftSize);
    inverseRealTransform (spectrum.data(), x.data(), isa);
    return x;
}

// The plain transforms are the reference that every instruction-set path must reproduce bit for
// bit.
std::vector<double> plainForward (const std::vector<double>& x)
{
    std::vector<double> spectrum (2 * realFftSize);
    plainForwardRealTransform (x.data(), spectrum.data());
    return spectrum;
}

std::vector<double> plainInverse (const std::vector<double>& spectrum)
{
    std::vector<double> x (realFftSize);
    plainInverseRealTransform (spectrum.data(), x.data());
    return x;
}

// Random values with the awkward ones planted among them: signed zeros,
// subnormals, the extremes of the double range, infinities and NaNs of both
// signs, each alone in a region of ordinary values so that it travels
// through many butterflies before meeting another.
std::vector<double> awkwardValues (size_t count, unsigned variant)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double awkward[] = { 0.0,
                               -0.0,
                               std::numeric_limits<double>::denorm_min(),
                               -3.0 * std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::min(),
                               1e300,
                               -std::numeric_limits<double>::max(),
                               inf,
                               -inf,
                               nan,
                               -nan };
    auto values = randomSignal (variant);
    // count may exceed realFftSize (the spectra take 2 * realFftSize), and the extra places hold
    // 0.25.
    values.resize (count, 0.25);
    std::mt19937 rng (variant);
    for (size_t i = 0; i < std::size (awkward); ++i)
        values[rng() % count] = awkward[i];
    return values;
}

using EveryFftPath = EveryUpmixPath;
} // namespace

// Exact equality pins the table's bits at the quarter points and next to 0 and a quarter turn;
// each transform's twiddles come from these entries.
TEST (CosineTable, TellingEntries)
{
    EXPECT_EQ (cosineTable[0], 1.0);
    EXPECT_EQ (cosineTable[1], 0.9999999264657179);
    EXPECT_EQ (cosineTable[2048], 0.7071067811865476);
    EXPECT_EQ (cosineTable[4095], 0.00038349518757149715);
    EXPECT_EQ (cosineTable[4096], 6.123233995736766e-17);
    EXPECT_EQ (cosineTable[8192], -1.0);
    EXPECT_EQ (cosineTable[12287], -0.00038349518757184166);
}

TEST (FftRadix2, SameBitsAsTheTwiddleMajorOrder)
{
    for (const bool inverse : { false, true })
    {
        auto data = randomSignal (inverse ? 21 : 20);
        auto reference = data;
        fftRadix2 (data.data(), cosineTable.data(), inverse);
        fftRadix2TwiddleMajor (reference.data(), cosineTable.data(), inverse);
        EXPECT_EQ (data, reference) << (inverse ? "inverse" : "forward");
    }
}

// A unit impulse has the DFT 1 + 0i in every bin. Exact equality allows no rounding error to reach
// any bin.
TEST (RealFft, ImpulseGivesOneInEveryBinExactly)
{
    std::vector<double> x (realFftSize, 0.0);
    x[0] = 1.0;
    const auto spectrum = forward (x);
    for (int k = 0; k < realFftSize; ++k)
    {
        ASSERT_EQ (spectrum[2 * k], 1.0) << "bin " << k;
        ASSERT_EQ (spectrum[2 * k + 1], 0.0) << "bin " << k;
    }
}

TEST (RealFft, ConstantGivesOnlyDc)
{
    const auto spectrum = forward (std::vector<double> (realFftSize, 1.0));
    // DC is the sum of 16384 ones, which is exact in double. Every other bin of a constant is zero
    // up to rounding.
    EXPECT_EQ (spectrum[0], 16384.0);
    for (int k = 1; k < realFftSize; ++k)
    {
        ASSERT_NEAR (spectrum[2 * k], 0.0, 1e-9) << "bin " << k;
        ASSERT_NEAR (spectrum[2 * k + 1], 0.0, 1e-9) << "bin " << k;
    }
}

TEST (RealFft, MatchesDirectDftAtSampledBins)
{
    const auto x = randomSignal (7);
    const auto spectrum = forward (x);

    for (int k : { 0, 1, 2, 3, 100, 1023, 4095, 4096, 4097, 8191, 8192, 8193, 12288, 16383 })
    {
        long double re = 0, im = 0;
        for (int n = 0; n < realFftSize; ++n)
        {
            // k * n is reduced modulo realFftSize in integers first, so the angle stays within one
            // turn and long double cos and sin keep their accuracy. The sampled bins cover DC,
            // Nyquist (8192), both quarter points and their neighbours.
            const long double angle = -2.0L * 3.14159265358979323846264338327950288L *
                                      (long double)((long long)k * n % realFftSize) / realFftSize;
            re += x[(size_t)n] * std::cos (angle);
            im += x[(size_t)n] * std::sin (angle);
        }
        EXPECT_NEAR (spectrum[2 * k], (double)re, 1e-10) << "bin " << k;
        EXPECT_NEAR (spectrum[2 * k + 1], (double)im, 1e-10) << "bin " << k;
    }
}

TEST (RealFft, UpperHalfIsConjugateOfLowerHalfBitForBit)
{
    const auto spectrum = forward (randomSignal (11));
    // For a real input, the imaginary parts of DC and Nyquist are zero and bin realFftSize - k is
    // the conjugate of bin k; both hold here with no tolerance.
    EXPECT_EQ (spectrum[1], 0.0);
    EXPECT_EQ (spectrum[2 * 8192 + 1], 0.0);
    for (int k = 1; k < 8192; ++k)
    {
        ASSERT_EQ (spectrum[2 * (realFftSize - k)], spectrum[2 * k]) << "bin " << k;
        ASSERT_EQ (spectrum[2 * (realFftSize - k) + 1], -spectrum[2 * k + 1]) << "bin " << k;
    }
}

TEST (RealFft, RoundTripRestoresInput)
{
    const auto x = randomSignal (3);
    const auto y = inverse (forward (x));
    for (int n = 0; n < realFftSize; ++n)
        ASSERT_NEAR (y[(size_t)n], x[(size_t)n], 1e-14) << "sample " << n;
}

TEST (RealFft, InverseIgnoresUpperBinsAndImaginaryDcAndNyquist)
{
    auto spectrum = forward (randomSignal (5));
    const auto reference = inverse (spectrum);

    std::mt19937 rng (9);
    std::uniform_real_distribution<double> dist (-100.0, 100.0);
    // Bins above Nyquist get values far larger than the signal's, and DC and Nyquist get arbitrary
    // imaginary parts. Bit-equal output means inverse reads only bins 0 to 8192 and treats DC and
    // Nyquist as real.
    for (int k = 8193; k < realFftSize; ++k)
    {
        spectrum[2 * k] = dist (rng);
        spectrum[2 * k + 1] = dist (rng);
    }
    spectrum[1] = 42.0;
    spectrum[2 * 8192 + 1] = -17.0;

    EXPECT_EQ (inverse (spectrum), reference);
}

TEST (HypotSafe, Cases)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double big = std::numeric_limits<double>::max();

    EXPECT_EQ (hypotSafe (0.0, 0.0), 0.0);
    EXPECT_NEAR (hypotSafe (3.0, 4.0), 5.0, 1e-15);
    EXPECT_NEAR (hypotSafe (-4.0, 3.0), 5.0, 1e-15);
    // Equal parts must give |x| times the rounded sqrt(2) exactly, not a value within a tolerance.
    EXPECT_EQ (hypotSafe (2.5, 2.5), 2.5 * 1.4142135623730951);
    EXPECT_EQ (hypotSafe (2.5, -2.5), 2.5 * 1.4142135623730951);
    EXPECT_EQ (hypotSafe (inf, 1.0), inf);
    EXPECT_EQ (hypotSafe (1.0, -inf), inf);
    EXPECT_EQ (hypotSafe (inf, inf), inf);
    EXPECT_TRUE (std::isnan (hypotSafe (nan, 1.0)));
    EXPECT_TRUE (std::isnan (hypotSafe (1.0, nan)));
    EXPECT_TRUE (std::isnan (hypotSafe (nan, nan)));

    // Near the largest double the squares would overflow; the result does not.
    EXPECT_TRUE (std::isfinite (hypotSafe (big / 2, big / 3)));
    // Equal parts near the top of the range: the result is sqrt(2) times one part, not infinity.
    EXPECT_NEAR (hypotSafe (big / 4, big / 4) / (big / 4), 1.4142135623730951, 1e-15);
}

TEST_P (EveryFftPath, SameBitsAsThePlainTransforms)
{
    // Ordinary values; two sets with the awkward values planted, whose
    // infinities and NaNs spread over many bins or samples; and values far
    // apart in size.
    std::vector<std::vector<double>> signals = { randomSignal (30), awkwardValues (realFftSize, 31),
                                                 awkwardValues (realFftSize, 32) };
    auto scaled = randomSignal (33);
    // Every third sample is scaled by 1e-300, the next by 1e300 and the third kept, so butterflies
    // add values some 600 orders of magnitude apart, where the order of the additions decides the
    // rounding.
    for (size_t n = 0; n < scaled.size(); ++n)
        scaled[n] *= n % 3 == 0 ? 1e-300 : n % 3 == 1 ? 1e300 : 1.0;
    signals.push_back (scaled);

    for (size_t i = 0; i < signals.size(); ++i)
    {
        const auto& x = signals[i];
        EXPECT_EQ (
            firstBitDifference (forward (x, GetParam()), plainForward (x), NaNs::anyMatchAny), -1)
            << "forward, signal " << i;
    }

    // The inverse gets a real signal's spectrum and two full-length sets of awkward values, whose
    // second halves hold 0.25 apart from planted values.
    std::vector<std::vector<double>> spectra = { forward (randomSignal (34)),
                                                 awkwardValues (2 * realFftSize, 35),
                                                 awkwardValues (2 * realFftSize, 36) };
    for (size_t i = 0; i < spectra.size(); ++i)
    {
        const auto& spectrum = spectra[i];
        EXPECT_EQ (firstBitDifference (inverse (spectrum, GetParam()), plainInverse (spectrum),
                                       NaNs::anyMatchAny),
                   -1)
            << "inverse, spectrum " << i;
    }
}

// The plug-in runs the model with subnormal results flushed to zero and
// subnormal operands read as zero. Every path must match the plain code
// then too: values near the bottom of the range, some of them subnormal,
// whose products with the small twiddles fall below it.
TEST_P (EveryFftPath, SameBitsWithSubnormalsFlushed)
{
    auto tiny = randomSignal (37);
    // 1e-310 is already subnormal, so every third sample is subnormal before any arithmetic; the
    // rest lie near 1e-300.
    for (size_t n = 0; n < tiny.size(); ++n)
        tiny[n] *= n % 3 == 0 ? 1e-310 : 1e-300;
    auto tinySpectrum = randomSignal (38);
    // After scaling, the lower half, which is all that inverse reads, lies near 1e-305 in size.
    tinySpectrum.resize (2 * realFftSize, 3e-308);
    for (auto& v : tinySpectrum)
        v *= 1e-305;

    std::vector<double> fast[2], plain[2];
    {
        // The block keeps all four transforms within the lifetime of the FlushSubnormals object,
        // so fast and plain run under the same mode.
        const FlushSubnormals flushing;
        fast[0] = forward (tiny, GetParam());
        plain[0] = plainForward (tiny);
        fast[1] = inverse (tinySpectrum, GetParam());
        plain[1] = plainInverse (tinySpectrum);
    }
    EXPECT_EQ (firstBitDifference (fast[0], plain[0]), -1) << "forward";
    EXPECT_EQ (firstBitDifference (fast[1], plain[1]), -1) << "inverse";

    // The flushing must have changed something for this to test it.
    EXPECT_NE (firstBitDifference (forward (tiny, GetParam()), plain[0]), -1);
}

// One instance runs per entry of allUpmixIsas, named by upmixPathTestName.
INSTANTIATE_TEST_SUITE_P (UpmixFft, EveryFftPath, testing::ValuesIn (allUpmixIsas),
                          upmixPathTestName);
