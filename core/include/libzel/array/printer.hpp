// NumPy-like text of an array of polynomials: brackets per dimension,
// elements right-aligned to a common width, long rows wrapped and large
// arrays summarised around an ellipsis.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <iosfwd>

#include "libzel/poly/format_poly.hpp"
#include "libzel/array/poly_array.hpp"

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

}  // namespace libzel::detail

// "{}" plain, "{:r}" repr, "{:l}" LaTeX; the print options are read at each call.
template <>
struct fmt::formatter<libzel::PolyArray> : libzel::detail::PrintFormatSpec<true> {

    auto format(const libzel::PolyArray &array, format_context &ctx) const -> format_context::iterator;
};
