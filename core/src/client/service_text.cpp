#include "libzel/client/service_text.hpp"

#include <algorithm>
#include <memory>

#include "libzel/client/secret_mask.hpp"
#include "libzel/format.hpp"

namespace libzel::detail {
namespace {

constexpr std::string_view kHex = "0123456789abcdef";

// The UTF-8 forms of the controls beyond ASCII: C1 is C2 80 to C2 9F; the
// separators and the embeddings and overrides are E2 80 A8 to E2 80 AE; the
// isolates E2 81 A6 to E2 81 A9.
struct WideControl {
    std::size_t length;  // 0 when `text` starts with none
    unsigned code;
};

WideControl ReadWideControl(std::string_view text) noexcept {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    if (text.size() >= 2 && byte(0) == 0xc2 && byte(1) >= 0x80 && byte(1) <= 0x9f) return {2, byte(1)};
    if (text.size() >= 3 && byte(0) == 0xe2) {
        const unsigned code = 0x2000u + ((byte(1) & 0x3fu) << 6) + (byte(2) & 0x3fu);
        const bool continued = (byte(1) & 0xc0) == 0x80 && (byte(2) & 0xc0) == 0x80;
        if (continued && ((code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069))) return {3, code};
    }
    return {0, 0};
}

void AppendHex(std::string &out, unsigned value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// SafeErrorText and EscapedServiceText: they differ in the NUL alone. The
// secrets in force are hidden first, in as much of the text as the quote can
// show (a UTF-8 character that starts before the cut may end 3 bytes after
// it); the count of the cut is that of the service's text.
std::string QuoteServiceText(std::string_view text, bool nul_as_replacement) {
    const std::size_t total = text.size();
    std::size_t consumed = total;
    const std::shared_ptr<const SecretMask> secrets = SecretsInForce();
    const std::string masked =
        secrets ? secrets->ApplyToHead(text, kQuotedBytes + 4, &consumed) : std::string(text.substr(0, kQuotedBytes + 4));
    std::string_view rest = masked;
    std::string out;
    out.reserve(std::min(total, kQuotedBytes));
    while (!rest.empty()) {
        if (masked.size() - rest.size() >= kQuotedBytes) {
            out += Format("... [cut: {} bytes in all]", total);
            break;
        }
        const Utf8Prefix prefix = ReadUtf8Prefix(rest);
        if (prefix.valid && !(nul_as_replacement && rest.front() == '\0')) {
            out += EscapeControlCharacters(rest.substr(0, prefix.length));
        } else {
            out += "\xef\xbf\xbd";
        }
        rest.remove_prefix(prefix.length);
    }
    return out;
}

}  // namespace

bool HasControlCharacters(std::string_view text) noexcept {
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (IsControlCharacter(text[k]) || ReadWideControl(text.substr(k)).length != 0) return true;
    }
    return false;
}

std::string EscapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size();) {
        const char c = text[k];
        if (const WideControl wide = ReadWideControl(text.substr(k)); wide.length != 0) {
            out += wide.length == 2 ? "\\x" : "\\u";
            AppendHex(out, wide.code, wide.length == 2 ? 2 : 4);
            k += wide.length;
            continue;
        }
        ++k;
        if (!IsControlCharacter(c)) {
            out += c;
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += "\\x"; AppendHex(out, static_cast<unsigned char>(c), 2);
        }
    }
    return out;
}

std::string SafeErrorText(std::string_view text) { return QuoteServiceText(text, true); }

std::string EscapedServiceText(std::string_view text) { return QuoteServiceText(text, false); }

}  // namespace libzel::detail
