// Text that a service sent (job ids, messages, warnings, error bodies) on
// its way into a log line, a warning or an exception text. A hostile or
// broken service must not be able to start a log record of its own with a
// line break, nor drive the user's terminal with escape sequences.
#pragma once

#include <string>
#include <string_view>

namespace libzel::detail {

// A byte below 0x20, or DEL (0x7f).
constexpr bool IsControlCharacter(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

bool HasControlCharacters(std::string_view text) noexcept;

// `text` with each control character written as an escape: "\n", "\r" and
// "\t" for those three, "\x" and two lower-case hex digits for the others
// ("\x1b", "\x7f"). Every other byte, a backslash included, is kept.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace libzel::detail
