// Letter case of names read from users: ASCII only, so "İsing" or "Réal"
// never match a name by folding.
#pragma once

#include <cstddef>
#include <string_view>

namespace libzel::detail {

constexpr char ToLowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (ToLowerAscii(a[k]) != ToLowerAscii(b[k])) return false;
    }
    return true;
}

}  // namespace libzel::detail
