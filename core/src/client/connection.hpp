// The connections of an exchange, made on the exchange's own waits (sliced,
// so that a stop or Ctrl+C ends them): to the service or a plain proxy, and
// the tunnel through a proxy to an https service, our own CONNECT, before
// the TLS handshake runs over it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "libzel/client/http_client.hpp"

namespace libzel::detail {

struct ConnectionHooks {
    // Sees each socket as soon as it exists (after the name lookup), so that
    // a stop can shut it.
    std::function<void(int fd)> opened;
    // Until `fd` is ready for `events` (true), `limit` runs out or the
    // exchange is to end (false).
    std::function<bool(int fd, short events, std::chrono::milliseconds limit)> wait;
};

struct Connection {
    int fd = -1;  // non-blocking; -1 when no address could be reached
    bool timed_out = false;  // the last address tried did not answer in time
};

// The first address of `host` that accepts a connection within `timeout`;
// the caller closes it.
Connection Connect(const std::string &host, const std::string &port, std::chrono::milliseconds timeout,
                   const ConnectionHooks &hooks);

struct TunnelAnswer {
    int status = 0;
    // The connection, open when the proxy answered 200; the caller closes it.
    int fd = -1;
};

// Nothing when the proxy cannot be reached or answers no HTTP.
std::optional<TunnelAnswer> OpenTunnel(const ParsedUrl &proxy, const std::string &target,
                                       const std::string &proxy_authorization, const ConnectionHooks &hooks);

}  // namespace libzel::detail
