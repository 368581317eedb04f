// The zero tolerance of coefficients: both ends count as zero; infinities and
// NaN never do.
#pragma once

namespace libzel::detail {

inline constexpr double kZeroTolerance = 1e-10;

constexpr bool IsWithinZeroTolerance(double v) { return -kZeroTolerance <= v && v <= kZeroTolerance; }

}  // namespace libzel::detail
