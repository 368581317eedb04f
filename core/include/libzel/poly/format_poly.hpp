// The text of a polynomial, as every printer of the library writes it.
//
// Terms come in descending degree, ties by ascending ids, joined by " + " and
// " - "; a coefficient within 1e-10 of 1 is left out before variables. Long
// polynomials are summarised around an elision text according to the print
// options, which are read at every call.
#pragma once

#include <fmt/core.h>

#include <cstdint>

namespace libzel {

class Poly;

namespace detail {

enum class PrintFormat : std::uint8_t { Plain = 0, Repr = 1, Latex = 3 };

}  // namespace detail

// Appends the text of `poly` in form `format` to `out`.
fmt::appender FormatPoly(fmt::appender out, const Poly &poly, detail::PrintFormat format);

}  // namespace libzel

// "{}" plain, "{:r}" repr, "{:l}" LaTeX.
template <>
struct fmt::formatter<libzel::Poly> {
    libzel::detail::PrintFormat form = libzel::detail::PrintFormat::Plain;

    constexpr auto parse(format_parse_context &ctx) -> decltype(ctx.begin()) {
        auto it = ctx.begin();
        if (it != ctx.end() && (*it == 'r' || *it == 'l')) {
            form = *it == 'r' ? libzel::detail::PrintFormat::Repr : libzel::detail::PrintFormat::Latex;
            ++it;
        }
        if (it != ctx.end() && *it != '}') ctx.on_error("invalid format");
        return it;
    }

    auto format(const libzel::Poly &poly, format_context &ctx) const -> decltype(ctx.out()) {
        return libzel::FormatPoly(ctx.out(), poly, form);
    }
};
