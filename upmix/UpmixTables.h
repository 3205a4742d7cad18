#pragma once

// Constant coefficient tables of the upmix model, shared by every model.

#include <array>

constexpr int analysisWindowSize = 16384;
constexpr int lowPassTapCount = 501;
constexpr int halfBandTapCount = 48;
constexpr int smoothingKernelSize = 11;

// Periodic Hann window over one analysis frame.
extern const std::array<double, analysisWindowSize> analysisWindow;

// Linear-phase low-pass splitting off the LFE band (cut-off 1/480 of the
// sample rate), symmetric about tap 250, taps summing to 1.
extern const std::array<double, lowPassTapCount> lowPassTaps;

// Polyphase arrangements of one 48-tap half-band prototype: even taps then
// odd taps for the interpolator, halved odd taps then halved even taps for the
// decimator.
extern const std::array<double, halfBandTapCount> interpolatorTaps;
extern const std::array<double, halfBandTapCount> decimatorTaps;

// Gaussian kernel that smooths the masks across frequency.
extern const std::array<double, smoothingKernelSize> smoothingKernel;
