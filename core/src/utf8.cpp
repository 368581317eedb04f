/*
 * Finds and repairs malformed UTF-8. ReadUtf8Prefix judges the sequence at the front of a text and
 * says how many bytes to consume; the other two step through the text by that length, one stopping
 * at the first broken sequence and the other replacing each.
 */
#include "libzel/utf8.hpp"

namespace libzel::detail {

// The text must not be empty, as the first byte is read unchecked. The length is at least 1 even
// for broken input, so callers always advance.
Utf8Prefix ReadUtf8Prefix(std::string_view text) noexcept {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, true};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // overlong
        if (lead == 0xed) high = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;   // overlong
        if (lead == 0xf4) high = 0x8f;  // beyond U+10FFFF
    } else {
        // A stray continuation byte, 0xc0, 0xc1 or anything above 0xf4 cannot start a sequence.
        return {1, false};
    }
    for (std::size_t k = 1; k < length; ++k) {
        // Returns just the bytes that fitted, leaving the offending one to be read afresh: e2 82
        // 41 gives length 2, and 41 survives as a letter. The size test comes first, so a
        // truncated text is not overrun.
        if (k == text.size() || byte(k) < low || byte(k) > high) return {k, false};
        // The narrowed limits apply to the second byte alone.
        low = 0x80;
        high = 0xbf;
    }
    return {length, true};
}

std::size_t FindBrokenUtf8(std::string_view text) noexcept {
    std::size_t offset = 0;
    while (offset < text.size()) {
        // ASCII runs are the common case: no sequence to decode.
        if (static_cast<unsigned char>(text[offset]) < 0x80) {
            ++offset;
            continue;
        }
        const Utf8Prefix prefix = ReadUtf8Prefix(text.substr(offset));
        if (!prefix.valid) return offset;
        offset += prefix.length;
    }
    return std::string_view::npos;
}

std::string ReplaceBrokenUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Prefix prefix = ReadUtf8Prefix(text);
        if (prefix.valid) {
            out += text.substr(0, prefix.length);
        } else {
            // One replacement stands for the whole broken prefix, and its three bytes can make the
            // output longer than the input.
            out += "\xef\xbf\xbd";
        }
        text.remove_prefix(prefix.length);
    }
    return out;
}

}  // namespace libzel::detail
