// One place that names the formatting library, so messages built with "{}"
// placeholders can move to std::format once the toolchain has it.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <string>
#include <utility>

namespace libzel {

template <typename... Args>
std::string Format(fmt::format_string<Args...> text, Args &&...args) {
    return fmt::format(text, std::forward<Args>(args)...);
}

namespace detail {

enum class PrintFormat : std::uint8_t { Plain = 0, Repr = 1, Latex = 3 };

// The format specs of the system's text forms: "" plain, "r" repr and, where
// a type has one, "l" LaTeX; anything else is refused.
template <bool HasLatex>
struct PrintFormatSpec {
    PrintFormat form = PrintFormat::Plain;

    constexpr auto parse(fmt::format_parse_context &ctx) -> decltype(ctx.begin()) {
        auto it = ctx.begin();
        if (it != ctx.end() && (*it == 'r' || (HasLatex && *it == 'l'))) {
            form = *it == 'r' ? PrintFormat::Repr : PrintFormat::Latex;
            ++it;
        }
        if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid format");
        return it;
    }
};

}  // namespace detail
}  // namespace libzel
