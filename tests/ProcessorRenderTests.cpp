// The processor's float output over a varied input, bit for bit, against a
// recorded digest: the same whichever CPU runs it and whichever path the
// upmix takes there. The suite also runs it on emulated CPUs.

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The processor's six output channels over renderInput(), FNV-1a over the
// bits of every sample, block by block and channel by channel. When a change
// to the output is intended, run the test with OVELLE_PRINT_GOLDEN_DIGEST=1
// set: it prints the new value to paste here.
constexpr std::uint64_t renderDigest = 0x968d5d6f61ef0286ull;

constexpr double renderRate = 44100.0;
constexpr int renderBlock = 480;
constexpr int renderBlocks = 200; // 96000 samples, 11 beyond the latency

// Noise, then square waves of two periods over a slow triangle, made of
// integer and basic float arithmetic only, so the input is the same on every
// CPU. The square waves' front-left output is small where the channels nearly
// cancel, and there a last-place difference in the model's tables reaches
// the floats.
std::pair<float, float> renderInput (int n, std::uint32_t& random)
{
    if (n < 24000)
    {
        const auto next = [&random]
        {
            random = random * 1664525u + 1013904223u;
            return (float)(random >> 8) * 0x1p-23f - 1.0f;
        };
        const float left = next();
        return { left, next() };
    }
    const float left = (n / 50) % 2 != 0 ? 0.9f : -0.9f;
    const float triangle = (float)std::abs (n % 8000 - 4000) / 4000.0f - 0.5f;
    const float right = ((n / 77) % 2 != 0 ? 0.5f : -0.5f) + 0.6f * triangle;
    return { left, right };
}

std::uint64_t addToDigest (std::uint64_t hash, const float* samples, int count)
{
    for (int k = 0; k < count; ++k)
    {
        unsigned char bytes[sizeof (float)];
        std::memcpy (bytes, samples + k, sizeof (float));
        for (const unsigned char b : bytes)
            hash = (hash ^ b) * 0x100000001b3ull;
    }
    return hash;
}
} // namespace

TEST (ProcessorRender, FloatOutputMatchesTheRecordedDigest)
{
    PreparedProcessor host (renderRate, renderBlock);
    setParameter (host.processor, "C Gain", -6.0f);
    setParameter (host.processor, "Ls Gain", 3.5f);

    juce::AudioBuffer<float> buffer (6, renderBlock);
    std::uint32_t random = 20261213u;
    std::uint64_t digest = 0xcbf29ce484222325ull;
    for (int block = 0; block < renderBlocks; ++block)
    {
        buffer.clear();
        for (int k = 0; k < renderBlock; ++k)
        {
            const auto [left, right] = renderInput (block * renderBlock + k, random);
            buffer.setSample (0, k, left);
            buffer.setSample (1, k, right);
        }
        host.process (buffer);
        for (int channel = 0; channel < 6; ++channel)
            digest = addToDigest (digest, buffer.getReadPointer (channel), renderBlock);
    }

    if (std::getenv ("OVELLE_PRINT_GOLDEN_DIGEST") != nullptr)
        std::printf ("render digest: 0x%016" PRIx64 "ull\n", digest);
    EXPECT_EQ (digest, renderDigest) << std::hex << "digest 0x" << digest;
}
