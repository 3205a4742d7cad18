#pragma once

// A fixed-size 16384-point real FFT built on an 8192-point complex radix-2
// transform. Complex buffers are interleaved doubles: real part, then
// imaginary part. Nothing here allocates, and no trigonometric function runs
// after the table has been built.

#include "UpmixIsa.h"

#include <array>

constexpr int realFftSize = 16384;
constexpr int complexFftSize = realFftSize / 2;
constexpr int cosineTableSize = 12288;

// cos (2 pi k / 16384) for k = 0 .. 12287: the correctly rounded cosine of
// the angle as computed in doubles, so the same on every CPU. Entry 4096 - k
// doubles as sin (2 pi k / 16384) and entry k + 4096 as -sin (2 pi k / 16384).
extern const std::array<double, cosineTableSize> cosineTable;

// In-place complex FFT of 8192 values. The input must be in bit-reversed
// order; the result comes out in natural order. Neither direction scales.
void fftRadix2 (double* data, const double* table, bool inverse);

// Turns the forward fftRadix2 result of a packed real sequence (positions
// 0..8191) into the full 16384-bin spectrum, upper half included.
void realFftSplit (double* data, const double* table);

// Reads bins 0..8192 of a spectrum and writes, in bit-reversed order, twice
// the 8192-point FFT of the packed real sequence, ready for an inverse
// fftRadix2.
void realIfftMerge (const double* spectrum, double* out, const double* table);

// sqrt (a^2 + b^2) without intermediate overflow.
double hypotSafe (double a, double b);

// Forward real transform: 16384 real samples into a 16384-bin spectrum
// (32768 doubles), unscaled. The buffers must not overlap. Every instruction
// set gives the same bits as the plain transform below (a NaN may come out
// as another NaN, as between two builds of the plain code).
void forwardRealTransform (const double* samples, double* spectrum, UpmixIsa isa);

// Inverse real transform of bins 0..8192 of a spectrum into 16384 real
// samples, scaled by 1/16384. Bins above 8192 and the imaginary parts of bins
// 0 and 8192 take no part. The buffers must not overlap. Every instruction
// set gives the same bits as the plain transform below (a NaN may come out
// as another NaN).
void inverseRealTransform (const double* spectrum, double* samples, UpmixIsa isa);

// The same two transforms in the plain order of the three steps above: the
// reference that the faster ones are held to.
void plainForwardRealTransform (const double* samples, double* spectrum);
void plainInverseRealTransform (const double* spectrum, double* samples);
