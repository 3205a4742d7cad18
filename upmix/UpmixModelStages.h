#pragma once

// The stages of one upmix model step, in the order UpmixModel::step runs
// them. Internal to the model: exposed only so that tests and benchmarks can
// reach a single stage. Each stage reads what the stages before it wrote into
// the state block, and runs its loops on the given instruction set.

#include "UpmixIsa.h"
#include "UpmixModel.h"

namespace UpmixModelStages
{
// Spectral outputs in the order they are synthesised.
enum SpectralOutput
{
    frontLeft,
    frontRight,
    centre,
    surroundLeft,
    surroundRight
};

// Copies the input frames, splits each channel into a low band and its exact
// complement, and raises the high bands to twice the rate (newBlockLeft,
// newBlockRight).
void splitBands (UpmixModelState& state, const double* inLeft, const double* inRight, UpmixIsa isa);

// Appends the new high-band blocks to the analysis histories and transforms
// the latest 16384 windowed samples of each channel (spectrumLeft,
// spectrumRight).
void analyseChannels (UpmixModelState& state, UpmixIsa isa);

// Derives the levels, the scales and the five mask ratios of every bin
// that the masks need.
void computeBinValues (UpmixModelState& state, const UpmixModelParams& params, UpmixIsa isa);

// Smooths each ratio across frequency and clamps it into a mask.
void smoothMasks (UpmixModelState& state, UpmixIsa isa);

// Writes bins 0..8192 of one output's masked spectrum into outputSpectrum.
void maskSpectrum (UpmixModelState& state, SpectralOutput output, UpmixIsa isa);

// Inverse-transforms outputSpectrum, adds the output's overlap carry and
// leaves the output's hop in synthesisHops and its new carry in overlapStates.
void synthesiseHop (UpmixModelState& state, SpectralOutput output, UpmixIsa isa);

// maskSpectrum and synthesiseHop for the five outputs in turn.
void synthesiseOutputs (UpmixModelState& state, UpmixIsa isa);

// Scales the hops (and the LFE queue's oldest hop) into gainStageOutputs.
void applyGains (UpmixModelState& state, const UpmixModelParams& params, UpmixIsa isa);

// Returns the six gain-stage outputs to the host rate (decimatedOutputs).
void decimateOutputs (UpmixModelState& state, UpmixIsa isa);

// Raises both low bands to twice the rate and appends their sum to the LFE
// queue, dropping its oldest hop.
void advanceLfeQueue (UpmixModelState& state, UpmixIsa isa);

// Writes the six output frames.
void finishStep (UpmixModelState& state, double* const outputs[numModelOutputs]);
} // namespace UpmixModelStages
