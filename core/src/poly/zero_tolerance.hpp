// The zero tolerance of coefficients: both ends count as zero; infinities and
// NaN never do.
#pragma once

#include "libzel/poly/poly_map.hpp"

namespace libzel::detail {

inline constexpr double kZeroTolerance = 1e-10;

constexpr bool IsWithinZeroTolerance(double v) { return -kZeroTolerance <= v && v <= kZeroTolerance; }

// Adds c into the term at `it` and drops the term when the sum vanishes.
inline void AddIntoTerm(PolyMapType &table, PolyMapType::iterator it, double c) {
    const double sum = it->second + c;
    if (IsWithinZeroTolerance(sum)) {
        table.erase(it);
    } else {
        it->second = sum;
    }
}

// Maps every coefficient in place; a term that lands within the zero
// tolerance is erased, which moves the last term into its place, so that
// place is looked at again.
template <typename Op>
void MapCoefficients(PolyMapType &table, Op op) {
    for (auto it = table.begin(); it != table.end();) {
        it->second = op(it->second);
        if (IsWithinZeroTolerance(it->second)) {
            it = table.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace libzel::detail
