// The bound a strict relation stands for when a client can send only "<=" and
// ">=": for a left-hand side that takes only integer values, the nearest
// integer inside the bound (the bound the penalty form also uses); any
// other left-hand side keeps the bound as it is.
#pragma once

#include <cmath>

#include "libzel/constraint/constraint.hpp"
#include "libzel/poly/tolerance.hpp"

namespace libzel::detail {

// left < bound as left <= StrictUpperBound(left, bound).
inline double StrictUpperBound(const Poly &left, double bound) {
    return IsIntegerValued(left) ? std::ceil(bound - kZeroTolerance) - 1 : bound;
}

// left > bound as left >= StrictLowerBound(left, bound).
inline double StrictLowerBound(const Poly &left, double bound) {
    return IsIntegerValued(left) ? std::floor(bound + kZeroTolerance) + 1 : bound;
}

}  // namespace libzel::detail
