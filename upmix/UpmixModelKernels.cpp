// The upmix model's hot loops. This file is compiled once per instruction set,
// each time into its own namespace (OVELLE_ISA_NAMESPACE), and Lanes is as
// wide as that instruction set allows. Vectors only ever hold independent
// values side by side (outputs of a filter, bins of a spectrum): each value is
// still formed by the same operations in the same order as the plain scalar
// expression, so every path gives the same bits.

#include "UpmixModelKernels.h"
#include "UpmixLanes.h"
#include "UpmixModelStages.h"
#include "UpmixTables.h"

#include <cstddef>
#include <cstring>

namespace OVELLE_ISA_NAMESPACE
{
namespace
{
using namespace UpmixModelStages;

constexpr int halfBandPhaseTaps = halfBandTapCount / 2; // 24
constexpr int interpolatorCentreTap = 12;               // the even phase's only tap
constexpr int decimatorCentreTap = 12;                  // the even phase's only tap

// Denominators of the ratios and scales are raised by this much so that a
// silent bin gives 0 rather than a division by zero.
constexpr double denominatorFloor = 1e-6;
constexpr double maskFloor = 1e-4;
constexpr double maskCeiling = 8.0;
constexpr double synthesisGain = 0.707;

// Eight periodic Hann windows at a hop of an eighth add up to 4; this
// restores unity gain. The divisor is deliberately a hair below 8192.
constexpr double overlapAddScale = 2048.0;
constexpr double overlapAddDivisor = 8191.99999999999;

// Independent accumulators per filter block: enough to hide the latency of
// the adds, few enough to stay in registers.
constexpr int filterBlockVectors = 8;

int positiveModulo (int value, int modulus)
{
    const int remainder = value % modulus;
    return remainder < 0 ? remainder + modulus : remainder;
}

struct Unchanged
{
    Lanes operator() (Lanes value) const { return value; }
};

// Outputs newest[0 .. vectors * width - 1] of the filter: each lane forms its
// own sum, a separate multiply and add per tap, in tap order.
// Always inlined: as a call, each block would reload its constants and clear
// the upper vector halves on the way.
template <int numTaps, int vectors, typename Finish>
[[gnu::always_inline]] inline void filterBlock (const double* taps, const double* newest,
                                                double* output, Finish finish)
{
    Lanes sums[vectors];
    for (auto& sum : sums)
        sum = Lanes::of (0.0);

    for (int j = 0; j < numTaps; ++j)
    {
        const Lanes tap = Lanes::of (taps[j]);
        const double* x = newest - j;
        for (int v = 0; v < vectors; ++v)
            sums[v] = sums[v] + scaled (Lanes::load (x + v * Lanes::width), tap);
    }

    for (int v = 0; v < vectors; ++v)
        finish (sums[v]).store (output + v * Lanes::width);
}

// y[i] = sum over j of taps[j] * x[i - j], accumulated in increasing j, for
// i = 0 .. count - 1, where x[i] is input[numTaps - 1 + i]: the input holds
// numTaps - 1 older samples in front of the first new one. finish is applied
// to each result before it is stored.
template <int numTaps, int count, typename Finish = Unchanged>
void convolve (const double* taps, const double* input, double* output, Finish finish = {})
{
    static_assert (count % Lanes::width == 0);
    constexpr int block = filterBlockVectors * Lanes::width;
    const double* newest = input + numTaps - 1;

    int start = 0;
    for (; start + block <= count; start += block)
        filterBlock<numTaps, filterBlockVectors> (taps, newest + start, output + start, finish);
    for (; start < count; start += Lanes::width)
        filterBlock<numTaps, 1> (taps, newest + start, output + start, finish);
}

// Outputs first .. first + block - 1 of every lane of convolveByLane. Output
// first + v needs row first + v + numTaps - 1 - j for tap j: from one tap to
// the next every block member moves on to its neighbour's row, and one new
// row comes in.
template <int numTaps, int block>
[[gnu::always_inline]] inline void slideBlock (const double* taps, const double* byLane, int first,
                                               double* outputByLane)
{
    constexpr int width = Lanes::width;
    const double* top = byLane + (first + numTaps - 1) * width;
    Lanes window[block];
    Lanes sums[block];
    for (int v = 0; v < block; ++v)
    {
        window[v] = Lanes::load (top + v * width);
        sums[v] = Lanes::of (0.0);
    }

    const auto accumulate = [&] (double tapValue)
    {
        const Lanes tap = Lanes::of (tapValue);
        for (int v = 0; v < block; ++v)
            sums[v] = sums[v] + scaled (window[v], tap);
    };
    accumulate (taps[0]);
    // Unrolled by a multiple of the block size, the sliding needs no
    // register moves.
#pragma GCC unroll 24
    for (int j = 1; j < numTaps; ++j)
    {
        for (int v = block - 1; v > 0; --v)
            window[v] = window[v - 1];
        window[0] = Lanes::load (top - j * width);
        accumulate (taps[j]);
    }

    for (int v = 0; v < block; ++v)
        sums[v].store (outputByLane + (first + v) * width);
}

// The same sums as convolve, for long filters: the output is cut into one
// stretch of count / width samples per lane, and all lanes advance through
// their stretches together. Rearranged so, each vector of inputs is loaded
// once and then serves a block of consecutive outputs tap after tap, sliding
// along in registers, instead of being loaded again for every tap.
// byLane and outputByLane are scratch of (numTaps - 1) * width + count and
// count doubles.
template <int numTaps, int count>
void convolveByLane (const double* taps, const double* input, double* output, double* byLane,
                     double* outputByLane)
{
    constexpr int width = Lanes::width;
    constexpr int stretch = count / width;
    constexpr int rows = numTaps - 1 + stretch;
    // A block holds twice its size in vector registers, plus the tap: 16
    // registers below AVX-512, 32 with it.
    constexpr int block = width == 8 ? 12 : 6;
    constexpr int blocked = stretch / block * block;
    static_assert (count % width == 0);

    // Row r holds, in lane l, the input r samples into lane l's stretch
    // (the history in front of it included).
    for (int lane = 0; lane < width; ++lane)
        for (int r = 0; r < rows; ++r)
            byLane[r * width + lane] = input[lane * stretch + r];

    for (int first = 0; first < blocked; first += block)
        slideBlock<numTaps, block> (taps, byLane, first, outputByLane);
    if constexpr (blocked < stretch)
        slideBlock<numTaps, stretch - blocked> (taps, byLane, blocked, outputByLane);

    for (int lane = 0; lane < width; ++lane)
        for (int i = 0; i < stretch; ++i)
            output[lane * stretch + i] = outputByLane[i * width + lane];
}

// Lays a history that is stored newest first out oldest first in front of
// the new samples.
void unrollNewestFirst (const double* history, int historySize, const double* samples, int count,
                        double* linear)
{
    for (int age = 1; age <= historySize; ++age)
        linear[historySize - age] = history[age - 1];
    std::memcpy (linear + historySize, samples, sizeof (double) * (size_t)count);
}

// The last historySize samples, newest first.
void keepNewestFirst (const double* samples, int count, double* history, int historySize)
{
    for (int age = 1; age <= historySize; ++age)
        history[age - 1] = samples[count - age];
}

void lowPass (UpmixModelState& state, int channel)
{
    auto& linear = state.filterInputs.lowPass;
    const double* x = state.frameInput[channel];
    unrollNewestFirst (state.lowPassHistory[channel], lowPassHistoryLength, x, modelFrameLength,
                       linear);
    // With two lanes and sixteen registers the rearranged filter has too
    // few registers to slide in and gains nothing over the direct one.
    if constexpr (Lanes::width == 2)
        convolve<lowPassTapCount, modelFrameLength> (lowPassTaps.data(), linear,
                                                     state.lowBand[channel]);
    else
        convolveByLane<lowPassTapCount, modelFrameLength> (
            lowPassTaps.data(), linear, state.lowBand[channel], state.filterInputs.lowPassByLane,
            state.filterInputs.lowBandByLane);
    keepNewestFirst (x, modelFrameLength, state.lowPassHistory[channel], lowPassHistoryLength);
}

// The input delayed by the low-pass filter's 250 samples, minus the low band.
void highPass (UpmixModelState& state, int channel)
{
    const double* x = state.frameInput[channel];
    const double* delayed = state.delayHistory[channel]; // x[-250 .. -1]
    const double* low = state.lowBand[channel];
    double* high = state.highBand[channel];

    for (int i = 0; i < bandDelayLength; ++i)
        high[i] = delayed[i] - low[i];
    for (int i = bandDelayLength; i < modelFrameLength; ++i)
        high[i] = x[i - bandDelayLength] - low[i];

    std::memcpy (state.delayHistory[channel], x + modelFrameLength - bandDelayLength,
                 sizeof (double) * bandDelayLength);
}

// Half-band interpolation of 1024 samples to 2048. The even phase has the
// single tap 1.0 and so copies the input 12 samples back; the odd phase
// interpolates the half-sample points.
void interpolateToDoubleRate (UpmixModelState& state, const double* input, double* history,
                              double* output)
{
    auto& scratch = state.filterInputs;
    unrollNewestFirst (history, halfBandHistoryLength, input, modelFrameLength,
                       scratch.interpolator);
    convolve<halfBandPhaseTaps, modelFrameLength> (interpolatorTaps.data() + halfBandPhaseTaps,
                                                   scratch.interpolator,
                                                   scratch.interpolatorOddPhase);

    const double* delayed = scratch.interpolator + halfBandHistoryLength - interpolatorCentreTap;
    for (int n = 0; n < modelFrameLength; ++n)
    {
        output[2 * n] = delayed[n];
        output[2 * n + 1] = scratch.interpolatorOddPhase[n];
    }
    keepNewestFirst (input, modelFrameLength, history, halfBandHistoryLength);
}

// sqrt (re^2 + im^2) without intermediate overflow: the larger part times
// sqrt (r^2 + 1), r the ratio of the smaller part to the larger, and the
// larger part times sqrt (2) when both are equal. Both formulas are evaluated
// and the right one is kept per lane. A NaN gives NaN.
inline Lanes magnitude (Lanes re, Lanes im)
{
    const Lanes p = abs (re);
    const Lanes q = abs (im);
    const auto qLarger = isGreater (q, p);
    const Lanes larger = select (qLarger, q, p);
    const Lanes smaller = select (qLarger, p, q);
    const Lanes ratio = smaller / larger;
    const Lanes general = larger * sqrt (ratio * ratio + Lanes::of (1.0));
    return select (isEqual (p, q), scaled (p, Lanes::of (1.4142135623730951)), general);
}

// Clamps into [1e-4, 8]; a NaN stays NaN.
struct ClampMask
{
    Lanes operator() (Lanes value) const
    {
        const Lanes ceiling = Lanes::of (maskCeiling);
        const Lanes floor = Lanes::of (maskFloor);
        const Lanes limited = select (isGreater (value, ceiling), ceiling, value);
        return select (isLess (limited, floor), floor, limited);
    }
};

void decimateSlot (UpmixModelState& state, int slot, int oldestPosition)
{
    // decimatorHistory holds the odd phase at 0..22 and the even phase at
    // 23..45. In both halves the sample that the phase's next input replaces
    // sits at oldestPosition; the others grow older from oldestPosition + 1
    // (the newest) upwards, circularly.
    auto& scratch = state.filterInputs;
    double* oddHistory = state.decimatorHistory[slot];
    double* evenHistory = oddHistory + halfBandHistoryLength;

    for (int age = 1; age <= halfBandHistoryLength; ++age)
    {
        const int position = (oldestPosition + age) % halfBandHistoryLength;
        scratch.decimatorEven[halfBandHistoryLength - age] = evenHistory[position];
        scratch.decimatorOdd[halfBandHistoryLength - age] = oddHistory[position];
    }

    const double* input = state.gainStageOutputs[slot];
    for (int m = 0; m < modelFrameLength; ++m)
    {
        scratch.decimatorEven[halfBandHistoryLength + m] = input[2 * m];
        scratch.decimatorOdd[halfBandHistoryLength + m] = input[2 * m + 1];
    }

    // Output m takes the odd samples before its even sample. The sum for the
    // first output was formed at the end of the previous step; the one for
    // the first output of the next step is formed now and carried.
    double* oddSums = scratch.decimatorOddSums;
    oddSums[0] = state.decimatorAccumulators[slot];
    convolve<halfBandPhaseTaps, modelFrameLength> (decimatorTaps.data(), scratch.decimatorOdd,
                                                   oddSums + 1);
    state.decimatorAccumulators[slot] = oddSums[modelFrameLength];

    // Of the even taps only the centre one is non-zero.
    const double centreTap = decimatorTaps[(size_t)(halfBandPhaseTaps + decimatorCentreTap)];
    const double* even = scratch.decimatorEven + halfBandHistoryLength - decimatorCentreTap;
    double* output = state.decimatedOutputs[slot];
    const Lanes centreTapLanes = Lanes::of (centreTap);
    for (int m = 0; m < modelFrameLength; m += Lanes::width)
        (Lanes::load (oddSums + m) + scaled (Lanes::load (even + m), centreTapLanes))
            .store (output + m);

    // The position moves down one place per output.
    const int nextOldest =
        positiveModulo (oldestPosition - modelFrameLength, halfBandHistoryLength);
    for (int age = 1; age <= halfBandHistoryLength; ++age)
    {
        const int position = (nextOldest + age) % halfBandHistoryLength;
        evenHistory[position] =
            scratch.decimatorEven[halfBandHistoryLength + modelFrameLength - age];
        oddHistory[position] = scratch.decimatorOdd[halfBandHistoryLength + modelFrameLength - age];
    }
}

void splitBands (UpmixModelState& state, const double* inLeft, const double* inRight)
{
    std::memcpy (state.frameInput[0], inLeft, sizeof (double) * modelFrameLength);
    std::memcpy (state.frameInput[1], inRight, sizeof (double) * modelFrameLength);

    for (int channel = 0; channel < 2; ++channel)
    {
        lowPass (state, channel);
        highPass (state, channel);
    }

    interpolateToDoubleRate (state, state.highBand[0], state.highBandInterpolatorHistory[0],
                             state.newBlockLeft);
    interpolateToDoubleRate (state, state.highBand[1], state.highBandInterpolatorHistory[1],
                             state.newBlockRight);
}

// frame[first + n] = source[n] * window[first + n] for n < count.
void windowPart (const double* source, int first, int count, double* frame)
{
    for (int n = 0; n < count; n += Lanes::width)
        scaled (Lanes::load (source + n), Lanes::load (analysisWindow.data() + first + n))
            .store (frame + first + n);
}

void windowAnalysisFrame (const double* history, int writePosition, const double* newBlock,
                          double* frame)
{
    static_assert (hopLength % Lanes::width == 0);
    const int tail = historyLength - writePosition;
    windowPart (history + writePosition, 0, tail, frame);
    windowPart (history, tail, writePosition, frame);
    windowPart (newBlock, historyLength, hopLength, frame);
}

void computeBinValues (UpmixModelState& state, const UpmixModelParams& params)
{
    auto& bins = state.binValues;
    const double* left = state.spectrumLeft;
    const double* right = state.spectrumRight;
    double* ratios[numSpectralOutputs];
    for (int output = 0; output < numSpectralOutputs; ++output)
        ratios[output] = bins.ratios[output] + ratioRowLead;

    const Lanes commonShare = Lanes::of (params.commonShare);
    const Lanes frontCommonShare = Lanes::of (params.frontCommonShare);
    const Lanes floor = Lanes::of (denominatorFloor);
    const Lanes one = Lanes::of (1.0);

    static_assert (numPaddedBins % Lanes::width == 0);
    for (int b = 0; b < numPaddedBins; b += Lanes::width)
    {
        Lanes lRe, lIm, rRe, rIm;
        loadComplex (left + 2 * b, lRe, lIm);
        loadComplex (right + 2 * b, rRe, rIm);
        const Lanes sRe = lRe + rRe, sIm = lIm + rIm;

        // A and B: magnitudes of the sum and the difference; E: how much of
        // the signal is common to both sides.
        const Lanes a = magnitude (sRe, sIm);
        const Lanes d = magnitude (lRe - rRe, lIm - rIm);
        const Lanes e = abs (a - d);
        const Lanes f = scaled (e, commonShare);
        const Lanes g = scaled (e, frontCommonShare);

        // Each side's magnitude less its share of the common part.
        const Lanes xl = magnitude (lRe, lIm) - f;
        const Lanes xr = magnitude (rRe, rIm) - f;
        const Lanes hl = g + xl;
        const Lanes hr = xr + g;

        (abs (hl - abs (xl - g)) / (hl + floor)).store (ratios[0] + b);
        (abs (hr - abs (xr - g)) / (hr + floor)).store (ratios[1] + b);
        (e / (a + floor)).store (ratios[2] + b);
        (abs (xl) / (a + floor)).store (ratios[3] + b);
        (abs (xr) / (a + floor)).store (ratios[4] + b);

        hl.store (bins.frontLeftLevel + b);
        hr.store (bins.frontRightLevel + b);
        a.store (bins.sumMagnitude + b);
        (one / (hl + floor)).store (bins.frontLeftScale + b);
        (one / (hr + floor)).store (bins.frontRightScale + b);
        (one / (a + floor)).store (bins.sumScale + b);
    }
}

#if defined(__AVX512F__)
// The smoothing for eight lanes, where every vector of the kernel's window
// is cut from the aligned vectors before, at and after the output's bins
// instead of being loaded across two cache lines. Same sums, same order.
// ratios points at bin 0 of a row; mask b goes to ratios[b - ratioRowLead]:
// the ratios that later outputs read are still ahead of it.
template <int distance = smoothingReach>
[[gnu::always_inline]] inline Lanes smoothingWindow (Lanes before, Lanes at, Lanes after)
{
    // The ratios `distance` bins above the output's bins (below, if negative).
    if constexpr (distance > 0)
        return shifted<distance> (at, after);
    else if constexpr (distance < 0)
        return shifted<Lanes::width + distance> (before, at);
    else
        return at;
}

template <int j = 0>
[[gnu::always_inline]] inline Lanes smoothBins (const double* kernel, Lanes sum, Lanes before,
                                                Lanes at, Lanes after)
{
    if constexpr (j == smoothingKernelSize)
        return sum;
    else
        return smoothBins<j + 1> (
            kernel,
            sum + scaled (smoothingWindow<smoothingReach - j> (before, at, after),
                          Lanes::of (kernel[j])),
            before, at, after);
}

void smoothRow (const double* kernel, double* ratios)
{
    static_assert (smoothingReach < Lanes::width && ratioRowLead == Lanes::width);
    Lanes before = Lanes::load (ratios - Lanes::width);
    Lanes at = Lanes::load (ratios);
    for (int b = 0; b < numPaddedBins; b += Lanes::width)
    {
        const Lanes after = Lanes::load (ratios + b + Lanes::width);
        ClampMask{}(smoothBins (kernel, Lanes::of (0.0), before, at, after))
            .store (ratios + b - ratioRowLead);
        before = at;
        at = after;
    }
}
#endif

void smoothMasks (UpmixModelState& state)
{
    auto& bins = state.binValues;
    for (int output = 0; output < numSpectralOutputs; ++output)
    {
        // Outside the computed bins the ratios count as zero.
        double* ratios = bins.ratios[output] + ratioRowLead;
        for (int i = 1; i <= smoothingReach; ++i)
        {
            ratios[-i] = 0.0;
            ratios[numPaddedBins - 1 + i] = 0.0;
        }

        // Mask b is the full convolution's value b + 5, that is the kernel
        // centred on bin b: its input starts five bins below bin 0.
#if defined(__AVX512F__)
        smoothRow (smoothingKernel.data(), ratios);
#else
        convolve<smoothingKernelSize, numPaddedBins> (
            smoothingKernel.data(), ratios - smoothingReach, bins.mask (output), ClampMask{});
#endif
    }
}

template <bool sumOfTwo>
void maskBins (const double* mask, const double* level, const double* scale, const double* source,
               const double* addedSource, double* masked)
{
    const Lanes factor = Lanes::of (synthesisGain);
    for (int b = 0; b < numPaddedBins; b += Lanes::width)
    {
        const Lanes gain = scaled (Lanes::load (mask + b) * Lanes::load (level + b), factor);
        const Lanes binScale = Lanes::load (scale + b);
        Lanes re, im;
        loadComplex (source + 2 * b, re, im);
        if constexpr (sumOfTwo)
        {
            Lanes addedRe, addedIm;
            loadComplex (addedSource + 2 * b, addedRe, addedIm);
            re = re + addedRe;
            im = im + addedIm;
        }
        storeComplex (masked + 2 * b, gain * re * binScale, gain * im * binScale);
    }
}

void maskSpectrum (const double* mask, const double* level, const double* scale,
                   const double* source, const double* addedSource, double* masked)
{
    if (addedSource != nullptr)
        maskBins<true> (mask, level, scale, source, addedSource, masked);
    else
        maskBins<false> (mask, level, scale, source, nullptr, masked);
}

// In place: value n of the carry is read before value n - 2048 is written.
void overlapAdd (const double* transformed, double* carry, double* hop)
{
    static_assert (hopLength % Lanes::width == 0 && historyLength % Lanes::width == 0);
    for (int n = 0; n < hopLength; n += Lanes::width)
        (Lanes::load (transformed + n) + Lanes::load (carry + n)).store (hop + n);
    for (int n = hopLength; n < historyLength; n += Lanes::width)
        (Lanes::load (transformed + n) + Lanes::load (carry + n)).store (carry + n - hopLength);
    for (int n = historyLength; n < analysisLength; n += Lanes::width)
        Lanes::load (transformed + n).store (carry + n - hopLength);
}

// out[n] = hop[n] * 2048 / 8191.99999999999, then times the output's gain
// when it has one.
void scaleHop (const double* hop, double* out, const double* gain)
{
    const Lanes scale = Lanes::of (overlapAddScale);
    const Lanes divisor = Lanes::of (overlapAddDivisor);
    for (int n = 0; n < hopLength; n += Lanes::width)
    {
        const Lanes restored = scaled (Lanes::load (hop + n), scale) / divisor;
        (gain != nullptr ? scaled (restored, Lanes::of (*gain)) : restored).store (out + n);
    }
}

void applyGains (UpmixModelState& state, const UpmixModelParams& params)
{
    const auto& hops = state.synthesisHops;
    auto& out = state.gainStageOutputs; // slot order

    scaleHop (hops[frontLeft], out[0], &params.frontLeftGain);
    scaleHop (hops[frontRight], out[1], &params.frontRightGain);
    scaleHop (hops[centre], out[2], nullptr);
    scaleHop (hops[surroundLeft], out[4], nullptr);
    scaleHop (hops[surroundRight], out[5], nullptr);

    const Lanes lfeGain = Lanes::of (params.lfeGain);
    for (int n = 0; n < hopLength; n += Lanes::width)
        scaled (Lanes::load (state.lfeFifo + n), lfeGain).store (out[3] + n);
}

void decimateOutputs (UpmixModelState& state)
{
    // Every step brings an even number of samples, so each step begins on an
    // even sample: phase 1, coefficient 24.
    const int oldestPosition = positiveModulo (state.decimatorBufferIndex, halfBandHistoryLength);
    for (int slot = 0; slot < numModelOutputs; ++slot)
        decimateSlot (state, slot, oldestPosition);

    state.decimatorPhase = 1;
    state.decimatorCoefficientIndex = halfBandPhaseTaps;
    state.decimatorBufferIndex =
        halfBandHistoryLength +
        positiveModulo (oldestPosition - modelFrameLength, halfBandHistoryLength);
}

void advanceLfeQueue (UpmixModelState& state)
{
    interpolateToDoubleRate (state, state.lowBand[0], state.lfeInterpolatorHistory[0],
                             state.lfeBlocks[0]);
    interpolateToDoubleRate (state, state.lowBand[1], state.lfeInterpolatorHistory[1],
                             state.lfeBlocks[1]);

    constexpr int tail = historyLength - hopLength;
    std::memmove (state.lfeFifo, state.lfeFifo + hopLength, sizeof (double) * tail);
    for (int n = 0; n < hopLength; n += Lanes::width)
        (Lanes::load (state.lfeBlocks[0] + n) + Lanes::load (state.lfeBlocks[1] + n))
            .store (state.lfeFifo + tail + n);
}
} // namespace

extern const UpmixKernels upmixKernels;
const UpmixKernels upmixKernels{ splitBands,  windowAnalysisFrame, computeBinValues,
                                 smoothMasks, maskSpectrum,        overlapAdd,
                                 applyGains,  decimateOutputs,     advanceLfeQueue };
} // namespace OVELLE_ISA_NAMESPACE
