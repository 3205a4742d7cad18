// The processor's float output over a varied input, bit for bit, against a
// recorded digest: the same whichever CPU runs it and whichever path the
// upmix takes there. The suite also runs it on emulated CPUs.

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The processor's six output channels over renderInput(), FNV-1a over the
// bits of every sample, block by block and channel by channel. When a change
// to the output is intended, run the test with OVELLE_PRINT_GOLDEN_DIGEST=1
// set: it prints the new value to paste here. After a change to the input,
// check that the render still sees a last-place change in the transforms:
// raise one entry of cosineTable (UpmixFft.cpp) by one unit in the last
// place, rebuild, and the test must fail. Try a few entries spread over the
// table: it should see nearly all. It misses most of those within 2e-3 of
// zero (around 4096 and 12288), whose last place is too small to move any
// output, and a rare other one.
constexpr std::uint64_t renderDigest = 0x4cec82f7612f4d6aull;

constexpr double renderRate = 44100.0;
constexpr int renderBlock = 480;
constexpr int renderBlocks = 272; // 130560 samples: on until the last burst's output has died away

constexpr int noiseEnd = 24000;
constexpr int squaresEnd = 96000;
constexpr int burstSpacing = 12000;
constexpr int loudLength = 2400;
constexpr int halvingLength = 64;
constexpr int lastHalving = 100;

// 1 while a burst is loud, then halving every halvingLength samples down to
// 2^-100, then 0. Powers of two are exact on every CPU, and no sample that
// the burst makes is subnormal.
float burstEnvelope (int sinceStart)
{
    if (sinceStart < loudLength)
        return 1.0f;
    const int halvings = (sinceStart - loudLength) / halvingLength + 1;
    return halvings <= lastHalving ? std::ldexp (1.0f, -halvings) : 0.0f;
}

// Noise, square waves of two periods over a slow triangle, then a noise burst
// alike in both channels and one in antiphase, each decaying into silence;
// made of integer arithmetic, basic float arithmetic and powers of two only,
// so the input is the same on every CPU. The square waves' front-left output
// is small where the channels nearly cancel. The bursts reach much more: with
// channels alike or opposite, the masks are nearly the same in every bin, so
// the bursts barely smear into the quiet around them, and there the output is
// hardly more than the transforms' rounding, which a last-place change in
// almost any of their coefficients alters. (Bursts of unrelated noise in the
// two channels smear far, and their quiet outputs hide such a change.)
std::pair<float, float> renderInput (int n, std::uint32_t& random)
{
    const auto next = [&random]
    {
        random = random * 1664525u + 1013904223u;
        return (float)(random >> 8) * 0x1p-23f - 1.0f;
    };
    if (n < noiseEnd)
    {
        const float left = next();
        return { left, next() };
    }
    if (n < squaresEnd)
    {
        const float left = (n / 50) % 2 != 0 ? 0.9f : -0.9f;
        const float triangle = (float)std::abs (n % 8000 - 4000) / 4000.0f - 0.5f;
        const float right = ((n / 77) % 2 != 0 ? 0.5f : -0.5f) + 0.6f * triangle;
        return { left, right };
    }
    const int burst = (n - squaresEnd) / burstSpacing;
    if (burst > 1)
        return { 0.0f, 0.0f };
    const float left = next() * burstEnvelope ((n - squaresEnd) % burstSpacing);
    return { left, burst == 0 ? left : -left };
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
