// The one tolerance of the library: a coefficient within 1e-10 of zero is not
// stored, and a value within 1e-10 of 0, 1, -1, an integer or a bound counts
// as that value. Both ends of a range count; infinities and NaN are never
// within it.
#pragma once

#include <cmath>

namespace libzel {

inline constexpr double kZeroTolerance = 1e-10;

constexpr bool IsWithinZeroTolerance(double v) { return -kZeroTolerance <= v && v <= kZeroTolerance; }

// `x` within the tolerance of `target`; symmetric in its arguments.
constexpr bool IsNear(double x, double target) {
    return x + kZeroTolerance >= target && x <= target + kZeroTolerance;
}

// Within the tolerance of the integer below or above `x`.
inline bool IsNearInteger(double x) {
    const double below = std::floor(x);
    return x <= below + kZeroTolerance || x + kZeroTolerance >= below + 1;
}

// `x` at or above `bound`, or below it by no more than the tolerance.
constexpr bool IsAtLeastWithinTolerance(double x, double bound) { return x + kZeroTolerance >= bound; }

// `x` at or below `bound`, or above it by no more than the tolerance.
constexpr bool IsAtMostWithinTolerance(double x, double bound) { return x <= bound + kZeroTolerance; }

}  // namespace libzel
