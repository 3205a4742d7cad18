#pragma once

// The spectral upmix model: one step turns a 1024-sample frame of stereo input
// into 1024 samples of six outputs. It is a plain object with a status text,
// a constant parameter record and one fixed-size state block; it uses no
// framework type, allocates nothing and computes in double precision.

#include "UpmixIsa.h"

#include <cstddef>
#include <cstdint>

constexpr int modelFrameLength = 1024;
constexpr int numModelOutputs = 6;    // slot order: FL, FR, C, LFE, SL, SR
constexpr int numSpectralOutputs = 5; // FL, FR, C, SL, SR
constexpr int hopLength = 2048;       // one frame at twice the host rate
constexpr int analysisLength = 16384;
constexpr int historyLength = analysisLength - hopLength; // 14336
constexpr int lowPassHistoryLength = 500;
constexpr int bandDelayLength = 250;
constexpr int halfBandHistoryLength = 23;

// The inverse transform reads only bins 0..8192 of a masked spectrum, and the
// 11-bin smoothing of those bins reaches five bins further. Per-bin values
// are therefore needed for bins 0..8197 only.
constexpr int numMaskedBins = analysisLength / 2 + 1;        // 8193
constexpr int smoothingReach = 5;                            // half the kernel
constexpr int numRatioBins = numMaskedBins + smoothingReach; // 8198

// Per-bin loops run over whole vectors of the widest instruction set (8
// doubles), so the per-bin buffers hold a few bins more than the masks need.
// The extra values are computed like the others and never reach an output.
constexpr int widestLanes = 8;
constexpr int numPaddedBins = (numRatioBins + widestLanes - 1) / widestLanes * widestLanes; // 8200

// Buffers that the vector loops sweep start on a cache line, so that whole
// vectors never straddle two lines.
constexpr std::size_t vectorAlignment = 64;

// Each row of ratios starts with this many values before bin 0, of which the
// last five are the zeros that the smoothing reads below bin 0; bin 0 itself
// starts a cache line.
constexpr int ratioRowLead = widestLanes;

struct UpmixModelParams
{
    double lfeGain;
    double frontLeftGain;
    double frontRightGain;
    double commonShare;
    double frontCommonShare;
};

// The one parameter record that every model is bound to.
extern const UpmixModelParams upmixModelParams;

// Everything the model keeps between steps plus its working storage. Zero
// when created. Fields marked "kept" carry information from one step to the
// next; the others are scratch whose content at the start of a step does not
// matter. The five position ints stay last: initialize() clears everything in
// front of them.
struct UpmixModelState
{
    // Per-bin values of the current analysis frame, for bins 0..8199.
    struct BinValues
    {
        alignas (vectorAlignment) double frontLeftLevel[numPaddedBins];  // HL = G + XL
        alignas (vectorAlignment) double frontRightLevel[numPaddedBins]; // HR = XR + G
        alignas (vectorAlignment) double sumMagnitude[numPaddedBins];    // A = |L + R|
        alignas (vectorAlignment) double frontLeftScale[numPaddedBins];  // 1 / (HL + 1e-6)
        alignas (vectorAlignment) double frontRightScale[numPaddedBins]; // 1 / (HR + 1e-6)
        alignas (vectorAlignment) double sumScale[numPaddedBins];        // 1 / (A + 1e-6)

        // The five ratios QL, QR, QC, QSL, QSR from index ratioRowLead on,
        // each between zeros so that the smoothing can run past either end
        // without a bounds test. The smoothing overwrites each row from its
        // start with the output's mask, bins 0..8199 (those above 8192 are
        // not used): the ratios it still has to read lie further on.
        alignas (vectorAlignment) double ratios[numSpectralOutputs]
                                               [ratioRowLead + numPaddedBins + ratioRowLead];

        double* mask (int output) { return ratios[output]; }
        const double* mask (int output) const { return ratios[output]; }
    };

    // Linear copies of filter inputs with their histories in front, oldest
    // first, so that the filters run over contiguous memory.
    struct FilterInputs
    {
        double lowPass[lowPassHistoryLength + modelFrameLength];
        // The low-pass input and output rearranged so that each vector lane
        // runs through its own stretch of the frame.
        alignas (vectorAlignment) double lowPassByLane[lowPassHistoryLength * widestLanes +
                                                       modelFrameLength];
        alignas (vectorAlignment) double lowBandByLane[modelFrameLength];
        double interpolator[halfBandHistoryLength + modelFrameLength];
        double interpolatorOddPhase[modelFrameLength];
        double decimatorEven[halfBandHistoryLength + modelFrameLength];
        double decimatorOdd[halfBandHistoryLength + modelFrameLength];
        double decimatorOddSums[modelFrameLength + 1];
    };

    // Complex buffers hold interleaved real and imaginary parts.
    alignas (vectorAlignment) double spectrumLeft[2 * analysisLength];
    alignas (vectorAlignment) double spectrumRight[2 * analysisLength];
    alignas (vectorAlignment) double outputSpectrum[2 * analysisLength];
    alignas (vectorAlignment) double newBlockLeft[hopLength];
    alignas (vectorAlignment) double newBlockRight[hopLength];
    // Each spectral output's new hop: FL, FR, C, SL, SR.
    alignas (vectorAlignment) double synthesisHops[numSpectralOutputs][hopLength];
    // The time-domain side of every transform in turn: each channel's
    // assembled, windowed analysis frame, then each output's inverse
    // transform.
    alignas (vectorAlignment) double transformFrame[analysisLength];
    alignas (vectorAlignment) double decimatedOutputs[numModelOutputs][modelFrameLength];
    double lowBand[2][modelFrameLength];
    double lowPassHistory[2][lowPassHistoryLength];               // kept: newest first
    double delayHistory[2][bandDelayLength];                      // kept: oldest first
    double highBandInterpolatorHistory[2][halfBandHistoryLength]; // kept: newest first
    double analysisHistoryLeft[historyLength];                    // kept: circular
    double analysisHistoryRight[historyLength];                   // kept: circular
    alignas (vectorAlignment) double overlapStates[numSpectralOutputs]
                                                  [historyLength];       // kept: FL, FR, C, SL, SR
    alignas (vectorAlignment) double lfeFifo[historyLength];             // kept: oldest first
    double decimatorAccumulators[numModelOutputs];                       // kept: odd-phase sums
    double decimatorHistory[numModelOutputs][2 * halfBandHistoryLength]; // kept: odd, even phase
    double lfeInterpolatorHistory[2][halfBandHistoryLength];             // kept: newest first
    double highBand[2][modelFrameLength];
    double frameInput[2][modelFrameLength];
    alignas (vectorAlignment) double gainStageOutputs[numModelOutputs][hopLength];
    alignas (vectorAlignment) double lfeBlocks[2][hopLength]; // low bands at twice the rate
    BinValues binValues;
    FilterInputs filterInputs;
    std::int32_t historyWriteLeft;          // kept: 0, 2048, ..., 12288
    std::int32_t historyWriteRight;         // kept
    std::int32_t decimatorPhase;            // kept: 1 between steps (an even sample is next)
    std::int32_t decimatorCoefficientIndex; // kept: 24 between steps
    // kept: 23 + the place, in both phases' histories, of the sample that the
    // phase's next input replaces; it moves down one place per output sample.
    std::int32_t decimatorBufferIndex;
};

// The frames through which a caller hands data in and out of a step.
struct UpmixModelFrames
{
    double inputLeft[modelFrameLength];
    double inputRight[modelFrameLength];
    double outputs[numModelOutputs][modelFrameLength]; // slot order
};

struct UpmixModel
{
    const char* errorStatus = nullptr;
    UpmixModelState* state = nullptr;
    const UpmixModelParams* params = nullptr;
    // The instruction set the step's hot loops run on; every choice gives the
    // same bits (but for NaN payloads, see UpmixIsa.h). Set it before
    // initialize(), outside the audio callback.
    UpmixIsa isa = UpmixIsa::sse2;

    // Clears every history, filter state and carry; the five position ints
    // at the end of the state keep their values.
    void initialize();

    // Stores the decimator's start position.
    void start();

    // Runs one frame. Every pointer designates 1024 doubles.
    void step (const double* inLeft, const double* inRight, double* outFrontLeft,
               double* outFrontRight, double* outCentre, double* outLfe, double* outSurroundLeft,
               double* outSurroundRight);
};
