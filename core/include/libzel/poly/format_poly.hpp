// The text of a polynomial, as every printer of the library writes it.
//
// Terms come in descending degree, ties by ascending ids, joined by " + " and
// " - "; a coefficient within 1e-10 of 1 is left out before variables. Long
// polynomials are summarised around an elision text according to the print
// options, which are read at every call.
#pragma once

#include "libzel/format.hpp"

#include <cstdint>

namespace libzel {

class Poly;

// Appends the text of `poly` in form `format` to `out`.
fmt::appender FormatPoly(fmt::appender out, const Poly &poly, detail::PrintFormat format);

}  // namespace libzel

// "{}" plain, "{:r}" repr, "{:l}" LaTeX.
template <>
struct fmt::formatter<libzel::Poly> : libzel::detail::PrintFormatSpec<true> {

    auto format(const libzel::Poly &poly, format_context &ctx) const -> decltype(ctx.out()) {
        return libzel::FormatPoly(ctx.out(), poly, form);
    }
};
