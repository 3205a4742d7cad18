// Compiled once per instruction set (see ovelle_add_isa_sources); the
// namespace tells the copies apart.

#include "UpmixFftKernels.h"

#include <immintrin.h>

namespace OVELLE_ISA_NAMESPACE
{
namespace
{
constexpr int complexSize = 8192; // points of the complex transform
constexpr int quarterTurn = 4096; // cosine table offset of a quarter period
constexpr int leafLength = 8;     // stages 1 to 3 run on 8 values at a time
constexpr int blockLength = 2048; // stages up to half-span 1024 run per block
constexpr int numLeaves = complexSize / leafLength;
constexpr int leafStride = complexSize / leafLength; // br (r) for r < 8 is r' * 1024

// Bit reversal of r over 3 bits.
constexpr int reverse3 (int r)
{
    return ((r & 1) << 2) | (r & 2) | ((r & 4) >> 2);
}

// The plain arithmetic on one register, whatever its values stand for; the
// layouts below add their own shuffles.
template <int registerBits>
struct VectorOps;

template <>
struct VectorOps<128>
{
    using T = __m128d;

    static T load (const double* p) { return _mm_loadu_pd (p); }
    static void store (double* p, T v) { _mm_storeu_pd (p, v); }
    static T add (T a, T b) { return _mm_add_pd (a, b); }
    static T sub (T a, T b) { return _mm_sub_pd (a, b); }
    static T mul (T a, T b) { return _mm_mul_pd (a, b); }
    static T flipSigns (T a, T signs) { return _mm_xor_pd (a, signs); }
    static T splat (double v) { return _mm_set1_pd (v); }
};

#if defined(__AVX2__)
template <>
struct VectorOps<256>
{
    using T = __m256d;

    static T load (const double* p) { return _mm256_loadu_pd (p); }
    static void store (double* p, T v) { _mm256_storeu_pd (p, v); }
    static T add (T a, T b) { return _mm256_add_pd (a, b); }
    static T sub (T a, T b) { return _mm256_sub_pd (a, b); }
    static T mul (T a, T b) { return _mm256_mul_pd (a, b); }
    static T flipSigns (T a, T signs) { return _mm256_xor_pd (a, signs); }
    static T splat (double v) { return _mm256_set1_pd (v); }
};
#endif

#if defined(__AVX512F__)
template <>
struct VectorOps<512>
{
    using T = __m512d;

    static T load (const double* p) { return _mm512_loadu_pd (p); }
    static void store (double* p, T v) { _mm512_storeu_pd (p, v); }
    static T add (T a, T b) { return _mm512_add_pd (a, b); }
    static T sub (T a, T b) { return _mm512_sub_pd (a, b); }
    static T mul (T a, T b) { return _mm512_mul_pd (a, b); }
    static T flipSigns (T a, T signs)
    {
        // AVX-512F alone has no floating-point xor; the integer one is the same.
        return _mm512_castsi512_pd (
            _mm512_xor_si512 (_mm512_castpd_si512 (a), _mm512_castpd_si512 (signs)));
    }
    static T splat (double v) { return _mm512_set1_pd (v); }
};
#endif

// Interleaved complex values, real part first, one per register: how the
// plain code works. The few leaves that the merge feeds one at a time use
// it, and the split's first bins.
struct OneComplex : VectorOps<128>
{
    static constexpr int width = 1;

    static T realSignMask() { return _mm_set_pd (0.0, -0.0); }
    static T swapParts (T v) { return _mm_shuffle_pd (v, v, 1); }
    static T realParts (T w) { return _mm_unpacklo_pd (w, w); }
    static T imaginaryParts (T w) { return _mm_unpackhi_pd (w, w); }
    // The value of k = 0 sits alone in the register and takes no twiddle.
    static T untwiddledFirst (T, T q) { return q; }
    static T imaginarySignMask() { return _mm_set_pd (-0.0, 0.0); }
    // Real parts from a, imaginary parts from b.
    static T realsAndImaginaries (T a, T b) { return _mm_move_sd (b, a); }
    static T reversed (T v) { return v; } // the complex values' order
};

// Interleaved complex values, as many as a register holds: the split step,
// which reads and writes interleaved spectra.
#if defined(__AVX512F__)
struct WideComplex : VectorOps<512>
{
    static constexpr int width = 4;

    // Two-source shuffles: GCC 12 warns about the one-source forms.
    static T swapParts (T v) { return _mm512_shuffle_pd (v, v, 0x55); }
    static T realParts (T w) { return _mm512_shuffle_pd (w, w, 0x00); }
    static T imaginaryParts (T w) { return _mm512_shuffle_pd (w, w, 0xff); }
    static T imaginarySignMask()
    {
        return _mm512_set_pd (-0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0);
    }
    static T realsAndImaginaries (T a, T b) { return _mm512_mask_blend_pd (0xaa, a, b); }
    static T reversed (T v)
    {
        return _mm512_permutex2var_pd (v, _mm512_set_epi64 (1, 0, 3, 2, 5, 4, 7, 6), v);
    }
};
#elif defined(__AVX2__)
struct WideComplex : VectorOps<256>
{
    static constexpr int width = 2;

    static T swapParts (T v) { return _mm256_permute_pd (v, 0x5); }
    static T realParts (T w) { return _mm256_movedup_pd (w); }
    static T imaginaryParts (T w) { return _mm256_permute_pd (w, 0xf); }
    static T imaginarySignMask() { return _mm256_set_pd (-0.0, 0.0, -0.0, 0.0); }
    static T realsAndImaginaries (T a, T b) { return _mm256_blend_pd (a, b, 0xa); }
    static T reversed (T v) { return _mm256_permute2f128_pd (v, v, 1); }
};
#else
using WideComplex = OneComplex;
#endif

// q times the twiddle w = (c, s), exactly as the plain code forms it:
// (q.re c + -(q.im s), q.im c + q.re s), the sine's sign flipped for the
// inverse transform.
template <class V>
inline typename V::T twiddled (typename V::T q, typename V::T w, typename V::T sineSigns)
{
    const auto c = V::realParts (w);
    const auto s = V::flipSigns (V::imaginaryParts (w), sineSigns);
    return V::add (V::mul (q, c), V::flipSigns (V::mul (V::swapParts (q), s), V::realSignMask()));
}

// Stages of half-span a, 2a, ..., a 2^(M-1) on the 2^M values x[r] =
// data[g + j + r a] of one column of a group, held in registers. Every
// butterfly is the plain code's: p + t and p - t, with t = q for k = 0.
template <class V, int M, bool firstColumn>
inline void butterflies (typename V::T (&x)[1 << M], int j, int a, const double* twiddles,
                         typename V::T sineSigns)
{
#pragma GCC unroll 4
    for (int i = 0; i < M; ++i)
    {
        const int distance = 1 << i;
        const int halfSpan = a << i;
#pragma GCC unroll 8
        for (int r = 0; r < (1 << M); ++r)
        {
            if ((r & distance) != 0)
                continue;
            const int offset = (r & (distance - 1)) * a; // k - j
            const auto q = x[r + distance];
            auto t = twiddled<V> (q, V::load (twiddles + 2 * (halfSpan + j + offset)), sineSigns);
            if (firstColumn && offset == 0)
                t = V::untwiddledFirst (t, q);
            x[r + distance] = V::sub (x[r], t);
            x[r] = V::add (x[r], t);
        }
    }
}

// Stages 1 to 3 of the 8 values of one leaf, stored at their place.
inline void finishLeaf (__m128d (&x)[leafLength], double* leaf, const double* twiddles,
                        __m128d sineSigns)
{
    butterflies<OneComplex, 3, true> (x, 0, 1, twiddles, sineSigns);
    for (int r = 0; r < leafLength; ++r)
        _mm_storeu_pd (leaf + 2 * r, x[r]);
}

// Between the first and the last stages the data lie in blocks of one
// register's width of complex values, real parts first, then imaginary
// parts, so that every lane does one butterfly with no shuffling. A block
// takes the same memory as its values in the interleaved layout, so the last
// pass can turn it back in place.
#if defined(__AVX512F__)
struct Lanes : VectorOps<512>
{
    static constexpr int width = 8;

    static T firstFrom (T t, T q) { return _mm512_mask_blend_pd (0x01, t, q); }
    static T reversed (T v)
    {
        return _mm512_permutex2var_pd (v, _mm512_set_epi64 (0, 1, 2, 3, 4, 5, 6, 7), v);
    }
    static void deinterleave (const double* p, T& re, T& im)
    {
        const auto a = load (p), b = load (p + width);
        re = _mm512_permutex2var_pd (a, _mm512_set_epi64 (14, 12, 10, 8, 6, 4, 2, 0), b);
        im = _mm512_permutex2var_pd (a, _mm512_set_epi64 (15, 13, 11, 9, 7, 5, 3, 1), b);
    }
    static void interleave (double* p, T re, T im)
    {
        store (p, _mm512_permutex2var_pd (re, _mm512_set_epi64 (11, 3, 10, 2, 9, 1, 8, 0), im));
        store (p + width,
               _mm512_permutex2var_pd (re, _mm512_set_epi64 (15, 7, 14, 6, 13, 5, 12, 4), im));
    }
    // Rows become columns: out[l] lane r = in[r] lane l.
    static void transpose (const T (&in)[width], T (&out)[width])
    {
        // Two-source permutes throughout: GCC 12 warns about the unpacks.
        T t[8], u[8];
        const auto evens = _mm512_set_epi64 (14, 6, 12, 4, 10, 2, 8, 0);
        const auto odds = _mm512_set_epi64 (15, 7, 13, 5, 11, 3, 9, 1);
        for (int i = 0; i < 8; i += 2)
        {
            t[i] = _mm512_permutex2var_pd (in[i], evens, in[i + 1]);
            t[i + 1] = _mm512_permutex2var_pd (in[i], odds, in[i + 1]);
        }
        const auto low = _mm512_set_epi64 (13, 12, 5, 4, 9, 8, 1, 0);
        const auto high = _mm512_set_epi64 (15, 14, 7, 6, 11, 10, 3, 2);
        for (int i = 0; i < 8; i += 4)
        {
            u[i] = _mm512_permutex2var_pd (t[i], low, t[i + 2]);          // elements 0, 4
            u[i + 1] = _mm512_permutex2var_pd (t[i], high, t[i + 2]);     // 2, 6
            u[i + 2] = _mm512_permutex2var_pd (t[i + 1], low, t[i + 3]);  // 1, 5
            u[i + 3] = _mm512_permutex2var_pd (t[i + 1], high, t[i + 3]); // 3, 7
        }
        const auto first = _mm512_set_epi64 (11, 10, 9, 8, 3, 2, 1, 0);
        const auto second = _mm512_set_epi64 (15, 14, 13, 12, 7, 6, 5, 4);
        const int element[4] = { 0, 2, 1, 3 };
        for (int i = 0; i < 4; ++i)
        {
            out[element[i]] = _mm512_permutex2var_pd (u[i], first, u[i + 4]);
            out[element[i] + 4] = _mm512_permutex2var_pd (u[i], second, u[i + 4]);
        }
    }
};
#elif defined(__AVX2__)
struct Lanes : VectorOps<256>
{
    static constexpr int width = 4;

    static T firstFrom (T t, T q) { return _mm256_blend_pd (t, q, 0x1); }
    static T reversed (T v) { return _mm256_permute4x64_pd (v, 0x1b); }
    static void deinterleave (const double* p, T& re, T& im)
    {
        const auto a = load (p), b = load (p + width);
        re = _mm256_permute4x64_pd (_mm256_unpacklo_pd (a, b), 0xd8);
        im = _mm256_permute4x64_pd (_mm256_unpackhi_pd (a, b), 0xd8);
    }
    static void interleave (double* p, T re, T im)
    {
        const auto r = _mm256_permute4x64_pd (re, 0xd8);
        const auto i = _mm256_permute4x64_pd (im, 0xd8);
        store (p, _mm256_unpacklo_pd (r, i));
        store (p + width, _mm256_unpackhi_pd (r, i));
    }
    static void transpose (const T (&in)[width], T (&out)[width])
    {
        const auto t0 = _mm256_unpacklo_pd (in[0], in[1]);
        const auto t1 = _mm256_unpackhi_pd (in[0], in[1]);
        const auto t2 = _mm256_unpacklo_pd (in[2], in[3]);
        const auto t3 = _mm256_unpackhi_pd (in[2], in[3]);
        out[0] = _mm256_permute2f128_pd (t0, t2, 0x20);
        out[1] = _mm256_permute2f128_pd (t1, t3, 0x20);
        out[2] = _mm256_permute2f128_pd (t0, t2, 0x31);
        out[3] = _mm256_permute2f128_pd (t1, t3, 0x31);
    }
};
#else
struct Lanes : VectorOps<128>
{
    static constexpr int width = 2;

    static T firstFrom (T t, T q) { return _mm_move_sd (t, q); }
    static T reversed (T v) { return _mm_shuffle_pd (v, v, 1); }
    static void deinterleave (const double* p, T& re, T& im)
    {
        const auto a = load (p), b = load (p + width);
        re = _mm_unpacklo_pd (a, b);
        im = _mm_unpackhi_pd (a, b);
    }
    static void interleave (double* p, T re, T im)
    {
        store (p, _mm_unpacklo_pd (re, im));
        store (p + width, _mm_unpackhi_pd (re, im));
    }
    static void transpose (const T (&in)[width], T (&out)[width])
    {
        out[0] = _mm_unpacklo_pd (in[0], in[1]);
        out[1] = _mm_unpackhi_pd (in[0], in[1]);
    }
};
#endif

constexpr int laneCount = Lanes::width;
using Vec = Lanes::T;

// A complex value per lane, real and imaginary parts in two registers.
struct Parts
{
    Vec re, im;
};

// t = q w: (q.re c - q.im s, q.im c + q.re s), where s is the table's
// -sin forward and its negation inverse. The inverse forms the same values
// from the table's s directly: q.im (-s) is -(q.im s) exactly, and adding a
// negated value is subtracting it, bit for bit (only which NaN comes out of
// two NaNs may differ, as it may between any two builds).
template <bool inverse>
inline Parts twiddledParts (Parts q, Vec c, Vec s)
{
    const auto reC = Lanes::mul (q.re, c), imS = Lanes::mul (q.im, s);
    const auto imC = Lanes::mul (q.im, c), reS = Lanes::mul (q.re, s);
    if (inverse)
        return { Lanes::add (reC, imS), Lanes::sub (imC, reS) };
    return { Lanes::sub (reC, imS), Lanes::add (imC, reS) };
}

inline void butterfly (Parts& p, Parts& q, Parts t)
{
    q = { Lanes::sub (p.re, t.re), Lanes::sub (p.im, t.im) };
    p = { Lanes::add (p.re, t.re), Lanes::add (p.im, t.im) };
}

// Stages of half-span a, 2a, ..., a 2^(M-1) on rows x[r] = values g + j + r a
// .. + width - 1 of one group, in registers: lanes are neighbouring k.
template <bool inverse, int M, bool firstColumn>
inline void laneButterflies (Parts (&x)[1 << M], int j, int a, const FftKernelTables& tables)
{
#pragma GCC unroll 4
    for (int i = 0; i < M; ++i)
    {
        const int distance = 1 << i;
        const int halfSpan = a << i;
#pragma GCC unroll 8
        for (int r = 0; r < (1 << M); ++r)
        {
            if ((r & distance) != 0)
                continue;
            const int offset = (r & (distance - 1)) * a; // k - j
            const int index = halfSpan + j + offset;
            const auto q = x[r + distance];
            auto t = twiddledParts<inverse> (q, Lanes::load (tables.twiddleCosines + index),
                                             Lanes::load (tables.twiddleSines + index));
            if (firstColumn && offset == 0)
                t = { Lanes::firstFrom (t.re, q.re), Lanes::firstFrom (t.im, q.im) };
            butterfly (x[r], x[r + distance], t);
        }
    }
}

// One column of M fused stages. The last pass (last) also turns the blocks
// back into interleaved values, scaled by 2^-14 for the inverse.
template <bool inverse, int M, bool firstColumn, bool last>
inline void laneColumn (double* group, int j, int a, const FftKernelTables& tables, Vec scale)
{
    Parts x[1 << M];
#pragma GCC unroll 8
    for (int r = 0; r < (1 << M); ++r)
    {
        const double* block = group + 2 * (j + r * a);
        x[r] = { Lanes::load (block), Lanes::load (block + laneCount) };
    }

    laneButterflies<inverse, M, firstColumn> (x, j, a, tables);

#pragma GCC unroll 8
    for (int r = 0; r < (1 << M); ++r)
    {
        double* block = group + 2 * (j + r * a);
        if (last)
            Lanes::interleave (block, inverse ? Lanes::mul (x[r].re, scale) : x[r].re,
                               inverse ? Lanes::mul (x[r].im, scale) : x[r].im);
        else
        {
            Lanes::store (block, x[r].re);
            Lanes::store (block + laneCount, x[r].im);
        }
    }
}

template <bool inverse, int M, bool last = false>
void laneStages (double* data, int count, int a, const FftKernelTables& tables)
{
    const auto scale = Lanes::splat (6.103515625e-05); // 2^-14
    for (int g = 0; g < count; g += a << M)
    {
        double* group = data + 2 * g;
        laneColumn<inverse, M, true, last> (group, 0, a, tables, scale);
        for (int j = laneCount; j < a; j += laneCount)
            laneColumn<inverse, M, false, last> (group, j, a, tables, scale);
    }
}

// Stages 4 and up: per block those that stay inside it, then the last two
// across the whole buffer, which return the values to the interleaved
// layout.
template <bool inverse>
void laterStages (double* data, const FftKernelTables& tables)
{
    for (int block = 0; block < complexSize; block += blockLength)
    {
        double* b = data + 2 * block;
        laneStages<inverse, 3> (b, blockLength, 8, tables);
        laneStages<inverse, 3> (b, blockLength, 64, tables);
        laneStages<inverse, 2> (b, blockLength, 512, tables);
    }
    laneStages<inverse, 2, true> (data, complexSize, 2048, tables);
}

// Stages 1 to 3 of the leaves whose first places are br (8 L) = b .. b +
// width - 1, one leaf per lane; x[r] holds value r of each. Stored in blocks.
template <bool inverse>
inline void finishLaneLeaves (Parts (&x)[leafLength], int b, double* data,
                              const FftKernelTables& tables)
{
#pragma GCC unroll 4
    for (int i = 0; i < 3; ++i)
    {
        const int distance = 1 << i;
#pragma GCC unroll 8
        for (int r = 0; r < leafLength; ++r)
        {
            if ((r & distance) != 0)
                continue;
            const int k = r & (distance - 1);
            const auto q = x[r + distance];
            if (k == 0)
            {
                butterfly (x[r], x[r + distance], q);
                continue;
            }
            const int index = distance + k;
            const auto t = twiddledParts<inverse> (q, Lanes::splat (tables.twiddleCosines[index]),
                                                   Lanes::splat (tables.twiddleSines[index]));
            butterfly (x[r], x[r + distance], t);
        }
    }

    // Lane l of the rows becomes leaf b + l's values, a block's width at a time.
    for (int first = 0; first < leafLength; first += laneCount)
    {
        Vec re[laneCount], im[laneCount], leafRe[laneCount], leafIm[laneCount];
        for (int i = 0; i < laneCount; ++i)
        {
            re[i] = x[first + i].re;
            im[i] = x[first + i].im;
        }
        Lanes::transpose (re, leafRe);
        Lanes::transpose (im, leafIm);
        for (int l = 0; l < laneCount; ++l)
        {
            double* block = data + 2 * (leafLength * tables.leafStart[b + l] + first);
            Lanes::store (block, leafRe[l]);
            Lanes::store (block + laneCount, leafIm[l]);
        }
    }
}

// Rewrites one leaf's interleaved values as blocks.
inline void leafToBlocks (double* leaf)
{
    for (int first = 0; first < leafLength; first += laneCount)
    {
        double* block = leaf + 2 * first;
        Vec re, im;
        Lanes::deinterleave (block, re, im);
        Lanes::store (block, re);
        Lanes::store (block + laneCount, im);
    }
}

// The merge step's results, one bin pair per lane, for bins k .. k + width
// - 1 (atK) and their partners 8192 - k (atM, lane by lane with k), each
// value computed as the plain code does it.
inline void mergeLanes (const double* spectrum, int k, const FftKernelTables& tables, Parts& atK,
                        Parts& atM)
{
    Parts sk, sm;
    Lanes::deinterleave (spectrum + 2 * k, sk.re, sk.im);
    Lanes::deinterleave (spectrum + 2 * (complexSize - k - laneCount + 1), sm.re, sm.im);
    sm = { Lanes::reversed (sm.re), Lanes::reversed (sm.im) };
    const auto c = Lanes::load (tables.mergeCosines + k);
    const auto s = Lanes::load (tables.mergeSines + k);

    const auto sr = Lanes::add (sk.re, sm.re);
    const auto dr = Lanes::sub (sk.re, sm.re);
    const auto si = Lanes::add (sk.im, sm.im);
    const auto di = Lanes::sub (sk.im, sm.im);
    const auto g = Lanes::sub (Lanes::mul (c, dr), Lanes::mul (s, si));
    const auto e =
        Lanes::sub (Lanes::splat (0.0), Lanes::add (Lanes::mul (c, si), Lanes::mul (s, dr)));
    atK = { Lanes::add (e, sr), Lanes::add (g, di) };
    atM = { Lanes::sub (sr, e), Lanes::sub (g, di) };
}

// The leaves of b .. b + width - 1 and of their partners, fed by the merge,
// a leaf per lane. Leaf b + l holds bins b + l + 1024 t, whose partners
// 8192 - that lie in leaf 1024 - b - l: the partner group starts at
// 1024 - b - width + 1, its lanes in reverse order.
inline void mergedLeafPair (const double* spectrum, int b, double* samples,
                            const FftKernelTables& tables)
{
    const int partner = leafStride - b - laneCount + 1;
    Parts first[leafLength], second[leafLength]; // by bin offset t
    for (int t = 0; t < leafLength / 2; ++t)
    {
        Parts atM;
        mergeLanes (spectrum, b + leafStride * t, tables, first[t], atM);
        second[7 - t] = { Lanes::reversed (atM.re), Lanes::reversed (atM.im) };
        mergeLanes (spectrum, partner + leafStride * t, tables, second[t], atM);
        first[7 - t] = { Lanes::reversed (atM.re), Lanes::reversed (atM.im) };
    }

    Parts x[leafLength];
    for (int r = 0; r < leafLength; ++r)
        x[r] = first[reverse3 (r)];
    finishLaneLeaves<true> (x, b, samples, tables);
    for (int r = 0; r < leafLength; ++r)
        x[r] = second[reverse3 (r)];
    finishLaneLeaves<true> (x, partner, samples, tables);
}

// The split step for bins k .. k + width - 1 and their partners m = 8192 - k,
// in place, each value computed as the plain code does it.
template <class V>
inline void splitBins (double* data, int k, const double* splitTwiddles)
{
    constexpr int w = V::width;
    const int m = complexSize - k; // the partner of the first k; the others lie below

    const auto zk = V::load (data + 2 * k);
    const auto zm = V::reversed (V::load (data + 2 * (m - w + 1)));
    const auto half = V::splat (0.5);

    // E = ((zk.re + zm.re) 0.5, (zk.im - zm.im) 0.5)
    const auto sum = V::add (zk, zm);
    const auto e = V::mul (V::realsAndImaginaries (sum, V::sub (zk, zm)), half);
    // O = ((zk.im + zm.im) 0.5, (zm.re - zk.re) 0.5)
    const auto o =
        V::mul (V::realsAndImaginaries (V::swapParts (sum), V::swapParts (V::sub (zm, zk))), half);

    // T = (o.re c + s o.im, o.im c - o.re s); c and s are finite, so the
    // order of a product's operands cannot change its bits.
    const auto twiddle = V::load (splitTwiddles + 2 * k);
    const auto oc = V::mul (o, V::realParts (twiddle));
    const auto os = V::mul (V::swapParts (o), V::imaginaryParts (twiddle));
    const auto t = V::realsAndImaginaries (V::add (oc, os), V::sub (oc, os));

    const auto plus = V::add (e, t);
    const auto minus = V::sub (e, t);
    const auto conjugate = V::imaginarySignMask();
    V::store (data + 2 * k, plus);
    V::store (data + 2 * (2 * complexSize - k - w + 1),
              V::reversed (V::flipSigns (plus, conjugate)));
    V::store (data + 2 * (complexSize + k), minus);
    V::store (data + 2 * (m - w + 1), V::reversed (V::flipSigns (minus, conjugate)));
}

// Turns the forward transform of the packed samples into the full spectrum.
void splitSpectrum (double* data, const double* splitTwiddles)
{
    // Bin 4096 and its mirror 12288 come straight from Z[4096].
    data[2 * 12288] = data[2 * quarterTurn];
    data[2 * 12288 + 1] = data[2 * quarterTurn + 1];
    data[2 * quarterTurn + 1] = -data[2 * quarterTurn + 1];

    // DC and Nyquist are the sum and difference of the packed DC value.
    const double z0re = data[0], z0im = data[1];
    data[2 * complexSize] = z0re - z0im;
    data[2 * complexSize + 1] = 0.0;
    data[0] = z0re + z0im;
    data[1] = 0.0;

    // Every k reads and writes only its own four places, so the order is free.
    // k = 1 .. width - 1 go one at a time, the rest width at a time.
    for (int k = 1; k < WideComplex::width; ++k)
        splitBins<OneComplex> (data, k, splitTwiddles);
    for (int k = WideComplex::width; k < quarterTurn; k += WideComplex::width)
        splitBins<WideComplex> (data, k, splitTwiddles);
}

// The merge step's two results for bins k and m = 8192 - k, exactly as the
// plain code computes them: the value for place br (k) and for place br (m).
inline void mergePair (const double* spectrum, int k, const double* cosines, __m128d& atK,
                       __m128d& atM)
{
    const int m = complexSize - k;
    const double c = cosines[k];
    const double s = cosines[quarterTurn - k];

    const double sr = spectrum[2 * k] + spectrum[2 * m];
    const double dr = spectrum[2 * k] - spectrum[2 * m];
    const double si = spectrum[2 * k + 1] + spectrum[2 * m + 1];
    const double di = spectrum[2 * k + 1] - spectrum[2 * m + 1];
    const double g = c * dr - s * si;
    const double e = 0.0 - (c * si + s * dr);

    atK = _mm_set_pd (g + di, e + sr);
    atM = _mm_set_pd (g - di, sr - e);
}
} // namespace

void forwardRealTransform (const double* samples, double* spectrum, const FftKernelTables& tables)
{
    // Leaf L covers places 8 L .. 8 L + 7, which receive the sample pairs
    // br (8 L) + br (r): pairs 1024 apart. The leaves of b = br (8 L) .. b +
    // width - 1 go side by side in the lanes. Taking b in order reads the
    // samples in order; taking it in bit-reversed order instead writes the
    // leaves in order, a stream per lane, which pays where there are eight.
    for (int i = 0; i < numLeaves / laneCount; ++i)
    {
        const int b = laneCount == 8 ? tables.leafStart[i] : i * laneCount;
        Parts x[leafLength];
        for (int r = 0; r < leafLength; ++r)
            Lanes::deinterleave (samples + 2 * (b + leafStride * reverse3 (r)), x[r].re, x[r].im);
        finishLaneLeaves<false> (x, b, spectrum, tables);
    }
    laterStages<false> (spectrum, tables);
    splitSpectrum (spectrum, tables.splitTwiddles);
}

void inverseRealTransform (const double* spectrum, double* samples, const FftKernelTables& tables)
{
    // The merge step feeds the leaves directly. Place 8 L + r receives the
    // merged value of bin b + 1024 r' (b = br (8 L), r' = br (r) over three
    // bits), and bin k pairs with 8192 - k, so leaf b pairs with leaf
    // 1024 - b: handling the two together computes every pair once.
    const auto sineSigns = _mm_set1_pd (-0.0);
    const double* cosines = tables.cosines;
    __m128d first[leafLength], second[leafLength]; // by bin offset t, not place
    __m128d x[leafLength];

    const auto finish = [&] (const __m128d (&byOffset)[leafLength], int start)
    {
        for (int r = 0; r < leafLength; ++r)
            x[r] = byOffset[reverse3 (r)];
        double* leaf = samples + 2 * leafLength * tables.leafStart[start];
        finishLeaf (x, leaf, tables.leafTwiddles, sineSigns);
        leafToBlocks (leaf);
    };

    // b = 0: bins 0, 1024, ..., 7168, among them DC with Nyquist and bin 4096.
    first[0] = _mm_set_pd (spectrum[0] - spectrum[2 * complexSize],
                           spectrum[0] + spectrum[2 * complexSize]);
    first[4] = _mm_set_pd (-2.0 * spectrum[2 * quarterTurn + 1], 2.0 * spectrum[2 * quarterTurn]);
    for (int t = 1; t < 4; ++t)
        mergePair (spectrum, 1024 * t, cosines, first[t], first[8 - t]);
    finish (first, 0);

    // b = 512 pairs with itself.
    for (int t = 0; t < 4; ++t)
        mergePair (spectrum, 512 + 1024 * t, cosines, first[t], first[7 - t]);
    finish (first, 512);

    // b = 1 .. width - 1 one at a time, the rest a register's width at a time.
    for (int b = 1; b < laneCount; ++b)
    {
        for (int t = 0; t < 4; ++t)
        {
            mergePair (spectrum, b + 1024 * t, cosines, first[t], second[7 - t]);
            mergePair (spectrum, 1024 - b + 1024 * t, cosines, second[t], first[7 - t]);
        }
        finish (first, b);
        finish (second, 1024 - b);
    }
    for (int b = laneCount; b < 512; b += laneCount)
        mergedLeafPair (spectrum, b, samples, tables);

    laterStages<true> (samples, tables);
}
} // namespace OVELLE_ISA_NAMESPACE
