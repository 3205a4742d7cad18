#include "UpmixFft.h"
#include "UpmixRoundedMath.h"
#include "UpmixTables.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <random>
#include <vector>

// The design-rule references below are computed in long double with the
// library's own Bessel function, independently of how the tables are built.
// The exact ones come from MPFR, which rounds every result correctly whatever
// the CPU and its C library.
namespace
{
using MpfrFunction = int (*) (mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

// f (x) rounded once to the nearest double.
double mpfrRounded (MpfrFunction f, double x)
{
    mpfr_t value;
    mpfr_init2 (value, 53);
    mpfr_set_d (value, x, MPFR_RNDN);
    f (value, value, MPFR_RNDN);
    const double result = mpfr_get_d (value, MPFR_RNDN);
    mpfr_clear (value);
    return result;
}

// The angle of cosine table entry k and analysis window entry k, as both
// tables compute it.
double tableAngle (int k)
{
    return 2.0 * M_PI / 16384 * k;
}

constexpr long double pi = 3.141592653589793238462643383279502884L;

long double kaiser (int offset, int halfLength, long double beta)
{
    const long double ratio = (long double)offset / halfLength;
    return std::cyl_bessel_il (0.0L, beta * std::sqrt (1.0L - ratio * ratio)) /
           std::cyl_bessel_il (0.0L, beta);
}

long double sinc (long double x)
{
    return x == 0.0L ? 1.0L : std::sin (x) / x;
}

double ulpsBetween (double a, double b)
{
    return std::fabs (a - b) / (std::nextafter (std::fabs (b), 1e300) - std::fabs (b));
}

// The 12 odd taps p[1], p[3], ..., p[23] of the half-band prototype; the
// other twelve mirror them.
constexpr double halfBandOddTaps[12] = {
    -0.00020107668908504809, 0.00077407541331296333, -0.0020428055285240435, 0.0044571081166024738,
    -0.0086180274791548602,  0.015322143464772446,   -0.025682639904175544,  0.041471187476899117,
    -0.066138342553605886,   0.10840381318230942,    -0.20034200470068872,   0.63257609665124759
};
} // namespace

TEST (CorrectlyRoundedMath, MatchesMpfrAtTheTablesArgumentsAndAcrossItsRange)
{
    // Every argument that the tables use.
    std::vector<double> cosines, sines, exponentials;
    for (int k = 0; k < cosineTableSize; ++k)
        cosines.push_back (tableAngle (k));
    for (int m = -250; m <= 250; ++m)
        sines.push_back (M_PI * (m / 240.0));
    for (int d = 0; d <= 5; ++d)
        exponentials.push_back (-0.32 * (d * d));

    // And a spread over the whole range: random arguments, tiny ones, and
    // the doubles nearest multiples of pi / 2, where the reduction cancels.
    std::mt19937_64 random (20261213);
    std::uniform_real_distribution<double> anywhere (-16.0, 16.0);
    for (auto* arguments : { &cosines, &sines, &exponentials })
    {
        for (int i = 0; i < 3000; ++i)
            arguments->push_back (anywhere (random));
        for (int q = -10; q <= 10; ++q)
            for (const double x : { M_PI / 2 * q, 0x1p-30 * q, 0x1p-1000 * q })
                arguments->insert (arguments->end(),
                                   { x, std::nextafter (x, -20.0), std::nextafter (x, 20.0) });
    }

    const struct
    {
        double (*ours) (double) noexcept;
        MpfrFunction exact;
        const std::vector<double>& arguments;
    } cases[] = { { correctlyRoundedCos, mpfr_cos, cosines },
                  { correctlyRoundedSin, mpfr_sin, sines },
                  { correctlyRoundedExp, mpfr_exp, exponentials } };
    for (const auto& c : cases)
        for (const double x : c.arguments)
            ASSERT_EQ (c.ours (x), mpfrRounded (c.exact, x)) << std::hexfloat << "x = " << x;
}

TEST (CosineTable, EveryEntryIsTheCorrectlyRoundedCosineOfItsAngle)
{
    for (int k = 0; k < cosineTableSize; ++k)
        ASSERT_EQ (cosineTable[(size_t)k], mpfrRounded (mpfr_cos, tableAngle (k))) << "k = " << k;

    // Where the C library's variants for CPUs with and without FMA disagree.
    EXPECT_EQ (cosineTable[2317], 0.6305316210033346);
}

TEST (AnalysisWindow, PeriodicHannToTheLastPlace)
{
    // Built on the correctly rounded cosines, so exactly these bits.
    for (int n = 0; n <= analysisWindowSize / 2; ++n)
        ASSERT_EQ (analysisWindow[(size_t)n], 0.5 - 0.5 * mpfrRounded (mpfr_cos, tableAngle (n)))
            << "n = " << n;

    EXPECT_EQ (analysisWindow[0], 0.0);
    EXPECT_EQ (analysisWindow[1], 3.676714105393941e-08);
    EXPECT_EQ (analysisWindow[16383], 3.676714105393941e-08);
    EXPECT_EQ (analysisWindow[8192], 1.0);

    // Near the ends the window is the difference of two numbers close to 0.5,
    // so its error is measured against the window's scale, 1.
    for (int n = 1; n < analysisWindowSize; ++n)
    {
        const auto reference = (double)(0.5L - 0.5L * std::cos (2.0L * pi * n / 16384.0L));
        ASSERT_NEAR (analysisWindow[(size_t)n], reference, 4.0 * 0x1p-53) << "n = " << n;
        ASSERT_EQ (analysisWindow[(size_t)n], analysisWindow[(size_t)(analysisWindowSize - n)]);
    }
}

TEST (LowPassTaps, KaiserWindowedSincNormalisedToUnitGain)
{
    long double reference[lowPassTapCount];
    long double sum = 0.0L;
    for (int n = 0; n < lowPassTapCount; ++n)
    {
        const int m = n - 250;
        reference[n] = sinc (pi * m / 240.0L) * kaiser (m, 250, 0.5L);
        sum += reference[n];
    }

    double tapSum = 0.0;
    for (int n = 0; n < lowPassTapCount; ++n)
    {
        ASSERT_NEAR (lowPassTaps[(size_t)n], (double)(reference[n] / sum), 1e-17) << "n = " << n;
        ASSERT_EQ (lowPassTaps[(size_t)n], lowPassTaps[(size_t)(500 - n)]) << "n = " << n;
        tapSum += lowPassTaps[(size_t)n];
    }
    EXPECT_NEAR (tapSum, 1.0, 4e-15);

    struct Telling
    {
        int tap;
        double value;
    };
    for (const auto& [tap, value] :
         { Telling{ 250, 0.0035735528229333792 }, Telling{ 249, 0.0035734473044630641 },
           Telling{ 125, 0.0021464157464983523 }, Telling{ 0, -0.00013402583811974306 } })
    {
        EXPECT_NEAR (lowPassTaps[(size_t)tap], value, 1e-17) << "tap " << tap;
        EXPECT_NEAR (lowPassTaps[(size_t)(500 - tap)], value, 1e-17) << "tap " << 500 - tap;
    }

    // The sinc's first zeros fall on taps 10 and 490 and leave only rounding.
    EXPECT_NEAR (lowPassTaps[10], 1.3e-19, 0.1e-19);
}

TEST (HalfBandTaps, PolyphaseArrangementsOfOneKaiserPrototype)
{
    for (int j = 0; j < halfBandTapCount; ++j)
    {
        const int m = j - 24;
        const auto reference = (double)(sinc (pi * m / 2.0L) * kaiser (m, 24, 7.856158L));
        const bool odd = j % 2 != 0;
        const double interpolated =
            odd ? interpolatorTaps[(size_t)(24 + j / 2)] : interpolatorTaps[(size_t)(j / 2)];
        const double decimated =
            odd ? decimatorTaps[(size_t)(j / 2)] : decimatorTaps[(size_t)(24 + j / 2)];

        if (odd)
        {
            ASSERT_NEAR (interpolated, reference, 2e-16) << "j = " << j;
            const int k = j < 24 ? j / 2 : 23 - j / 2;
            ASSERT_NEAR (interpolated, halfBandOddTaps[k], 2e-16) << "j = " << j;
        }
        else
        {
            // Even taps are exact: one centre tap of 1, zeros elsewhere.
            ASSERT_EQ (interpolated, m == 0 ? 1.0 : 0.0) << "j = " << j;
        }
        ASSERT_EQ (decimated, interpolated / 2.0) << "j = " << j;
    }

    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (interpolatorTaps[(size_t)(24 + i)], interpolatorTaps[(size_t)(47 - i)]);

    EXPECT_EQ (interpolatorTaps[12], 1.0);
    EXPECT_EQ (decimatorTaps[36], 0.5);
    EXPECT_NEAR (decimatorTaps[11], 0.31628804832562379, 1e-16);
    EXPECT_NEAR (decimatorTaps[12], 0.31628804832562379, 1e-16);

    double oddSum = 0.0;
    for (int i = 24; i < 48; ++i)
        oddSum += interpolatorTaps[(size_t)i];
    EXPECT_NEAR (oddSum, 0.9999590548998198, 1e-15);
}

TEST (SmoothingKernel, GaussianOverElevenBins)
{
    for (int i = 0; i < smoothingKernelSize; ++i)
    {
        const double d = i - 5;
        ASSERT_EQ (smoothingKernel[(size_t)i], mpfrRounded (mpfr_exp, -0.32 * (d * d)) / 3.133)
            << "i = " << i;
    }

    // The printed values of entries 1 and 9 are 9 units in the last place
    // away from their own formula; the formula holds.
    constexpr double printed[6] = { 0.0001070739316637446, 0.0019074442690730727,
                                    0.017917255931737541,  0.088744749586081736,
                                    0.23177434952878739,   0.31918289179699966 };
    double sum = 0.0;
    for (int i = 0; i < smoothingKernelSize; ++i)
    {
        const long double d = i - 5;
        const auto reference = (double)(std::exp (-0.32L * d * d) / 3.133L);
        EXPECT_LE (ulpsBetween (smoothingKernel[(size_t)i], reference), 2.0) << "i = " << i;
        EXPECT_LE (ulpsBetween (smoothingKernel[(size_t)i], printed[i < 6 ? i : 10 - i]), 10.0)
            << "i = " << i;
        EXPECT_EQ (smoothingKernel[(size_t)i], smoothingKernel[(size_t)(10 - i)]);
        sum += smoothingKernel[(size_t)i];
    }
    EXPECT_NEAR (sum, 1.0000846382916866, 1e-15);
}
