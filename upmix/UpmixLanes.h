#pragma once

// A vector of doubles as wide as the instruction set that the including file
// is compiled for: 2 lanes with SSE2, 4 with AVX2, 8 with AVX-512F. Included
// only by sources compiled once per instruction set (OVELLE_ISA_NAMESPACE).
//
// Every operation is the IEEE operation of its scalar counterpart applied in
// each lane, so a loop written in Lanes gives, lane by lane, the bits of the
// same expression written for one double. Nothing here fuses a multiply with
// an add.
//
// NaNs: when both operands of an operation are NaN, the CPU returns the first
// one. The compiler treats + and * as commutative and may swap their operands
// differently for each instruction set, which would turn a NaN's sign
// differently on each path. So + and * are written in assembly, with the left
// operand first; - and / cannot be swapped and stay intrinsics. A product
// with a factor that is never NaN (a filter tap, a gain) shows no order and
// is left to the compiler: scaled (value, factor).

#include <immintrin.h>

namespace OVELLE_ISA_NAMESPACE
{
#if defined(__AVX512F__)

struct Lanes
{
    static constexpr int width = 8;
    using Condition = __mmask8;
    __m512d v;

    static Lanes of (double value) { return { _mm512_set1_pd (value) }; }
    static Lanes load (const double* source) { return { _mm512_loadu_pd (source) }; }
    void store (double* destination) const { _mm512_storeu_pd (destination, v); }
};

inline Lanes operator+ (Lanes a, Lanes b)
{
    asm("vaddpd {%1, %0, %0|%0, %0, %1}" : "+v"(a.v) : "vm"(b.v));
    return a;
}
inline Lanes operator- (Lanes a, Lanes b)
{
    return { _mm512_sub_pd (a.v, b.v) };
}
inline Lanes operator* (Lanes a, Lanes b)
{
    asm("vmulpd {%1, %0, %0|%0, %0, %1}" : "+v"(a.v) : "vm"(b.v));
    return a;
}
inline Lanes operator/ (Lanes a, Lanes b)
{
    return { _mm512_div_pd (a.v, b.v) };
}
inline Lanes scaled (Lanes value, Lanes factor)
{
    return { _mm512_mul_pd (value.v, factor.v) };
}
inline Lanes abs (Lanes a)
{
    return { _mm512_abs_pd (a.v) };
}
inline Lanes sqrt (Lanes a)
{
    // The merge form with every lane selected: the plain intrinsic trips
    // GCC 12's uninitialised-value warning inside its own header.
    return { _mm512_mask_sqrt_pd (a.v, static_cast<__mmask8> (0xff), a.v) };
}
inline Lanes::Condition isGreater (Lanes a, Lanes b)
{
    return _mm512_cmp_pd_mask (a.v, b.v, _CMP_GT_OS);
}
inline Lanes::Condition isLess (Lanes a, Lanes b)
{
    return _mm512_cmp_pd_mask (a.v, b.v, _CMP_LT_OS);
}
inline Lanes::Condition isEqual (Lanes a, Lanes b)
{
    return _mm512_cmp_pd_mask (a.v, b.v, _CMP_EQ_OQ);
}
inline Lanes select (Lanes::Condition condition, Lanes ifTrue, Lanes ifFalse)
{
    return { _mm512_mask_blend_pd (condition, ifFalse.v, ifTrue.v) };
}

// The eight values that start shift places into low, continuing into high
// (two neighbouring vectors of one buffer), without another load.
template <int shift>
inline Lanes shifted (Lanes low, Lanes high)
{
    static_assert (shift > 0 && shift < 8);
    // The merge form with every lane selected, for the reason given at sqrt.
    const __m512i lowBits = _mm512_castpd_si512 (low.v);
    return { _mm512_castsi512_pd (_mm512_mask_alignr_epi64 (
        lowBits, static_cast<__mmask8> (0xff), _mm512_castpd_si512 (high.v), lowBits, shift)) };
}

// Bins b .. b + 7 of an interleaved complex buffer, split into real and
// imaginary parts, and back.
inline void loadComplex (const double* spectrum, Lanes& re, Lanes& im)
{
    const __m512d first = _mm512_loadu_pd (spectrum);
    const __m512d second = _mm512_loadu_pd (spectrum + 8);
    re = { _mm512_permutex2var_pd (first, _mm512_setr_epi64 (0, 2, 4, 6, 8, 10, 12, 14), second) };
    im = { _mm512_permutex2var_pd (first, _mm512_setr_epi64 (1, 3, 5, 7, 9, 11, 13, 15), second) };
}

inline void storeComplex (double* spectrum, Lanes re, Lanes im)
{
    _mm512_storeu_pd (spectrum, _mm512_permutex2var_pd (
                                    re.v, _mm512_setr_epi64 (0, 8, 1, 9, 2, 10, 3, 11), im.v));
    _mm512_storeu_pd (
        spectrum + 8,
        _mm512_permutex2var_pd (re.v, _mm512_setr_epi64 (4, 12, 5, 13, 6, 14, 7, 15), im.v));
}

#elif defined(__AVX__)

struct Lanes
{
    static constexpr int width = 4;
    using Condition = __m256d;
    __m256d v;

    static Lanes of (double value) { return { _mm256_set1_pd (value) }; }
    static Lanes load (const double* source) { return { _mm256_loadu_pd (source) }; }
    void store (double* destination) const { _mm256_storeu_pd (destination, v); }
};

inline Lanes operator+ (Lanes a, Lanes b)
{
    asm("vaddpd {%1, %0, %0|%0, %0, %1}" : "+x"(a.v) : "xm"(b.v));
    return a;
}
inline Lanes operator- (Lanes a, Lanes b)
{
    return { _mm256_sub_pd (a.v, b.v) };
}
inline Lanes operator* (Lanes a, Lanes b)
{
    asm("vmulpd {%1, %0, %0|%0, %0, %1}" : "+x"(a.v) : "xm"(b.v));
    return a;
}
inline Lanes operator/ (Lanes a, Lanes b)
{
    return { _mm256_div_pd (a.v, b.v) };
}
inline Lanes scaled (Lanes value, Lanes factor)
{
    return { _mm256_mul_pd (value.v, factor.v) };
}
inline Lanes abs (Lanes a)
{
    return { _mm256_andnot_pd (_mm256_set1_pd (-0.0), a.v) };
}
inline Lanes sqrt (Lanes a)
{
    return { _mm256_sqrt_pd (a.v) };
}
inline Lanes::Condition isGreater (Lanes a, Lanes b)
{
    return _mm256_cmp_pd (a.v, b.v, _CMP_GT_OS);
}
inline Lanes::Condition isLess (Lanes a, Lanes b)
{
    return _mm256_cmp_pd (a.v, b.v, _CMP_LT_OS);
}
inline Lanes::Condition isEqual (Lanes a, Lanes b)
{
    return _mm256_cmp_pd (a.v, b.v, _CMP_EQ_OQ);
}
inline Lanes select (Lanes::Condition condition, Lanes ifTrue, Lanes ifFalse)
{
    return { _mm256_blendv_pd (ifFalse.v, ifTrue.v, condition) };
}

inline void loadComplex (const double* spectrum, Lanes& re, Lanes& im)
{
    // Unpacking gives the bins in the order 0, 2, 1, 3.
    const __m256d first = _mm256_loadu_pd (spectrum);
    const __m256d second = _mm256_loadu_pd (spectrum + 4);
    re = { _mm256_permute4x64_pd (_mm256_unpacklo_pd (first, second), 0xd8) };
    im = { _mm256_permute4x64_pd (_mm256_unpackhi_pd (first, second), 0xd8) };
}

inline void storeComplex (double* spectrum, Lanes re, Lanes im)
{
    const __m256d reShuffled = _mm256_permute4x64_pd (re.v, 0xd8);
    const __m256d imShuffled = _mm256_permute4x64_pd (im.v, 0xd8);
    _mm256_storeu_pd (spectrum, _mm256_unpacklo_pd (reShuffled, imShuffled));
    _mm256_storeu_pd (spectrum + 4, _mm256_unpackhi_pd (reShuffled, imShuffled));
}

#else

struct Lanes
{
    static constexpr int width = 2;
    using Condition = __m128d;
    __m128d v;

    static Lanes of (double value) { return { _mm_set1_pd (value) }; }
    static Lanes load (const double* source) { return { _mm_loadu_pd (source) }; }
    void store (double* destination) const { _mm_storeu_pd (destination, v); }
};

// The SSE2 forms overwrite their first operand.
inline Lanes operator+ (Lanes a, Lanes b)
{
    asm("addpd {%1, %0|%0, %1}" : "+x"(a.v) : "x"(b.v));
    return a;
}
inline Lanes operator- (Lanes a, Lanes b)
{
    return { _mm_sub_pd (a.v, b.v) };
}
inline Lanes operator* (Lanes a, Lanes b)
{
    asm("mulpd {%1, %0|%0, %1}" : "+x"(a.v) : "x"(b.v));
    return a;
}
inline Lanes operator/ (Lanes a, Lanes b)
{
    return { _mm_div_pd (a.v, b.v) };
}
inline Lanes scaled (Lanes value, Lanes factor)
{
    return { _mm_mul_pd (value.v, factor.v) };
}
inline Lanes abs (Lanes a)
{
    return { _mm_andnot_pd (_mm_set1_pd (-0.0), a.v) };
}
inline Lanes sqrt (Lanes a)
{
    return { _mm_sqrt_pd (a.v) };
}
inline Lanes::Condition isGreater (Lanes a, Lanes b)
{
    return _mm_cmpgt_pd (a.v, b.v);
}
inline Lanes::Condition isLess (Lanes a, Lanes b)
{
    return _mm_cmplt_pd (a.v, b.v);
}
inline Lanes::Condition isEqual (Lanes a, Lanes b)
{
    return _mm_cmpeq_pd (a.v, b.v);
}
inline Lanes select (Lanes::Condition condition, Lanes ifTrue, Lanes ifFalse)
{
    return { _mm_or_pd (_mm_and_pd (condition, ifTrue.v), _mm_andnot_pd (condition, ifFalse.v)) };
}

inline void loadComplex (const double* spectrum, Lanes& re, Lanes& im)
{
    const __m128d first = _mm_loadu_pd (spectrum);
    const __m128d second = _mm_loadu_pd (spectrum + 2);
    re = { _mm_unpacklo_pd (first, second) };
    im = { _mm_unpackhi_pd (first, second) };
}

inline void storeComplex (double* spectrum, Lanes re, Lanes im)
{
    _mm_storeu_pd (spectrum, _mm_unpacklo_pd (re.v, im.v));
    _mm_storeu_pd (spectrum + 2, _mm_unpackhi_pd (re.v, im.v));
}

#endif
} // namespace OVELLE_ISA_NAMESPACE
