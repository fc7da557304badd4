#pragma once

// Exact integer rounding of a quotient, the two ways the drawing components round: to the nearest
// whole number with an exact half to the even neighbour (bar fill, position text, colour blends),
// and Windows MulDiv with halves away from zero (colour ramps). Both work on 64-bit integers, so
// they never meet the overflow of 32-bit differences or the error of floating-point division.

#include <cstdint>

// Numerator / Denominator rounded to nearest, an exact half to the even neighbour (so 2.5 gives 2,
// 7.5 gives 8, -12.5 gives -12). Denominator must not be 0, and neither may be INT64_MIN.
int64_t RoundHalfEvenDiv(int64_t Numerator, int64_t Denominator);

// Windows MulDiv: Number * Numerator / Denominator with a 64-bit product, rounded to nearest with
// halves away from zero (127.5 gives 128, -127.5 gives -128); -1 when Denominator is 0 or the
// result does not fit in 32 bits.
int32_t MulDiv(int32_t Number, int32_t Numerator, int32_t Denominator);
