#pragma once

// Shared by the tests that hold every instruction-set path to the plain one.

#include "UpmixIsa.h"

#include <gtest/gtest.h>
#include <pmmintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

enum class NaNs
{
    mustMatch,   // every bit of every value
    anyPayload,  // a NaN equals a NaN of the same sign
    anyMatchAny, // any NaN equals any other
};

// Index of the first value whose bits differ, or -1. Which of two NaNs an
// operation returns depends on the order of its operands, and the compiler
// swaps those of commutative operations at will, so not even one build of the
// plain code fixes it. The model's stages outside the transforms write every
// such operation with its operands in a fixed order; the transforms do not,
// and each path's butterflies may pass on another of the NaNs they meet. So
// whole model steps match to the last bit for finite input, and with NaNs in
// the input every value matches but for the payloads of NaNs: where a NaN
// comes out, and its sign, are still held to match. The transforms alone, held to the
// plain transform with NaNs planted at random, may give a NaN of another sign
// or payload. Every other value, infinities and signed zeros included, must
// match bit for bit.
inline long firstBitDifference (const std::vector<double>& a, const std::vector<double>& b,
                                NaNs nans = NaNs::mustMatch)
{
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (double)) != 0 &&
            !(nans != NaNs::mustMatch && std::isnan (a[i]) && std::isnan (b[i]) &&
              (nans == NaNs::anyMatchAny || std::signbit (a[i]) == std::signbit (b[i]))))
            return (long)i;
    return -1;
}

// While it lives, subnormal results are flushed to zero and subnormal
// operands read as zero, as in the plug-in's audio callback.
struct FlushSubnormals
{
    const unsigned int saved = _mm_getcsr();
    FlushSubnormals() { _mm_setcsr (saved | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON); }
    ~FlushSubnormals() { _mm_setcsr (saved); }
    FlushSubnormals (const FlushSubnormals&) = delete;
    FlushSubnormals& operator= (const FlushSubnormals&) = delete;
};

// A test run once per instruction set; skipped where the CPU lacks it.
class EveryUpmixPath : public testing::TestWithParam<UpmixIsa>
{
protected:
    void SetUp() override
    {
        if (!cpuSupportsUpmixIsa (GetParam()))
            GTEST_SKIP() << upmixIsaName (GetParam()) << " is not available on this CPU";
    }
};

inline std::string upmixPathTestName (const testing::TestParamInfo<UpmixIsa>& path)
{
    return upmixIsaName (path.param);
}
