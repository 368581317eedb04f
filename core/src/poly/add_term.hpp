// Polynomial addition of one term into a table.
#pragma once

#include <utility>

#include "libzel/poly/poly_map.hpp"
#include "zero_tolerance.hpp"

namespace libzel::detail {

// Equal keys sum; a coefficient or a sum within the zero tolerance leaves no term.
inline void AddTermTo(PolyMapType &table, Symbols key, double c) {
    if (IsWithinZeroTolerance(c)) return;
    auto [it, inserted] = table.try_emplace(std::move(key), c);
    if (!inserted) AddIntoTerm(table, it, c);
}

}  // namespace libzel::detail
