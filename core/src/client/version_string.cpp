#include "libzel/client/version_string.hpp"

#include <stdexcept>

#include "libzel/client/http_client.hpp"
#include "libzel/client/service_text.hpp"
#include "libzel/format.hpp"

namespace libzel::detail {
namespace {

// Reads one number at `pos`; false when there is none, it overflows or it
// has a leading zero.
bool ReadNumber(std::string_view text, std::size_t &pos, std::uint32_t &out) {
    const std::size_t start = pos;
    std::uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        if (value > 0xFFFFFFFFu) return false;
        ++pos;
    }
    if (pos == start || (pos - start > 1 && text[start] == '0')) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// Reads the "." after a number; it must not end the text.
bool ReadDot(std::string_view text, std::size_t &pos) {
    if (pos + 1 >= text.size() || text[pos] != '.') return false;
    ++pos;
    return true;
}

}  // namespace

VersionNumber ParseVersionString(std::string_view text) {
    VersionNumber version;
    std::size_t pos = 0;
    const bool ok = ReadNumber(text, pos, version.major) && ReadDot(text, pos) &&
                    ReadNumber(text, pos, version.minor) && ReadDot(text, pos) &&
                    ReadNumber(text, pos, version.patch) &&
                    (pos == text.size() || text[pos] == '-' || text[pos] == '+');
    if (!ok) throw std::invalid_argument(Format("invalid version string: {}", SafeErrorText(text)));
    return version;
}

}  // namespace libzel::detail
