// Lists of integers inside messages: "{}" with a Join writes the entries with
// a separator between them and no brackets, each entry formatted with the
// placeholder's own format spec.
#pragma once

#include <fmt/format.h>

#include <iterator>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vantrel::detail {

template <typename T>
struct Join {
    static_assert(std::is_integral_v<T>);
    std::span<const T> entries;
    std::string_view separator;
};

template <typename Range>
Join(const Range &, std::string_view) -> Join<std::remove_cvref_t<decltype(*std::begin(std::declval<const Range &>()))>>;

}  // namespace vantrel::detail

template <typename T>
struct fmt::formatter<vantrel::detail::Join<T>> : fmt::formatter<T> {
    template <typename Context>
    auto format(const vantrel::detail::Join<T> &join, Context &ctx) const {
        auto out = ctx.out();
        bool first = true;
        for (const T &entry : join.entries) {
            if (!first) out = fmt::format_to(out, "{}", join.separator);
            first = false;
            ctx.advance_to(out);
            out = fmt::formatter<T>::format(entry, ctx);
        }
        return out;
    }
};
