#include "UpmixModel.h"

#include "UpmixFft.h"
#include "UpmixModelStages.h"
#include "UpmixTables.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <type_traits>

const UpmixModelParams upmixModelParams{
    0.707, // lfeGain
    1.6,   // frontLeftGain
    1.6,   // frontRightGain
    0.5,   // commonShare
    0.707, // frontCommonShare
};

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

int positiveModulo (int value, int modulus)
{
    const int remainder = value % modulus;
    return remainder < 0 ? remainder + modulus : remainder;
}

// y[i] = sum over j of taps[j] * x[i - j], accumulated in increasing j, for
// i = 0 .. count - 1, where x[i] is input[numTaps - 1 + i]: the input holds
// numTaps - 1 older samples in front of the first new one. Eight outputs are
// computed side by side, two to a vector register; every lane still forms
// its own sum with a separate multiply and add per tap, in tap order, so the
// result equals the plain loop's bit for bit.
template <int numTaps, int count>
void convolve (const double* taps, const double* input, double* output)
{
    constexpr int block = 8;
    constexpr int blockedCount = count / block * block;
    const double* newest = input + numTaps - 1;

    for (int start = 0; start < blockedCount; start += block)
    {
        __m128d sums[block / 2] = { _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(),
                                    _mm_setzero_pd() };
        for (int j = 0; j < numTaps; ++j)
        {
            const __m128d tap = _mm_set1_pd (taps[j]);
            const double* x = newest + start - j;
            for (int pair = 0; pair < block / 2; ++pair)
                sums[pair] = _mm_add_pd (sums[pair], _mm_mul_pd (tap, _mm_loadu_pd (x + 2 * pair)));
        }
        for (int pair = 0; pair < block / 2; ++pair)
            _mm_storeu_pd (output + start + 2 * pair, sums[pair]);
    }

    for (int i = blockedCount; i < count; ++i)
    {
        double sum = 0.0;
        for (int j = 0; j < numTaps; ++j)
            sum += taps[j] * newest[i - j];
        output[i] = sum;
    }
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
    convolve<lowPassTapCount, modelFrameLength> (lowPassTaps.data(), linear,
                                                 state.lowBand[channel]);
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

// One channel's analysis frame: the history oldest first, then the new block,
// windowed; the new block then replaces the history's oldest hop.
void analyseChannel (UpmixModelState& state, double* history, std::int32_t& writePosition,
                     const double* newBlock, double* spectrum, UpmixIsa isa)
{
    // Between steps the position is always a hop boundary below 14336;
    // reducing it to one keeps the copies in bounds whatever the int holds.
    const int w = positiveModulo (writePosition, historyLength) / hopLength * hopLength;
    const int tail = historyLength - w;
    double* frame = state.analysisFrame;

    std::memcpy (frame, history + w, sizeof (double) * (size_t)tail);
    std::memcpy (frame + tail, history, sizeof (double) * (size_t)w);
    std::memcpy (frame + historyLength, newBlock, sizeof (double) * hopLength);
    std::memcpy (history + w, newBlock, sizeof (double) * hopLength);

    const int next = w + hopLength;
    writePosition = next >= historyLength ? next - historyLength : next;

    for (int n = 0; n < analysisLength; ++n)
        frame[n] = frame[n] * analysisWindow[(size_t)n];

    forwardRealTransform (frame, spectrum, isa);
}

// Two bins side by side, one in each lane of an SSE2 register. Every lane
// does exactly the arithmetic of the scalar expression it is written as.
struct Lanes
{
    __m128d v;

    static Lanes of (double value) { return { _mm_set1_pd (value) }; }
};

inline Lanes operator+ (Lanes a, Lanes b)
{
    return { _mm_add_pd (a.v, b.v) };
}
inline Lanes operator- (Lanes a, Lanes b)
{
    return { _mm_sub_pd (a.v, b.v) };
}
inline Lanes operator* (Lanes a, Lanes b)
{
    return { _mm_mul_pd (a.v, b.v) };
}
inline Lanes operator/ (Lanes a, Lanes b)
{
    return { _mm_div_pd (a.v, b.v) };
}
inline Lanes abs (Lanes a)
{
    return { _mm_andnot_pd (_mm_set1_pd (-0.0), a.v) };
}
inline Lanes sqrt (Lanes a)
{
    return { _mm_sqrt_pd (a.v) };
}
// Per lane: condition ? ifTrue : ifFalse, the condition being a comparison
// mask.
inline Lanes select (__m128d condition, Lanes ifTrue, Lanes ifFalse)
{
    return { _mm_or_pd (_mm_and_pd (condition, ifTrue.v), _mm_andnot_pd (condition, ifFalse.v)) };
}

// The same value as hypotSafe, without branches: both of its formulas are
// evaluated and the right one is kept per lane. A NaN gives NaN, as there.
inline Lanes magnitude (Lanes re, Lanes im)
{
    const Lanes p = abs (re);
    const Lanes q = abs (im);
    const __m128d qLarger = _mm_cmpgt_pd (q.v, p.v);
    const Lanes larger = select (qLarger, q, p);
    const Lanes smaller = select (qLarger, p, q);
    const Lanes ratio = smaller / larger;
    const Lanes general = larger * sqrt (ratio * ratio + Lanes::of (1.0));
    return select (_mm_cmpeq_pd (p.v, q.v), p * Lanes::of (1.4142135623730951), general);
}

// The real and imaginary parts of bins b and b + 1 of a complex buffer.
inline void loadBins (const double* spectrum, int b, Lanes& re, Lanes& im)
{
    const __m128d first = _mm_loadu_pd (spectrum + 2 * b);
    const __m128d second = _mm_loadu_pd (spectrum + 2 * b + 2);
    re = { _mm_unpacklo_pd (first, second) };
    im = { _mm_unpackhi_pd (first, second) };
}

inline void storeBins (double* spectrum, int b, Lanes re, Lanes im)
{
    _mm_storeu_pd (spectrum + 2 * b, _mm_unpacklo_pd (re.v, im.v));
    _mm_storeu_pd (spectrum + 2 * b + 2, _mm_unpackhi_pd (re.v, im.v));
}

inline void store (double* destination, int b, Lanes value)
{
    _mm_storeu_pd (destination + b, value.v);
}

// Clamps into [1e-4, 8]; a NaN stays NaN.
inline double clampMask (double value)
{
    if (value > maskCeiling)
        return maskCeiling;
    if (value < maskFloor)
        return maskFloor;
    return value;
}

// Row of overlapRemainders that stages each output's new carry.
int stagingRow (SpectralOutput output)
{
    constexpr int rows[numSpectralOutputs] = { 2, 4, 0, 1, 3 }; // staged as C, SL, FL, SR, FR
    return rows[output];
}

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
    for (int m = 0; m < modelFrameLength; ++m)
        output[m] = oddSums[m] + centreTap * even[m];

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
} // namespace

namespace UpmixModelStages
{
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

void analyseChannels (UpmixModelState& state, UpmixIsa isa)
{
    analyseChannel (state, state.analysisHistoryLeft, state.historyWriteLeft, state.newBlockLeft,
                    state.spectrumLeft, isa);
    analyseChannel (state, state.analysisHistoryRight, state.historyWriteRight, state.newBlockRight,
                    state.spectrumRight, isa);
}

void computeBinValues (UpmixModelState& state, const UpmixModelParams& params)
{
    auto& bins = state.binValues;
    const double* left = state.spectrumLeft;
    const double* right = state.spectrumRight;
    double* sum = state.spectrumSum;
    double* ratios[numSpectralOutputs];
    for (int output = 0; output < numSpectralOutputs; ++output)
        ratios[output] = bins.ratios[output] + smoothingReach;

    const Lanes commonShare = Lanes::of (params.commonShare);
    const Lanes frontCommonShare = Lanes::of (params.frontCommonShare);
    const Lanes floor = Lanes::of (denominatorFloor);
    const Lanes one = Lanes::of (1.0);

    static_assert (numRatioBins % 2 == 0);
    for (int b = 0; b < numRatioBins; b += 2)
    {
        Lanes lRe, lIm, rRe, rIm;
        loadBins (left, b, lRe, lIm);
        loadBins (right, b, rRe, rIm);
        const Lanes sRe = lRe + rRe, sIm = lIm + rIm;
        storeBins (sum, b, sRe, sIm);

        // A and B: magnitudes of the sum and the difference; E: how much of
        // the signal is common to both sides.
        const Lanes a = magnitude (sRe, sIm);
        const Lanes d = magnitude (lRe - rRe, lIm - rIm);
        const Lanes e = abs (a - d);
        const Lanes f = e * commonShare;
        const Lanes g = e * frontCommonShare;

        // Each side's magnitude less its share of the common part.
        const Lanes xl = magnitude (lRe, lIm) - f;
        const Lanes xr = magnitude (rRe, rIm) - f;
        const Lanes hl = g + xl;
        const Lanes hr = xr + g;

        store (ratios[frontLeft], b, abs (hl - abs (xl - g)) / (hl + floor));
        store (ratios[frontRight], b, abs (hr - abs (xr - g)) / (hr + floor));
        store (ratios[centre], b, e / (a + floor));
        store (ratios[surroundLeft], b, abs (xl) / (a + floor));
        store (ratios[surroundRight], b, abs (xr) / (a + floor));

        store (bins.frontLeftLevel, b, hl);
        store (bins.frontRightLevel, b, hr);
        store (bins.sumMagnitude, b, a);
        store (bins.frontLeftScale, b, one / (hl + floor));
        store (bins.frontRightScale, b, one / (hr + floor));
        store (bins.sumScale, b, one / (a + floor));
    }
}

void smoothMasks (UpmixModelState& state)
{
    auto& bins = state.binValues;
    for (int output = 0; output < numSpectralOutputs; ++output)
    {
        // Below bin 0 the ratios count as zero.
        double* ratios = bins.ratios[output];
        for (int i = 0; i < smoothingReach; ++i)
            ratios[i] = 0.0;

        // Mask b is the full convolution's value b + 5, that is the kernel
        // centred on bin b.
        double* mask = bins.masks[output];
        convolve<smoothingKernelSize, numMaskedBins> (smoothingKernel.data(), ratios, mask);
        for (int b = 0; b < numMaskedBins; ++b)
            mask[b] = clampMask (mask[b]);
    }
}

void maskSpectrum (UpmixModelState& state, SpectralOutput output)
{
    const auto& bins = state.binValues;
    const double* level = bins.sumMagnitude;
    const double* scale = bins.sumScale;
    const double* source = state.spectrumSum;

    switch (output)
    {
        case frontLeft:
            level = bins.frontLeftLevel;
            scale = bins.frontLeftScale;
            source = state.spectrumLeft;
            break;
        case frontRight:
            level = bins.frontRightLevel;
            scale = bins.frontRightScale;
            source = state.spectrumRight;
            break;
        case centre:
            break;
        case surroundLeft:
            source = state.spectrumLeft;
            break;
        case surroundRight:
            source = state.spectrumRight;
            break;
    }

    const double* mask = bins.masks[output];
    double* masked = state.outputSpectrum;
    for (int b = 0; b < numMaskedBins; ++b)
    {
        const double gain = mask[b] * level[b] * synthesisGain;
        masked[2 * b] = gain * source[2 * b] * scale[b];
        masked[2 * b + 1] = gain * source[2 * b + 1] * scale[b];
    }
}

void synthesiseHop (UpmixModelState& state, SpectralOutput output, UpmixIsa isa)
{
    auto& group = state.synthesisGroups[output];
    inverseRealTransform (state.outputSpectrum, group.inverseOutput, isa);

    const double* t = group.inverseOutput;
    const double* carry = state.overlapStates[output];
    double* nextCarry = state.overlapRemainders[stagingRow (output)];

    for (int n = 0; n < hopLength; ++n)
        group.hop[n] = t[n] + carry[n];
    for (int n = hopLength; n < historyLength; ++n)
        nextCarry[n - hopLength] = t[n] + carry[n];
    for (int n = historyLength; n < analysisLength; ++n)
        nextCarry[n - hopLength] = t[n];
}

void synthesiseOutputs (UpmixModelState& state, UpmixIsa isa)
{
    for (const auto output : { frontLeft, frontRight, centre, surroundLeft, surroundRight })
    {
        maskSpectrum (state, output);
        synthesiseHop (state, output, isa);
    }
}

void applyGains (UpmixModelState& state, const UpmixModelParams& params)
{
    const auto& groups = state.synthesisGroups;
    auto& out = state.gainStageOutputs;

    for (int n = 0; n < hopLength; ++n)
    {
        out[0][n] =
            groups[frontLeft].hop[n] * overlapAddScale / overlapAddDivisor * params.frontLeftGain;
        out[1][n] =
            groups[frontRight].hop[n] * overlapAddScale / overlapAddDivisor * params.frontRightGain;
        out[2][n] = groups[centre].hop[n] * overlapAddScale / overlapAddDivisor;
        out[3][n] = state.lfeFifo[n] * params.lfeGain;
        out[4][n] = groups[surroundLeft].hop[n] * overlapAddScale / overlapAddDivisor;
        out[5][n] = groups[surroundRight].hop[n] * overlapAddScale / overlapAddDivisor;
    }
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
    for (int n = 0; n < hopLength; ++n)
        state.lfeFifo[tail + n] = state.lfeBlocks[0][n] + state.lfeBlocks[1][n];
}

void finishStep (UpmixModelState& state, double* const outputs[numModelOutputs])
{
    for (int slot = 0; slot < numModelOutputs; ++slot)
        std::memcpy (outputs[slot], state.decimatedOutputs[slot],
                     sizeof (double) * modelFrameLength);

    for (const auto output : { frontLeft, frontRight, centre, surroundLeft, surroundRight })
        std::memcpy (state.overlapStates[output], state.overlapRemainders[stagingRow (output)],
                     sizeof (double) * historyLength);
}
} // namespace UpmixModelStages

void UpmixModel::initialize()
{
    static_assert (std::is_standard_layout_v<UpmixModelState>);
    std::memset (static_cast<void*> (state), 0, offsetof (UpmixModelState, historyWriteLeft));
}

void UpmixModel::start()
{
    state->decimatorPhase = 1;
    state->decimatorCoefficientIndex = halfBandPhaseTaps;
    state->decimatorBufferIndex = halfBandHistoryLength;
}

void UpmixModel::step (const double* inLeft, const double* inRight, double* outFrontLeft,
                       double* outFrontRight, double* outCentre, double* outLfe,
                       double* outSurroundLeft, double* outSurroundRight)
{
    auto& s = *state;
    const auto& p = *params;
    double* const outputs[numModelOutputs] = { outFrontLeft, outFrontRight,   outCentre,
                                               outLfe,       outSurroundLeft, outSurroundRight };

    splitBands (s, inLeft, inRight);
    analyseChannels (s, isa);
    computeBinValues (s, p);
    smoothMasks (s);
    synthesiseOutputs (s, isa);
    applyGains (s, p); // reads the LFE queue's oldest hop before it moves on
    decimateOutputs (s);
    advanceLfeQueue (s);
    finishStep (s, outputs);
}
