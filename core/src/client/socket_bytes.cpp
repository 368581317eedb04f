// A unit of its own: glibc's <netinet/tcp.h> lacks tcpi_bytes_received and
// cannot be included together with the kernel's <linux/tcp.h>.
#include "socket_bytes.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace libzel::detail {

std::optional<std::uint64_t> BytesReceived(int fd) noexcept {
    tcp_info info{};
    socklen_t length = sizeof(info);
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
    if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received)) return std::nullopt;
    return info.tcpi_bytes_received;
}

}  // namespace libzel::detail
