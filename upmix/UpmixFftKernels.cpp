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
constexpr int blockLength = 1024; // stages up to half-span 512 run per block
constexpr int numLeaves = complexSize / leafLength;
constexpr int leafStride = complexSize / leafLength; // br (r) for r < 8 is r' * 1024

// Bit reversal of r over 3 bits.
constexpr int reverse3 (int r)
{
    return ((r & 1) << 2) | (r & 2) | ((r & 4) >> 2);
}

// One complex value per register: real part in the low lane. This is how
// the plain code works, and the leaf stages use it on every path.
struct OneComplex
{
    using T = __m128d;
    static constexpr int width = 1;

    static T load (const double* p) { return _mm_loadu_pd (p); }
    static void store (double* p, T v) { _mm_storeu_pd (p, v); }
    static T add (T a, T b) { return _mm_add_pd (a, b); }
    static T sub (T a, T b) { return _mm_sub_pd (a, b); }
    static T mul (T a, T b) { return _mm_mul_pd (a, b); }
    static T flipSigns (T a, T signs) { return _mm_xor_pd (a, signs); }
    static T splat (double v) { return _mm_set1_pd (v); }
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

    // Lane l of x[r] is value r of the leaf at leaves[l].
    static void storeLeaves (const T (&x)[8], double* const (&leaves)[width])
    {
        for (int r = 0; r < 8; ++r)
            store (leaves[0] + 2 * r, x[r]);
    }
};

#if defined(__AVX512F__)
struct WideComplex
{
    using T = __m512d;
    static constexpr int width = 4;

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
    static T realSignMask() { return _mm512_set_pd (0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0); }
    // Two-source shuffles: GCC 12 warns about the one-source forms.
    static T swapParts (T v) { return _mm512_shuffle_pd (v, v, 0x55); }
    static T realParts (T w) { return _mm512_shuffle_pd (w, w, 0x00); }
    static T imaginaryParts (T w) { return _mm512_shuffle_pd (w, w, 0xff); }
    static T untwiddledFirst (T t, T q) { return _mm512_mask_blend_pd (0x03, t, q); }
    static T imaginarySignMask()
    {
        return _mm512_set_pd (-0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0);
    }
    static T realsAndImaginaries (T a, T b) { return _mm512_mask_blend_pd (0xaa, a, b); }
    static T reversed (T v)
    {
        return _mm512_permutex2var_pd (v, _mm512_set_epi64 (1, 0, 3, 2, 5, 4, 7, 6), v);
    }

    // Lane l of x[r] is value r of the leaf at leaves[l]: a transposition of
    // 4 x 4 complex values, twice.
    static void storeLeaves (const T (&x)[8], double* const (&leaves)[width])
    {
        const auto pairsLow = _mm512_set_epi64 (11, 10, 3, 2, 9, 8, 1, 0);
        const auto pairsHigh = _mm512_set_epi64 (15, 14, 7, 6, 13, 12, 5, 4);
        const auto halvesLow = _mm512_set_epi64 (11, 10, 9, 8, 3, 2, 1, 0);
        const auto halvesHigh = _mm512_set_epi64 (15, 14, 13, 12, 7, 6, 5, 4);
        for (int r = 0; r < 8; r += 4)
        {
            const auto ab01 = _mm512_permutex2var_pd (x[r], pairsLow, x[r + 1]);
            const auto ab23 = _mm512_permutex2var_pd (x[r], pairsHigh, x[r + 1]);
            const auto cd01 = _mm512_permutex2var_pd (x[r + 2], pairsLow, x[r + 3]);
            const auto cd23 = _mm512_permutex2var_pd (x[r + 2], pairsHigh, x[r + 3]);
            store (leaves[0] + 2 * r, _mm512_permutex2var_pd (ab01, halvesLow, cd01));
            store (leaves[1] + 2 * r, _mm512_permutex2var_pd (ab01, halvesHigh, cd01));
            store (leaves[2] + 2 * r, _mm512_permutex2var_pd (ab23, halvesLow, cd23));
            store (leaves[3] + 2 * r, _mm512_permutex2var_pd (ab23, halvesHigh, cd23));
        }
    }
};
#elif defined(__AVX2__)
struct WideComplex
{
    using T = __m256d;
    static constexpr int width = 2;

    static T load (const double* p) { return _mm256_loadu_pd (p); }
    static void store (double* p, T v) { _mm256_storeu_pd (p, v); }
    static T add (T a, T b) { return _mm256_add_pd (a, b); }
    static T sub (T a, T b) { return _mm256_sub_pd (a, b); }
    static T mul (T a, T b) { return _mm256_mul_pd (a, b); }
    static T flipSigns (T a, T signs) { return _mm256_xor_pd (a, signs); }
    static T splat (double v) { return _mm256_set1_pd (v); }
    static T realSignMask() { return _mm256_set_pd (0.0, -0.0, 0.0, -0.0); }
    static T swapParts (T v) { return _mm256_permute_pd (v, 0x5); }
    static T realParts (T w) { return _mm256_movedup_pd (w); }
    static T imaginaryParts (T w) { return _mm256_permute_pd (w, 0xf); }
    static T untwiddledFirst (T t, T q) { return _mm256_blend_pd (t, q, 0x3); }
    static T imaginarySignMask() { return _mm256_set_pd (-0.0, 0.0, -0.0, 0.0); }
    static T realsAndImaginaries (T a, T b) { return _mm256_blend_pd (a, b, 0xa); }
    static T reversed (T v) { return _mm256_permute2f128_pd (v, v, 1); }

    // Lane l of x[r] is value r of the leaf at leaves[l].
    static void storeLeaves (const T (&x)[8], double* const (&leaves)[width])
    {
        for (int r = 0; r < 8; r += 2)
        {
            store (leaves[0] + 2 * r, _mm256_permute2f128_pd (x[r], x[r + 1], 0x20));
            store (leaves[1] + 2 * r, _mm256_permute2f128_pd (x[r], x[r + 1], 0x31));
        }
    }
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
//
// With lanesShareK, every lane holds a different leaf (a = 1, j = 0) and
// the twiddles come replicated four times per entry.
template <class V, int M, bool firstColumn, bool lanesShareK = false>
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
            const double* w = lanesShareK ? twiddles + 8 * (halfSpan + offset)
                                          : twiddles + 2 * (halfSpan + j + offset);
            auto t = twiddled<V> (q, V::load (w), sineSigns);
            if (firstColumn && offset == 0)
                t = lanesShareK ? q : V::untwiddledFirst (t, q);
            x[r + distance] = V::sub (x[r], t);
            x[r] = V::add (x[r], t);
        }
    }
}

template <class V, int M, bool firstColumn, bool scaled>
inline void column (double* group, int j, int a, const double* twiddles, typename V::T sineSigns,
                    typename V::T scale)
{
    typename V::T x[1 << M];
#pragma GCC unroll 8
    for (int r = 0; r < (1 << M); ++r)
        x[r] = V::load (group + 2 * (j + r * a));

    butterflies<V, M, firstColumn> (x, j, a, twiddles, sineSigns);

#pragma GCC unroll 8
    for (int r = 0; r < (1 << M); ++r)
        V::store (group + 2 * (j + r * a), scaled ? V::mul (x[r], scale) : x[r]);
}

// M fused stages from half-span a over count values. With scaled, every
// result is multiplied by scale on its way out.
template <int M, bool scaled = false>
void fusedStages (double* data, int count, int a, const double* twiddles,
                  typename WideComplex::T sineSigns, double scale = 1.0)
{
    using V = WideComplex;
    const auto scaleVector = V::splat (scale);
    for (int g = 0; g < count; g += a << M)
    {
        double* group = data + 2 * g;
        column<V, M, true, scaled> (group, 0, a, twiddles, sineSigns, scaleVector);
        for (int j = V::width; j < a; j += V::width)
            column<V, M, false, scaled> (group, j, a, twiddles, sineSigns, scaleVector);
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

// Stages 1 to 3 of the leaves whose first places are br (8 L) = b .. b +
// width - 1, one leaf per lane; x[r] holds value r of each.
template <class V>
inline void finishLeaves (typename V::T (&x)[leafLength], int b, double* data,
                          const FftKernelTables& tables, typename V::T sineSigns)
{
    butterflies<V, 3, true, true> (x, 0, 1, tables.leafTwiddles, sineSigns);
    double* leaves[V::width];
    for (int l = 0; l < V::width; ++l)
        leaves[l] = data + 2 * leafLength * tables.leafStart[b + l];
    V::storeLeaves (x, leaves);
}

// Stages 4 and up: per block those that stay inside it, then the last three
// across the whole buffer.
template <bool inverse>
void laterStages (double* data, const double* twiddles)
{
    const auto sineSigns = WideComplex::splat (inverse ? -0.0 : 0.0);
    for (int block = 0; block < complexSize; block += blockLength)
    {
        double* b = data + 2 * block;
        fusedStages<3> (b, blockLength, 8, twiddles, sineSigns);
        fusedStages<2> (b, blockLength, 64, twiddles, sineSigns);
        fusedStages<2> (b, blockLength, 256, twiddles, sineSigns);
    }
    if (inverse)
        fusedStages<3, true> (data, complexSize, 1024, twiddles, sineSigns, 6.103515625e-05);
    else
        fusedStages<3> (data, complexSize, 1024, twiddles, sineSigns);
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

// The merge step's results for bins k .. k + width - 1 (atK) and their
// partners m = 8192 - k (atM, lane by lane with k), each value computed as
// the plain code does it.
template <class V>
inline void mergeBins (const double* spectrum, int k, const double* splitTwiddles,
                       typename V::T& atK, typename V::T& atM)
{
    const auto sk = V::load (spectrum + 2 * k);
    const auto sm = V::reversed (V::load (spectrum + 2 * (complexSize - k - V::width + 1)));
    const auto sum = V::add (sk, sm);  // (sr, si)
    const auto diff = V::sub (sk, sm); // (dr, di)

    // g = c dr - s si, h = c si + s dr; c and s are finite, so the order of
    // a product's operands cannot change its bits.
    const auto twiddle = V::load (splitTwiddles + 2 * k);
    const auto drSi = V::realsAndImaginaries (diff, sum);
    const auto p = V::mul (V::realParts (twiddle), drSi);
    const auto q = V::mul (V::imaginaryParts (twiddle), V::swapParts (drSi));
    const auto hg = V::swapParts (V::realsAndImaginaries (V::sub (p, q), V::add (p, q)));
    const auto eg = V::realsAndImaginaries (V::sub (V::splat (0.0), hg), hg); // e = 0 - h
    const auto srDi = V::realsAndImaginaries (sum, diff);

    atK = V::add (eg, srDi);                                             // (e + sr, g + di)
    atM = V::realsAndImaginaries (V::sub (srDi, eg), V::sub (eg, srDi)); // (sr - e, g - di)
}

// The leaves of b .. b + width - 1 and of their partners, fed by the merge.
// Leaf b + l holds bins b + l + 1024 t, whose partners 8192 - that lie in
// leaf 1024 - b - l: the partner group starts at 1024 - b - width + 1, its
// lanes in reverse order.
template <class V>
inline void mergedLeafPair (const double* spectrum, int b, double* samples,
                            const FftKernelTables& tables)
{
    using T = typename V::T;
    const int partner = leafStride - b - V::width + 1;
    T first[leafLength], second[leafLength]; // by bin offset t
    for (int t = 0; t < leafLength / 2; ++t)
    {
        T atM;
        mergeBins<V> (spectrum, b + leafStride * t, tables.splitTwiddles, first[t], atM);
        second[7 - t] = V::reversed (atM);
        mergeBins<V> (spectrum, partner + leafStride * t, tables.splitTwiddles, second[t], atM);
        first[7 - t] = V::reversed (atM);
    }

    const auto sineSigns = V::splat (-0.0);
    T x[leafLength];
    for (int r = 0; r < leafLength; ++r)
        x[r] = first[reverse3 (r)];
    finishLeaves<V> (x, b, samples, tables, sineSigns);
    for (int r = 0; r < leafLength; ++r)
        x[r] = second[reverse3 (r)];
    finishLeaves<V> (x, partner, samples, tables, sineSigns);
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
    // br (8 L) + br (r): pairs 1024 apart. Taking the leaves in the order of
    // b = br (8 L) reads the samples in order, and puts the leaves of
    // b .. b + width - 1 side by side in the lanes.
    using V = WideComplex;
    const auto sineSigns = V::splat (0.0);
    for (int b = 0; b < numLeaves; b += V::width)
    {
        V::T x[leafLength];
        for (int r = 0; r < leafLength; ++r)
            x[r] = V::load (samples + 2 * (b + leafStride * reverse3 (r)));
        finishLeaves<V> (x, b, spectrum, tables, sineSigns);
    }
    laterStages<false> (spectrum, tables.twiddles);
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
    __m128d first[leafLength]; // by bin offset t, not place
    __m128d x[leafLength];

    const auto finish = [&] (const __m128d (&byOffset)[leafLength], int start)
    {
        for (int r = 0; r < leafLength; ++r)
            x[r] = byOffset[reverse3 (r)];
        finishLeaf (x, samples + 2 * leafLength * tables.leafStart[start], tables.twiddles,
                    sineSigns);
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

    for (int b = 1; b < WideComplex::width; ++b)
        mergedLeafPair<OneComplex> (spectrum, b, samples, tables);
    for (int b = WideComplex::width; b < 512; b += WideComplex::width)
        mergedLeafPair<WideComplex> (spectrum, b, samples, tables);

    laterStages<true> (samples, tables.twiddles);
}
} // namespace OVELLE_ISA_NAMESPACE
