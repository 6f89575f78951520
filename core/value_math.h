// Conversions between the double arithmetic of commands and the 32-bit integers of variables.
// "round" is to the nearest integer with ties to even (the floating-point unit's default mode,
// which the runtime never changes); "trunc" is toward zero. Both refuse values that do not fit a
// signed 64-bit integer (and NaN) instead of invoking undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace kivo {

// 2^63: the smallest double that no longer fits a signed 64-bit integer.
inline constexpr double kTwoPow63 = 9223372036854775808.0;

inline bool fitsInt64(double whole) {
    return whole >= -kTwoPow63 && whole < kTwoPow63;
}

// round(x) as a double. Below 2^52 adding and taking away 2^52 (with x's sign) leaves the
// nearest integer, ties to even, in the default rounding mode; from 2^52 on every double is whole.
// This keeps the hot path free of a library call; NaN passes through.
inline double roundHalfEven(double x) {
    constexpr double kTwoPow52 = 4503599627370496.0;
    if (!(std::fabs(x) < kTwoPow52)) return x;
    const double shift = std::copysign(kTwoPow52, x);
    return (x + shift) - shift;
}

// round(x) into out; false when the result does not fit 64 bits.
inline bool roundToInt64(double x, int64_t& out) {
    const double r = roundHalfEven(x);
    if (!fitsInt64(r)) return false;
    out = static_cast<int64_t>(r);
    return true;
}

// trunc(x) into out; false when the result does not fit 64 bits.
inline bool truncToInt64(double x, int64_t& out) {
    const double t = std::trunc(x);
    if (!fitsInt64(t)) return false;
    out = static_cast<int64_t>(t);
    return true;
}

// The low 32 bits of v as a signed value (two's-complement wrap).
inline int32_t low32(int64_t v) {
    return static_cast<int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// What a variable receives when r is stored into it: round(r), low 32 bits kept.
inline bool toVariableValue(double r, int32_t& out) {
#if defined(__x86_64__)
    // Every store of a command ends here. The processor's conversion rounds to nearest with
    // ties to even in the default rounding mode, as roundHalfEven does, and gives the one value
    // -2^63 for anything out of range or NaN; only that value needs the full check.
    const int64_t whole = _mm_cvtsd_si64(_mm_set_sd(r));
    if (whole != INT64_MIN) [[likely]] {
        out = low32(whole);
        return true;
    }
#endif
    int64_t checked;
    if (!roundToInt64(r, checked)) return false;
    out = low32(checked);
    return true;
}

// 32-bit arithmetic that wraps instead of overflowing (the products and sums of the outputs).
inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

}  // namespace kivo
