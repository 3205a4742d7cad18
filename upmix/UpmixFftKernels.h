#pragma once

// The real transforms of UpmixFft.h, compiled once per instruction set. They
// do every butterfly of the plain radix-2 code with the same inputs, the same
// twiddle and the same arithmetic, and so give the same bits; only the order
// in which independent butterflies run differs: several stages are fused per
// pass over blocks that stay in the L1 cache, and each operation works on as
// many complex values as a vector register holds.

#include <cstdint>

// Constant tables the kernels share, built once before any transform runs.
struct FftKernelTables
{
    // Per stage of half-span h (2, 4, ..., 4096), the twiddles of k = 0..h-1
    // at pairs h + k: (cos (pi k / h), -sin (pi k / h)) as the cosine table
    // holds them, so the plain code's values exactly.
    const double* twiddles;

    // The same twiddles apart: cosines and sines at h + k.
    const double* twiddleCosines;
    const double* twiddleSines;

    // The bit reversal of 8 L over 13 bits, for L = 0..1023.
    const std::uint16_t* leafStart;

    // The cosine table itself, for the real split and merge.
    const double* cosines;

    // (cos (2 pi k / 16384), sin (2 pi k / 16384)) of the split and merge
    // steps at pair k, k = 0..4095: cosine table entries k and 4096 - k.
    const double* splitTwiddles;

    // The same apart: cosines and sines at k.
    const double* mergeCosines;
    const double* mergeSines;
};

#define OVELLE_DECLARE_FFT_KERNELS(isaNamespace)                                                   \
    namespace isaNamespace                                                                         \
    {                                                                                              \
    void forwardRealTransform (const double* samples, double* spectrum,                            \
                               const FftKernelTables& tables);                                     \
    void inverseRealTransform (const double* spectrum, double* samples,                            \
                               const FftKernelTables& tables);                                     \
    }

OVELLE_DECLARE_FFT_KERNELS (isa_sse2)
OVELLE_DECLARE_FFT_KERNELS (isa_avx2)
OVELLE_DECLARE_FFT_KERNELS (isa_avx512)

#undef OVELLE_DECLARE_FFT_KERNELS
