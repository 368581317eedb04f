// Changes to the term table that keep its zero rule: no stored coefficient
// lies within the zero tolerance.
#pragma once

#include <utility>

#include "libzel/poly/poly_map.hpp"
#include "libzel/poly/tolerance.hpp"

namespace libzel::detail {

// Adds c into the term at `it` and drops the term when the sum vanishes.
inline void AddIntoTerm(PolyMapType &table, PolyMapType::iterator it, double c) {
    const double sum = it->second + c;
    if (IsWithinZeroTolerance(sum)) {
        table.erase(it);
    } else {
        it->second = sum;
    }
}

// Equal keys sum; a coefficient or a sum within the zero tolerance leaves no term.
inline void AddTermTo(PolyMapType &table, Symbols key, double c) {
    if (IsWithinZeroTolerance(c)) return;
    auto [it, inserted] = table.try_emplace(std::move(key), c);
    if (!inserted) AddIntoTerm(table, it, c);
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
