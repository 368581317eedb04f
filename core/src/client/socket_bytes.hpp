// The byte count of a TCP connection, for bounding what a peer sends where
// the HTTP library reads without a limit (response headers).
#pragma once

#include <cstdint>
#include <optional>

namespace libzel::detail {

// Bytes received on the connection of `fd` so far; nothing when the kernel
// does not tell (not TCP, or too old a kernel).
std::optional<std::uint64_t> BytesReceived(int fd) noexcept;

}  // namespace libzel::detail
