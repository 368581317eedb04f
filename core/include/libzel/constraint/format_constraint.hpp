// The printed forms of constraints and constraint lists: plain ("{}"),
// representation ("{:r}") and LaTeX ("{:l}"). Numbers follow the print
// option `precision`; lists keep max(threshold / 2, 1) items on each side of
// an ellipsis when longer than the list threshold of the form, unless
// `full_print` is set. The options are read at every call.
#pragma once

#include <string>

#include "libzel/constraint/constraint.hpp"
#include "libzel/constraint/constraint_list.hpp"
#include "libzel/format.hpp"

namespace libzel {

// Appends the text of the constraint or list; another form throws
// std::runtime_error "invalid format specifier".
fmt::appender FormatConstraint(fmt::appender out, const Constraint &c, detail::PrintFormat format);
fmt::appender FormatConstraintList(fmt::appender out, const ConstraintList &l, detail::PrintFormat format);

namespace detail {

// The label with LaTeX's special characters written as commands (a_b gives
// a\_b, a\b gives a\textbackslashb).
std::string EscapeLatex(std::string text);

}  // namespace detail
}  // namespace libzel

template <>
struct fmt::formatter<libzel::Constraint> : libzel::detail::PrintFormatSpec<true> {
    auto format(const libzel::Constraint &c, format_context &ctx) const -> decltype(ctx.out()) {
        return libzel::FormatConstraint(ctx.out(), c, form);
    }
};

template <>
struct fmt::formatter<libzel::ConstraintList> : libzel::detail::PrintFormatSpec<true> {
    auto format(const libzel::ConstraintList &l, format_context &ctx) const -> decltype(ctx.out()) {
        return libzel::FormatConstraintList(ctx.out(), l, form);
    }
};
