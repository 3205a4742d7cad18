#include "UpmixFft.h"

#include "UpmixFftKernels.h"
#include "UpmixRoundedMath.h"

#include <cmath>
#include <cstdint>
#include <emmintrin.h>

namespace
{
constexpr int quarterTurn = 4096; // table offset of a quarter period

std::array<double, cosineTableSize> makeCosineTable()
{
    // The cosine of each rounded angle, itself correctly rounded, so that the
    // table is the same whichever C library and CPU build it.
    std::array<double, cosineTableSize> table{};
    const double step = 2.0 * M_PI / realFftSize;
    for (int k = 0; k < cosineTableSize; ++k)
        table[(size_t)k] = correctlyRoundedCos (step * k);
    return table;
}

// Next index in bit-reversed counting over 13 bits: toggle bits from the top
// down until one turns from 0 to 1.
inline int reverseCarryIncrement (int index)
{
    int bit = complexFftSize >> 1;
    while ((index & bit) != 0)
    {
        index ^= bit;
        bit >>= 1;
    }
    return index | bit;
}

// Previous index in bit-reversed counting: toggle bits from the top down
// until one turns from 1 to 0.
inline int reverseBorrowDecrement (int index)
{
    int bit = complexFftSize >> 1;
    while ((index & bit) == 0)
    {
        index |= bit;
        bit >>= 1;
    }
    return index ^ bit;
}
} // namespace

const std::array<double, cosineTableSize> cosineTable = makeCosineTable();

namespace
{
// The kernels' tables, filled in place when the library loads (they are too
// large to build on a small stack and copy).
struct KernelTableStorage
{
    double twiddleCosines[complexFftSize], twiddleSines[complexFftSize];
    double leafTwiddles[2 * 8];
    std::uint16_t leafStart[complexFftSize / 8];
    double splitTwiddles[2 * quarterTurn];
    double mergeCosines[quarterTurn], mergeSines[quarterTurn];
    FftKernelTables tables{ twiddleCosines,     twiddleSines,  leafTwiddles, leafStart,
                            cosineTable.data(), splitTwiddles, mergeCosines, mergeSines };

    KernelTableStorage()
    {
        // Half-span h takes the twiddle of k from entries k e and k e + 4096,
        // e = 8192 / h, as the radix-2 stages read them.
        twiddleCosines[0] = twiddleSines[0] = 0.0; // unused
        for (int half = 1; half < complexFftSize; half *= 2)
            for (int k = 0; k < half; ++k)
            {
                const int index = k * (complexFftSize / half);
                twiddleCosines[half + k] = cosineTable[(size_t)index];
                twiddleSines[half + k] = cosineTable[(size_t)(index + quarterTurn)];
            }

        for (int i = 0; i < 8; ++i)
        {
            leafTwiddles[2 * i] = twiddleCosines[i];
            leafTwiddles[2 * i + 1] = twiddleSines[i];
        }

        for (int k = 0; k < quarterTurn; ++k)
        {
            splitTwiddles[2 * k] = cosineTable[(size_t)k];
            splitTwiddles[2 * k + 1] = cosineTable[(size_t)(quarterTurn - k)];
            mergeCosines[k] = splitTwiddles[2 * k];
            mergeSines[k] = splitTwiddles[2 * k + 1];
        }

        // br (8 L) for L = 0..1023 is L with its 10 bits reversed.
        int reversed = 0;
        for (int leaf = 0; leaf < complexFftSize / 8; ++leaf)
        {
            leafStart[leaf] = (std::uint16_t)reversed;
            if (leaf + 1 < complexFftSize / 8)
                reversed = reverseCarryIncrement (reversed * 8) / 8;
        }
    }
};

const KernelTableStorage kernelTables;
} // namespace

void fftRadix2 (double* data, const double* table, bool inverse)
{
    // Each complex value sits in one SSE2 register (real part in the low
    // lane). Every lane does exactly the scalar arithmetic of the butterfly;
    // the real part's "a - b" is done as "a + (-b)", which IEEE arithmetic
    // gives bit for bit.
    const __m128d negateReal = _mm_set_pd (0.0, -0.0);

    // Stage 1: butterflies of span 1, twiddle 1.
    for (int m = 0; m < complexFftSize / 2; ++m)
    {
        double* u = data + 4 * m;
        const __m128d a = _mm_loadu_pd (u);
        const __m128d b = _mm_loadu_pd (u + 2);
        _mm_storeu_pd (u, _mm_add_pd (a, b));
        _mm_storeu_pd (u + 2, _mm_sub_pd (a, b));
    }

    // Stages 2 to 13. The butterflies of a stage are independent of each
    // other, so they run group by group, walking each group's two halves
    // from start to end: the same arithmetic on every value as twiddle by
    // twiddle across all groups, but with contiguous memory access instead
    // of power-of-two strides that thrash the cache.
    const double sineSign = inverse ? -1.0 : 1.0;
    for (int half = 2; half < complexFftSize; half *= 2)
    {
        const int stride = complexFftSize / half;
        const int span = 2 * half;

        for (int group = 0; group < complexFftSize; group += span)
        {
            double* p = data + 2 * group;
            double* q = data + 2 * (group + half);

            // k = 0: the twiddle is exactly 1, so the lower element is added as is.
            const __m128d p0 = _mm_loadu_pd (p);
            const __m128d q0 = _mm_loadu_pd (q);
            _mm_storeu_pd (q, _mm_sub_pd (p0, q0));
            _mm_storeu_pd (p, _mm_add_pd (p0, q0));

            for (int k = 1; k < half; ++k)
            {
                const __m128d c = _mm_set1_pd (table[k * stride]);
                const __m128d s = _mm_set1_pd (sineSign * table[k * stride + quarterTurn]);

                double* pk = p + 2 * k;
                double* qk = q + 2 * k;
                const __m128d pv = _mm_loadu_pd (pk);
                const __m128d qv = _mm_loadu_pd (qk);
                const __m128d swapped = _mm_shuffle_pd (qv, qv, 1); // (q.im, q.re)

                // t = (q.re c - q.im s, q.im c + q.re s)
                const __m128d t = _mm_add_pd (_mm_mul_pd (qv, c),
                                              _mm_xor_pd (_mm_mul_pd (swapped, s), negateReal));
                _mm_storeu_pd (qk, _mm_sub_pd (pv, t));
                _mm_storeu_pd (pk, _mm_add_pd (pv, t));
            }
        }
    }
}

void realFftSplit (double* data, const double* table)
{
    // Bin 4096 and its mirror 12288 come straight from Z[4096].
    data[2 * 12288] = data[2 * 4096];
    data[2 * 12288 + 1] = data[2 * 4096 + 1];
    data[2 * 4096 + 1] = -data[2 * 4096 + 1];

    // DC and Nyquist are the sum and difference of the packed DC value.
    const double z0re = data[0], z0im = data[1];
    data[2 * 8192] = z0re - z0im;
    data[2 * 8192 + 1] = 0.0;
    data[0] = z0re + z0im;
    data[1] = 0.0;

    for (int k = 1; k < quarterTurn; ++k)
    {
        const int m = complexFftSize - k;
        const double c = table[k];
        const double s = table[quarterTurn - k];

        const double zkre = data[2 * k], zkim = data[2 * k + 1];
        const double zmre = data[2 * m], zmim = data[2 * m + 1];

        const double ere = (zkre + zmre) * 0.5;
        const double eim = (zkim - zmim) * 0.5;
        const double ore = (zkim + zmim) * 0.5;
        const double oim = (zmre - zkre) * 0.5;

        // T = O * e^(-2 pi i k / 16384)
        const double tre = ore * c + s * oim;
        const double tim = oim * c - ore * s;

        const double sumRe = ere + tre, sumIm = eim + tim;
        const double diffRe = ere - tre, diffIm = eim - tim;

        data[2 * k] = sumRe;
        data[2 * k + 1] = sumIm;
        data[2 * (realFftSize - k)] = sumRe;
        data[2 * (realFftSize - k) + 1] = -sumIm;
        data[2 * (complexFftSize + k)] = diffRe;
        data[2 * (complexFftSize + k) + 1] = diffIm;
        data[2 * m] = diffRe;
        data[2 * m + 1] = -diffIm;
    }
}

void realIfftMerge (const double* spectrum, double* out, const double* table)
{
    out[0] = spectrum[0] + spectrum[2 * 8192];
    out[1] = spectrum[0] - spectrum[2 * 8192];

    // Position 1 is the bit reversal of 4096.
    out[2] = 2.0 * spectrum[2 * 4096];
    out[3] = -2.0 * spectrum[2 * 4096 + 1];

    int kPosition = complexFftSize >> 1; // br (1)
    int mPosition = complexFftSize - 1;  // br (8191)

    for (int k = 1; k < quarterTurn; ++k)
    {
        const int m = complexFftSize - k;
        const double c = table[k];
        const double s = table[quarterTurn - k];

        const double sr = spectrum[2 * k] + spectrum[2 * m];
        const double dr = spectrum[2 * k] - spectrum[2 * m];
        const double si = spectrum[2 * k + 1] + spectrum[2 * m + 1];
        const double di = spectrum[2 * k + 1] - spectrum[2 * m + 1];
        const double g = c * dr - s * si;
        const double e = 0.0 - (c * si + s * dr);

        out[2 * kPosition] = e + sr;
        out[2 * kPosition + 1] = g + di;
        out[2 * mPosition] = sr - e;
        out[2 * mPosition + 1] = g - di;

        kPosition = reverseCarryIncrement (kPosition);
        mPosition = reverseBorrowDecrement (mPosition);
    }
}

double hypotSafe (double a, double b)
{
    const double p = std::fabs (a);
    const double q = std::fabs (b);

    if (q > p)
    {
        const double r = p / q;
        return q * std::sqrt (r * r + 1.0);
    }

    if (p > q)
    {
        const double r = q / p;
        return p * std::sqrt (r * r + 1.0);
    }

    if (std::isnan (q))
        return q;

    return p * 1.4142135623730951;
}

void forwardRealTransform (const double* samples, double* spectrum, UpmixIsa isa)
{
    switch (isa)
    {
        case UpmixIsa::sse2:
            isa_sse2::forwardRealTransform (samples, spectrum, kernelTables.tables);
            break;
        case UpmixIsa::avx2:
            isa_avx2::forwardRealTransform (samples, spectrum, kernelTables.tables);
            break;
        case UpmixIsa::avx512:
            isa_avx512::forwardRealTransform (samples, spectrum, kernelTables.tables);
            break;
    }
}

void inverseRealTransform (const double* spectrum, double* samples, UpmixIsa isa)
{
    switch (isa)
    {
        case UpmixIsa::sse2:
            isa_sse2::inverseRealTransform (spectrum, samples, kernelTables.tables);
            break;
        case UpmixIsa::avx2:
            isa_avx2::inverseRealTransform (spectrum, samples, kernelTables.tables);
            break;
        case UpmixIsa::avx512:
            isa_avx512::inverseRealTransform (spectrum, samples, kernelTables.tables);
            break;
    }
}

void plainForwardRealTransform (const double* samples, double* spectrum)
{
    // Pair n goes to position br (n). Bit reversal is its own inverse, so
    // position p receives pair br (p): filling the positions in order keeps
    // the writes sequential, which is faster than scattering them.
    int source = 0; // br (p)
    for (int p = 0; p < complexFftSize; ++p)
    {
        spectrum[2 * p] = samples[2 * source];
        spectrum[2 * p + 1] = samples[2 * source + 1];
        if (p + 1 < complexFftSize)
            source = reverseCarryIncrement (source);
    }

    fftRadix2 (spectrum, cosineTable.data(), false);
    realFftSplit (spectrum, cosineTable.data());
}

void plainInverseRealTransform (const double* spectrum, double* samples)
{
    realIfftMerge (spectrum, samples, cosineTable.data());
    fftRadix2 (samples, cosineTable.data(), true);

    constexpr double scale = 6.103515625e-05; // 2^-14
    for (int i = 0; i < realFftSize; ++i)
        samples[i] *= scale;
}
