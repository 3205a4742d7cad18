/*
 * Runs one model step as a fixed chain of stages over one state block. The chain splits bands,
 * windows and forward-transforms each channel, computes per-bin values and smoothed masks, and
 * masks, inverse-transforms and overlap-adds each spectral output. It then applies gains,
 * decimates, advances the LFE queue and copies out. Most stages forward to the kernel set for the
 * model's instruction set. The stages share the scratch buffers transformFrame and outputSpectrum,
 * so each must finish with them before the next stage overwrites them.
 */
#include "UpmixModel.h"

#include "UpmixFft.h"
#include "UpmixModelKernels.h"
#include "UpmixModelStages.h"
#include "UpmixTables.h"

#include <cstddef>
#include <cstring>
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

// C++ % keeps the dividend's sign: -3 % 14336 gives -3, and adding the modulus turns it into
// 14333, in 0..modulus-1 for a positive modulus.
int positiveModulo (int value, int modulus)
{
    const int remainder = value % modulus;
    return remainder < 0 ? remainder + modulus : remainder;
}

// One channel's analysis frame: the history oldest first, then the new block,
// windowed; the new block then replaces the history's oldest hop.
void analyseChannel (UpmixModelState& state, double* history, std::int32_t& writePosition,
                     const double* newBlock, double* spectrum, UpmixIsa isa)
{
    // Between steps the position is always a hop boundary below 14336;
    // reducing it to one keeps the copies in bounds whatever the int holds.
    const int w = positiveModulo (writePosition, historyLength) / hopLength * hopLength;
    double* frame = state.transformFrame;

    // The window reads the history from w on as its oldest samples, so it must run before the new
    // block overwrites the hop at w.
    upmixKernelsFor (isa).windowAnalysisFrame (history, w, newBlock, frame);
    std::memcpy (history + w, newBlock, sizeof (double) * hopLength);

    const int next = w + hopLength;
    // After 12288 + 2048 = 14336 the position returns to 0, so it cycles through the seven hop
    // boundaries.
    writePosition = next >= historyLength ? next - historyLength : next;

    // The frame lives in transformFrame, which the right channel's call reuses once the left
    // spectrum is out.
    forwardRealTransform (frame, spectrum, isa);
}
} // namespace

namespace UpmixModelStages
{
void splitBands (UpmixModelState& state, const double* inLeft, const double* inRight, UpmixIsa isa)
{
    upmixKernelsFor (isa).splitBands (state, inLeft, inRight);
}

void analyseChannels (UpmixModelState& state, UpmixIsa isa)
{
    analyseChannel (state, state.analysisHistoryLeft, state.historyWriteLeft, state.newBlockLeft,
                    state.spectrumLeft, isa);
    analyseChannel (state, state.analysisHistoryRight, state.historyWriteRight, state.newBlockRight,
                    state.spectrumRight, isa);
}

void computeBinValues (UpmixModelState& state, const UpmixModelParams& params, UpmixIsa isa)
{
    upmixKernelsFor (isa).computeBinValues (state, params);
}

void smoothMasks (UpmixModelState& state, UpmixIsa isa)
{
    upmixKernelsFor (isa).smoothMasks (state);
}

void maskSpectrum (UpmixModelState& state, SpectralOutput output, UpmixIsa isa)
{
    const auto& bins = state.binValues;
    const double* level = bins.sumMagnitude;
    const double* scale = bins.sumScale;
    // The centre's source, the sum spectrum, is formed as it is read.
    const double* source = state.spectrumLeft;
    const double* addedSource = nullptr;

    // By default the centre and surrounds use the sum magnitude and its scale. The fronts take
    // their own level and scale, and the right-side outputs read the right spectrum. Only the
    // centre adds a second source, the right spectrum, to the left.
    switch (output)
    {
        case frontLeft:
            level = bins.frontLeftLevel;
            scale = bins.frontLeftScale;
            break;
        case frontRight:
            level = bins.frontRightLevel;
            scale = bins.frontRightScale;
            source = state.spectrumRight;
            break;
        case centre:
            addedSource = state.spectrumRight;
            break;
        case surroundLeft:
            break;
        case surroundRight:
            source = state.spectrumRight;
            break;
    }

    // The masked spectrum goes to outputSpectrum, which synthesiseHop reads next.
    upmixKernelsFor (isa).maskSpectrum (bins.mask (output), level, scale, source, addedSource,
                                        state.outputSpectrum);
}

void synthesiseHop (UpmixModelState& state, SpectralOutput output, UpmixIsa isa)
{
    // No output reads another's carry, so each carry can move on in place.
    inverseRealTransform (state.outputSpectrum, state.transformFrame, isa);
    // Adds the inverse frame into the output's carry and writes its new hop.
    upmixKernelsFor (isa).overlapAdd (state.transformFrame, state.overlapStates[output],
                                      state.synthesisHops[output]);
}

void synthesiseOutputs (UpmixModelState& state, UpmixIsa isa)
{
    // Each output's masking and synthesis run back to back because all five share outputSpectrum
    // and transformFrame.
    for (const auto output : { frontLeft, frontRight, centre, surroundLeft, surroundRight })
    {
        maskSpectrum (state, output, isa);
        synthesiseHop (state, output, isa);
    }
}

void applyGains (UpmixModelState& state, const UpmixModelParams& params, UpmixIsa isa)
{
    upmixKernelsFor (isa).applyGains (state, params);
}

void decimateOutputs (UpmixModelState& state, UpmixIsa isa)
{
    upmixKernelsFor (isa).decimateOutputs (state);
}

void advanceLfeQueue (UpmixModelState& state, UpmixIsa isa)
{
    upmixKernelsFor (isa).advanceLfeQueue (state);
}

void finishStep (UpmixModelState& state, double* const outputs[numModelOutputs])
{
    // Output pointers follow the slot order FL, FR, C, LFE, SL, SR, matching decimatedOutputs.
    for (int slot = 0; slot < numModelOutputs; ++slot)
        std::memcpy (outputs[slot], state.decimatedOutputs[slot],
                     sizeof (double) * modelFrameLength);
}
} // namespace UpmixModelStages

void UpmixModel::initialize()
{
    static_assert (std::is_standard_layout_v<UpmixModelState>);
    // The memset clears every byte up to historyWriteLeft, which needs standard layout for
    // offsetof. The five position ints after it keep their values.
    std::memset (static_cast<void*> (state), 0, offsetof (UpmixModelState, historyWriteLeft));
}

void UpmixModel::start()
{
    // The between-steps values the state declares: an even sample next, coefficient index 24 (half
    // the taps), buffer index 23.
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

    // Each stage reads what the stages before it wrote, so this order must stay.
    splitBands (s, inLeft, inRight, isa);
    analyseChannels (s, isa);
    computeBinValues (s, p, isa);
    smoothMasks (s, isa);
    synthesiseOutputs (s, isa);
    applyGains (s, p, isa); // reads the LFE queue's oldest hop before it moves on
    decimateOutputs (s, isa);
    advanceLfeQueue (s, isa);
    // The caller's buffers are written only here, after every stage has run.
    finishStep (s, outputs);
}
