// UTF-8 as Python reads it. Text that reaches Python must be strict UTF-8:
// a stray byte in an error text would turn the error into a
// UnicodeDecodeError, and one in a name would make it unprintable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace libzel::detail {

// The well-formed UTF-8 sequence at the start of non-empty `text`: its
// length, or, when it is broken, the length of its longest valid start (at
// least 1 byte), which becomes one U+FFFD as in Python's "replace" decoding.
struct Utf8Prefix {
    std::size_t length;
    bool valid;
};
Utf8Prefix ReadUtf8Prefix(std::string_view text) noexcept;

// The offset of the first broken sequence in `text`, or npos when it is all
// well-formed UTF-8.
std::size_t FindBrokenUtf8(std::string_view text) noexcept;

// `text` with each broken UTF-8 sequence replaced by U+FFFD.
std::string ReplaceBrokenUtf8(std::string_view text);

}  // namespace libzel::detail
