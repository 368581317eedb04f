// Version texts of services and libraries: major.minor.patch with an
// optional "-" or "+" suffix that is accepted and not kept.
#pragma once

#include <cstdint>
#include <string_view>

namespace libzel::detail {

struct VersionNumber {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

// Each number is one or more digits within 32 bits, without a leading zero
// unless it is "0"; no blanks anywhere. Anything else throws
// std::invalid_argument "invalid version string: {}" with the whole text.
VersionNumber ParseVersionString(std::string_view text);

}  // namespace libzel::detail
