#pragma once

// The instruction sets that the upmix model's hot loops are compiled for.
// Every path computes the same operations in the same order and gives the
// same bits; the wider ones only do more of them at once. (Should NaNs reach
// the model, which the engine prevents, the payloads of the NaNs that come
// out may differ between paths: the transforms may pass on another of two
// NaNs they meet.)

enum class UpmixIsa
{
    sse2,  // every x86-64 CPU
    avx2,  // 256-bit lanes
    avx512 // 512-bit lanes (AVX-512F)
};

constexpr UpmixIsa allUpmixIsas[] = { UpmixIsa::sse2, UpmixIsa::avx2, UpmixIsa::avx512 };

// "sse2", "avx2" or "avx512".
const char* upmixIsaName (UpmixIsa isa) noexcept;

// Whether this CPU (and its operating system) can run the path.
bool cpuSupportsUpmixIsa (UpmixIsa isa) noexcept;

// The widest path the CPU supports, or the one that the environment variable
// OVELLE_UPMIX_ISA names ("sse2", "avx2", "avx512") when the CPU supports it.
// Reads the environment and asks the CPU: call it when preparing, never from
// the audio callback.
UpmixIsa chooseUpmixIsa() noexcept;
