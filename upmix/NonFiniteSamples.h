#pragma once

#include <cmath>
#include <cstddef>

// A NaN or infinity would poison every filter history and delay line it
// passes through until the next reset, so input samples that are not finite
// are silenced before anything reads them.
inline void replaceNonFinite (float* samples, std::size_t numSamples) noexcept
{
    for (std::size_t i = 0; i < numSamples; ++i)
        if (!std::isfinite (samples[i]))
            samples[i] = 0.0f;
}
