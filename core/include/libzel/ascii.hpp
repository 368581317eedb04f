// Names matched without regard to ASCII letter case: enumeration names given
// as strings ("binary", "QUADRATICRELAXATION"). Only A-Z fold; no other
// letter does, and nothing is trimmed.
#pragma once

#include <cstddef>
#include <string_view>

namespace libzel::detail {

constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (ToLowerAscii(a[k]) != ToLowerAscii(b[k])) return false;
    }
    return true;
}

}  // namespace libzel::detail
