#include "UpmixTables.h"

#include "UpmixRoundedMath.h"

#include <cmath>

namespace
{
double besselI0 (double x)
{
    // I0 (x) = sum over k of ((x / 2)^k / k!)^2. Every term is positive, so the
    // series is summed until a term no longer changes the total. Only IEEE
    // basic operations (square roots included) build the Kaiser windows, so
    // they come out the same on every CPU.
    const double quarterSquare = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 500; ++k)
    {
        term *= quarterSquare / ((double)k * (double)k);
        const double next = sum + term;
        if (next == sum)
            break;
        sum = next;
    }
    return sum;
}

double kaiserWindow (double offset, double halfLength, double beta)
{
    const double ratio = offset / halfLength;
    return besselI0 (beta * std::sqrt (1.0 - ratio * ratio)) / besselI0 (beta);
}

constexpr int lowPassCentre = (lowPassTapCount - 1) / 2; // 250
constexpr int halfBandCentre = halfBandTapCount / 2;     // 24
constexpr int halfBandPhaseLength = halfBandTapCount / 2;

std::array<double, analysisWindowSize> makeAnalysisWindow()
{
    // Built from the first half and mirrored, so the window is exactly
    // symmetric: w[n] == w[16384 - n]. The cosines are the FFT's table
    // entries (the same angles, correctly rounded) and the rest is two exact
    // operations and one rounded subtraction. Near the ends that subtraction
    // cancels, so the window is accurate to the last place of 0.5 there, not
    // of its own small values.
    std::array<double, analysisWindowSize> window{};
    const double step = 2.0 * M_PI / analysisWindowSize;
    for (int n = 0; n <= analysisWindowSize / 2; ++n)
    {
        const double value = 0.5 - 0.5 * correctlyRoundedCos (step * n);
        window[(size_t)n] = value;
        if (n > 0)
            window[(size_t)(analysisWindowSize - n)] = value;
    }
    return window;
}

std::array<double, lowPassTapCount> makeLowPassTaps()
{
    // Windowed sinc with its first zeros at +-240 taps (cut-off at 1/480 of
    // the sample rate) under a Kaiser window of beta 0.5, scaled to unity
    // gain at DC.
    std::array<double, lowPassTapCount> taps{};
    double sum = 0.0;
    for (int n = 0; n < lowPassTapCount; ++n)
    {
        const int m = n - lowPassCentre;
        double sinc = 1.0;
        if (m != 0)
        {
            const double x = M_PI * (m / 240.0);
            sinc = correctlyRoundedSin (x) / x;
        }
        taps[(size_t)n] = sinc * kaiserWindow (m, lowPassCentre, 0.5);
        sum += taps[(size_t)n];
    }
    for (auto& tap : taps)
        tap /= sum;
    return taps;
}

std::array<double, halfBandTapCount> halfBandPrototype()
{
    // Windowed sinc with zeros at every second tap (a half-band filter) under
    // a Kaiser window of beta 7.856158. The even offsets other than the centre
    // are the sinc's zeros and are stored as exact zeros; the odd ones have
    // sin (pi m / 2) = +-1 exactly.
    constexpr double beta = 7.856158;
    std::array<double, halfBandTapCount> prototype{};
    for (int j = 0; j < halfBandTapCount; ++j)
    {
        const int m = j - halfBandCentre;
        if (m == 0)
            prototype[(size_t)j] = 1.0;
        else if (m % 2 != 0)
        {
            const double sign = ((m - 1) / 2) % 2 == 0 ? 1.0 : -1.0;
            const double sinc = sign / (M_PI * m / 2.0);
            prototype[(size_t)j] = sinc * kaiserWindow (m, halfBandCentre, beta);
        }
    }
    return prototype;
}

std::array<double, halfBandTapCount> makeInterpolatorTaps()
{
    const auto prototype = halfBandPrototype();
    std::array<double, halfBandTapCount> taps{};
    for (int i = 0; i < halfBandPhaseLength; ++i)
    {
        taps[(size_t)i] = prototype[(size_t)(2 * i)];
        taps[(size_t)(halfBandPhaseLength + i)] = prototype[(size_t)(2 * i + 1)];
    }
    return taps;
}

std::array<double, halfBandTapCount> makeDecimatorTaps()
{
    const auto prototype = halfBandPrototype();
    std::array<double, halfBandTapCount> taps{};
    for (int i = 0; i < halfBandPhaseLength; ++i)
    {
        taps[(size_t)i] = prototype[(size_t)(2 * i + 1)] / 2.0;
        taps[(size_t)(halfBandPhaseLength + i)] = prototype[(size_t)(2 * i)] / 2.0;
    }
    return taps;
}

std::array<double, smoothingKernelSize> makeSmoothingKernel()
{
    // A Gaussian over 11 bins. The divisor is deliberately 3.133 rather than
    // the exact sum of the exponentials, so the kernel sums to slightly more
    // than 1.
    std::array<double, smoothingKernelSize> kernel{};
    for (int i = 0; i < smoothingKernelSize; ++i)
    {
        const double d = i - 5;
        kernel[(size_t)i] = correctlyRoundedExp (-0.32 * (d * d)) / 3.133;
    }
    return kernel;
}
} // namespace

const std::array<double, analysisWindowSize> analysisWindow = makeAnalysisWindow();
const std::array<double, lowPassTapCount> lowPassTaps = makeLowPassTaps();
const std::array<double, halfBandTapCount> interpolatorTaps = makeInterpolatorTaps();
const std::array<double, halfBandTapCount> decimatorTaps = makeDecimatorTaps();
const std::array<double, smoothingKernelSize> smoothingKernel = makeSmoothingKernel();
