#include "libzel/client/service_text.hpp"

#include <algorithm>

namespace libzel::detail {

bool HasControlCharacters(std::string_view text) noexcept {
    return std::any_of(text.begin(), text.end(), IsControlCharacter);
}

std::string EscapeControlCharacters(std::string_view text) {
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (!IsControlCharacter(c)) {
            out += c;
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xf];
            }
        }
    }
    return out;
}

}  // namespace libzel::detail
