// One place that names the formatting library, so messages built with "{}"
// placeholders can move to std::format once the toolchain has it.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <utility>

namespace libzel {

template <typename... Args>
std::string Format(fmt::format_string<Args...> text, Args &&...args) {
    return fmt::format(text, std::forward<Args>(args)...);
}

}  // namespace libzel
