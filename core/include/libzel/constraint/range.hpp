// The values a polynomial can take, from the kinds and bounds of its
// variables, and the highest degree per variable type.
//
// The range is exact for constants and for linear polynomials over binary or
// over Ising variables; an enclosure for Ising-only polynomials and, term by
// term, for polynomials of degree at most two otherwise; and a beam search,
// which finds a value of the polynomial but bounds nothing, for binary
// polynomials of degree two and more. Other polynomials of degree three or
// more get no range.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "libzel/poly/poly.hpp"

namespace libzel {

using LhsRange = std::optional<std::pair<double, double>>;

namespace detail {

// Indexed by VariableType: the highest degree, capped at 5, of the terms in
// which a variable of that type occurs (repeats counted); 0 when none does.
using DegreeArray = std::array<int, 4>;
inline constexpr int kDegreeCap = 5;
inline constexpr std::size_t kBinarySlot = 0, kIsingSlot = 1;

DegreeArray GetDegreePerVariableType(const Poly &poly);

// (min, max), or empty when unknown. Warns for a term of degree three or
// more that the beam search does not cover.
LhsRange EstimateRange(const Poly &poly);

// The exact range of a linear binary polynomial; empty when a coefficient is
// not finite.
LhsRange EstimateLinearBinaryRange(const Poly &poly);

// The beam search over the binary variables, keeping `width` states after
// each term: a value the search found, or NaN when a coefficient is not
// finite.
double EstimateBinaryMin(const Poly &poly, std::size_t width);
double EstimateBinaryMax(const Poly &poly, std::size_t width);

inline constexpr std::size_t kBeamWidth = 10;

}  // namespace detail
}  // namespace libzel
