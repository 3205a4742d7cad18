#include "UpmixRoundedMath.h"

// Compiled with the strict floating-point flags: the error-free sums and
// products below are exact only when no multiply and add are fused.

namespace
{
// The unevaluated sum hi + lo, with lo below half a unit in the last place of
// hi: a number to about 106 bits.
struct DoubleDouble
{
    double hi, lo;
};

// a + b exactly: the rounded sum and its rounding error (Knuth).
DoubleDouble twoSum (double a, double b) noexcept
{
    const double sum = a + b;
    const double bPart = sum - a;
    return { sum, (a - (sum - bPart)) + (b - bPart) };
}

// a cut into a high half with at most 26 significant bits and the rest, so
// that the product of two halves is exact (Dekker). No overflow below 2^996.
DoubleDouble split (double a) noexcept
{
    const double scaled = 134217729.0 * a; // 2^27 + 1
    const double high = scaled - (scaled - a);
    return { high, a - high };
}

// a * b exactly: the rounded product and its rounding error (Dekker).
DoubleDouble twoProduct (double a, double b) noexcept
{
    const double product = a * b;
    const auto x = split (a);
    const auto y = split (b);
    return { product, ((x.hi * y.hi - product) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo };
}

DoubleDouble operator+ (DoubleDouble a, DoubleDouble b) noexcept
{
    // Exact sums of the high and the low parts, then two renormalisations;
    // accurate even when a and b nearly cancel.
    const auto high = twoSum (a.hi, b.hi);
    const auto low = twoSum (a.lo, b.lo);
    const auto partial = twoSum (high.hi, high.lo + low.hi);
    return twoSum (partial.hi, partial.lo + low.lo);
}

DoubleDouble operator- (DoubleDouble a) noexcept
{
    return { -a.hi, -a.lo };
}

DoubleDouble operator- (DoubleDouble a, DoubleDouble b) noexcept
{
    return a + -b;
}

DoubleDouble operator* (DoubleDouble a, DoubleDouble b) noexcept
{
    const auto product = twoProduct (a.hi, b.hi);
    return twoSum (product.hi, product.lo + (a.hi * b.lo + a.lo * b.hi));
}

DoubleDouble operator* (DoubleDouble a, double b) noexcept
{
    const auto product = twoProduct (a.hi, b);
    return twoSum (product.hi, product.lo + a.lo * b);
}

DoubleDouble operator/ (DoubleDouble a, DoubleDouble b) noexcept
{
    // Long division: each quotient digit takes off what it accounts for.
    const double first = a.hi / b.hi;
    auto remainder = a - b * first;
    const double second = remainder.hi / b.hi;
    remainder = remainder - b * second;
    const double third = remainder.hi / b.hi;
    return twoSum (first, second) + DoubleDouble{ third, 0.0 };
}

constexpr DoubleDouble one{ 1.0, 0.0 };

DoubleDouble whole (int n) noexcept
{
    return { (double)n, 0.0 };
}

// The double nearest the double-double: hi already is, as every operation
// above ends in an exact sum.
double rounded (DoubleDouble a) noexcept
{
    return a.hi + a.lo;
}

// pi / 2 as the sum of four doubles, each the nearest double to what the ones
// before it leave (computed with MPFR at 400 bits): 211 bits, enough for the
// cancellation when x lies close to a multiple of pi / 2.
constexpr double halfPi[4] = { 0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54, -0x1.f1976b7ed8fbcp-110,
                               0x1.4cf98e804177dp-164 };

// x = r + quadrant pi / 2 with |r| <= pi / 4 (and a hair).
struct Reduced
{
    DoubleDouble r;
    int quadrant; // modulo 4
};

Reduced reduce (double x) noexcept
{
    const int q = (int)(x * 0.63661977236758134 + (x < 0.0 ? -0.5 : 0.5));
    // q times each part of pi / 2 is exact as a double-double (q is small),
    // and x - q pi / 2 is summed with the larger parts first.
    auto r = DoubleDouble{ x, 0.0 } - twoProduct (q, halfPi[0]);
    r = r - twoProduct (q, halfPi[1]);
    r = r - twoProduct (q, halfPi[2]);
    r = r - DoubleDouble{ q * halfPi[3], 0.0 };
    return { r, q };
}

// The Taylor series of sin r and cos r for |r| <= pi / 4, by Horner's rule
// from the smallest term up; the first term left out is below 2^-115.
DoubleDouble sinOfReduced (DoubleDouble r) noexcept
{
    const auto square = r * r;
    auto sum = one;
    for (int k = 15; k >= 1; --k)
        sum = one - sum * square / whole (2 * k * (2 * k + 1));
    return r * sum;
}

DoubleDouble cosOfReduced (DoubleDouble r) noexcept
{
    const auto square = r * r;
    auto sum = one;
    for (int k = 15; k >= 1; --k)
        sum = one - sum * square / whole ((2 * k - 1) * (2 * k));
    return sum;
}

// cos (r + quadrant pi / 2), rounded once.
double cosInQuadrant (DoubleDouble r, int quadrant) noexcept
{
    switch (quadrant & 3)
    {
        case 0:
            return rounded (cosOfReduced (r));
        case 1:
            return rounded (-sinOfReduced (r));
        case 2:
            return rounded (-cosOfReduced (r));
        default:
            return rounded (sinOfReduced (r));
    }
}
} // namespace

double correctlyRoundedCos (double x) noexcept
{
    const auto [r, quadrant] = reduce (x);
    return cosInQuadrant (r, quadrant);
}

double correctlyRoundedSin (double x) noexcept
{
    // sin x = cos (x - pi / 2), three quarter turns on.
    const auto [r, quadrant] = reduce (x);
    return cosInQuadrant (r, quadrant + 3);
}

double correctlyRoundedExp (double x) noexcept
{
    // The Taylor series of exp |x|, whose terms are all positive, summed until
    // a term no longer counts; exp of a negative x is its reciprocal.
    const double magnitude = x < 0.0 ? -x : x;
    auto sum = one;
    auto term = one;
    for (int n = 1; term.hi > sum.hi * 0x1p-112; ++n)
    {
        term = term * magnitude / whole (n);
        sum = sum + term;
    }
    return rounded (x < 0.0 ? one / sum : sum);
}
