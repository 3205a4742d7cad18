#pragma once

// The upmix model's hot loops, compiled once per instruction set (see
// UpmixModelKernels.cpp) and reached through a table chosen by the model's
// UpmixIsa. Every table computes the same operations in the same order, so
// all of them give the same bits.

#include "UpmixIsa.h"
#include "UpmixModel.h"

struct UpmixKernels
{
    // Copies the input frames, splits each channel into a low band and its
    // complement and raises the high bands to twice the rate.
    void (*splitBands) (UpmixModelState& state, const double* inLeft, const double* inRight);

    // The analysis frame, windowed: the history from the write position on,
    // then its start, then the new block, each sample times the window.
    void (*windowAnalysisFrame) (const double* history, int writePosition, const double* newBlock,
                                 double* frame);

    // Levels, scales and ratios of bins 0 .. numPaddedBins - 1.
    void (*computeBinValues) (UpmixModelState& state, const UpmixModelParams& params);

    // Smoothed, clamped masks from the ratios.
    void (*smoothMasks) (UpmixModelState& state);

    // masked[b] = mask[b] * level[b] * 0.707 * source[b] * scale[b] for
    // complex bins 0 .. numPaddedBins - 1, where source[b] is
    // source[b] + addedSource[b] when addedSource is given.
    void (*maskSpectrum) (const double* mask, const double* level, const double* scale,
                          const double* source, const double* addedSource, double* masked);

    // Adds the carry to the inverse transform's output: the first hop goes to
    // hop, the rest becomes the new carry, in place.
    void (*overlapAdd) (const double* transformed, double* carry, double* hop);

    // Scales the hops and the LFE queue's oldest hop into gainStageOutputs.
    void (*applyGains) (UpmixModelState& state, const UpmixModelParams& params);

    // Returns the six gain-stage outputs to the host rate.
    void (*decimateOutputs) (UpmixModelState& state);

    // Raises the low bands to twice the rate and appends their sum to the LFE
    // queue.
    void (*advanceLfeQueue) (UpmixModelState& state);
};

namespace isa_sse2
{
extern const UpmixKernels upmixKernels;
}
namespace isa_avx2
{
extern const UpmixKernels upmixKernels;
}
namespace isa_avx512
{
extern const UpmixKernels upmixKernels;
}

inline const UpmixKernels& upmixKernelsFor (UpmixIsa isa) noexcept
{
    switch (isa)
    {
        case UpmixIsa::avx2:
            return isa_avx2::upmixKernels;
        case UpmixIsa::avx512:
            return isa_avx512::upmixKernels;
        case UpmixIsa::sse2:
            break;
    }
    return isa_sse2::upmixKernels;
}
