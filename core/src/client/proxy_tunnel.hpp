// The tunnel of an https exchange through a plain proxy: our own CONNECT on
// a connection of our own, whose waits are the exchange's (sliced, so that a
// stop or Ctrl+C ends them), before the TLS handshake with the service runs
// over it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "libzel/client/http_client.hpp"

namespace libzel::detail {

struct TunnelHooks {
    // Sees each socket as soon as it exists, so that a stop can shut it.
    std::function<void(int fd)> opened;
    // Until `fd` is ready for `events` (true), `limit` runs out or the
    // exchange is to end (false).
    std::function<bool(int fd, short events, std::chrono::milliseconds limit)> wait;
};

struct TunnelAnswer {
    int status = 0;
    // The connection, open when the proxy answered 200; the caller closes it.
    int fd = -1;
};

// Nothing when the proxy cannot be reached or answers no HTTP.
std::optional<TunnelAnswer> OpenTunnel(const ParsedUrl &proxy, const std::string &target,
                                       const std::string &proxy_authorization, const TunnelHooks &hooks);

}  // namespace libzel::detail
