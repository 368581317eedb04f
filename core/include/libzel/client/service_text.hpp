// Text that a service sent (job ids, messages, warnings, error bodies) on
// its way into a log line, a warning or an exception text. A hostile or
// broken service must not be able to start a log record of its own with a
// line break, nor drive the user's terminal with escape sequences, nor turn
// the text around with bidirectional controls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "libzel/utf8.hpp"

namespace libzel::detail {

// A byte below 0x20, or DEL (0x7f).
constexpr bool IsControlCharacter(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// Whether `text` holds a control character: a byte IsControlCharacter
// names, a C1 control (U+0080 to U+009F, CSI among them), a line or
// paragraph separator (U+2028, U+2029) or a bidirectional control (U+202A
// to U+202E, U+2066 to U+2069), the last three in UTF-8.
bool HasControlCharacters(std::string_view text) noexcept;

// `text` with each control character written as an escape: "\n", "\r" and
// "\t" for those three, "\x" and two lower-case hex digits for the other
// bytes and for the C1 controls ("\x1b", "\x7f", "\x9b"), "\u" and four for
// the separators and bidirectional controls ("\u2028", "\u202e"). Every
// other byte, a backslash included, is kept. It masks nothing: a text
// from outside goes through detail::MaskServiceText first.
std::string EscapeControlCharacters(std::string_view text);

// `text` with the secrets in force hidden (SecretMask::Guard), each NUL byte
// and each broken UTF-8 sequence replaced by U+FFFD, the other control
// characters escaped (EscapeControlCharacters), and cut after kQuotedBytes
// bytes of the masked text (at a character boundary) with "... [cut: {n}
// bytes in all]", n the size of `text`. Service text bound for a log record or an
// exception text passes through it: Python reads an error text as a C
// string of strict UTF-8, so a NUL would cut it short and a stray byte
// would replace it by a UnicodeDecodeError; a line break or an escape
// sequence would forge log lines or reach the terminal; and a text of
// megabytes helps nobody in a message.
inline constexpr std::size_t kQuotedBytes = 4096;
std::string SafeErrorText(std::string_view text);

// As SafeErrorText, but a NUL is escaped like the other control characters
// ("\x00"): for the texts a service writes for people (messages, warnings,
// job ids and states), as against whole answers quoted in an error text.
std::string EscapedServiceText(std::string_view text);

}  // namespace libzel::detail
