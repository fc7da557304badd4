/*
 * Both divisions split off the sign, divide the magnitudes as unsigned 64-bit values, then raise
 * the quotient when the remainder reaches half the divisor. They differ only in how an exact half
 * is settled.
 */
#include "components/Rounding.h"

#include <limits>

int64_t RoundHalfEvenDiv(int64_t Numerator, int64_t Denominator) {
    const bool negative = (Numerator < 0) != (Denominator < 0);
    // Subtracting from 0 in unsigned arithmetic gives the magnitude without negating a signed
    // value.
    const uint64_t n = Numerator < 0 ? 0 - uint64_t(Numerator) : uint64_t(Numerator);
    const uint64_t d = Denominator < 0 ? 0 - uint64_t(Denominator) : uint64_t(Denominator);
    uint64_t q = n / d;
    const uint64_t r = n % d;
    if (2 * r > d || (2 * r == d && (q & 1) != 0))
        ++q;
    return negative ? -int64_t(q) : int64_t(q);
}

int32_t MulDiv(int32_t Number, int32_t Numerator, int32_t Denominator) {
    if (Denominator == 0)
        return -1;
    const int64_t product = int64_t(Number) * Numerator;
    const bool negative = (product < 0) != (Denominator < 0);
    const uint64_t n = product < 0 ? 0 - uint64_t(product) : uint64_t(product);
    const uint64_t d = Denominator < 0 ? 0 - uint64_t(int64_t(Denominator)) : uint64_t(Denominator);
    uint64_t q = n / d;
    // Any remainder of one half or more rounds the magnitude up. Example: 255 / 2 gives 127
    // remainder 1, so 128, or -128 after the sign is applied.
    if (2 * (n % d) >= d)
        ++q;
    const int64_t result = negative ? -int64_t(q) : int64_t(q);
    if (result < std::numeric_limits<int32_t>::min() ||
        result > std::numeric_limits<int32_t>::max())
        return -1;
    return int32_t(result);
}
