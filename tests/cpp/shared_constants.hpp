// Constants that many test files use, defined once: the test files compile
// in batches, where two definitions of one name would clash.
#pragma once

#include <cstddef>
#include <limits>

namespace libzel {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr std::size_t kMiB = std::size_t{1} << 20;
// The tolerance of the polynomial tests' comparisons of coefficients.
inline constexpr double kTolerance = 1e-9;

}  // namespace libzel
