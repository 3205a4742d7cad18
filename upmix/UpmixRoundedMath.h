#pragma once

// cos, sin and exp for building the model's coefficient tables, the same bits
// on every CPU. The C library picks its code for these functions by CPU (with
// and without FMA, for instance), and its variants disagree in the last place
// for some arguments, which would make the tables, and with them every output,
// depend on the machine. These work in double-double arithmetic (about 104
// bits) from the IEEE basic operations alone and round once at the end, so
// each result is the double nearest the exact value of the function at the
// given argument. (Should an exact value lie within about 2^-100 of its own
// size from a point halfway between two doubles, the rounding could go the
// wrong way; the tests check every argument that the tables use.)
//
// Slow next to the library's functions, and meant for building tables once.

// cos (x) correctly rounded, for |x| <= 16.
double correctlyRoundedCos (double x) noexcept;

// sin (x) correctly rounded, for |x| <= 16.
double correctlyRoundedSin (double x) noexcept;

// exp (x) correctly rounded, for |x| <= 16.
double correctlyRoundedExp (double x) noexcept;
