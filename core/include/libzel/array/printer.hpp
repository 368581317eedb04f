// NumPy-like text of an array of polynomials or of numbers: brackets per
// dimension, elements right-aligned to a common width, long rows wrapped and
// large arrays summarised around an ellipsis.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <iosfwd>

#include "libzel/poly/format_poly.hpp"
#include "libzel/array/poly_array.hpp"

namespace libzel {

template <typename T>
class NumArray;

}  // namespace libzel

namespace libzel::detail {

// A field left at 0 takes its default (shown beside it).
struct ArrayPrintOptions {
    std::uint32_t edge_items = 0;  // 3: entries kept at each end of a summarised axis
    std::uint32_t line_width = 0;  // 75: column budget of a one-dimensional row
    std::uint32_t threshold = 0;   // 1000: arrays of more elements are summarised
    std::int32_t precision = 0;    // none: number precision of `out` during the call
};

// Writes the nested text of `array`; elements are in their plain form.
void PrintPolyArray(std::ostream &out, const PolyArray &array, const ArrayPrintOptions &options = {});

// Writes the nested text of `array` in the layout of PrintPolyArray. All
// shown numbers share one notation and width: fixed with as few decimals as
// the shown values need (at most the precision, with trailing zeros blanked),
// or scientific with the precision when a magnitude is below 1e-4 or from
// 1e7 on (three-digit exponents when one is at least 1e99 or below 1e-99).
void PrintNumArray(std::ostream &out, const NumArray<double> &array, const ArrayPrintOptions &options = {});

}  // namespace libzel::detail

// "{}" plain, "{:r}" repr, "{:l}" LaTeX; the print options are read at each call.
template <>
struct fmt::formatter<libzel::PolyArray> : libzel::detail::PrintFormatSpec<true> {

    auto format(const libzel::PolyArray &array, format_context &ctx) const -> format_context::iterator;
};
