// A look at the proxy's answer to CONNECT before the HTTP library asks for
// its tunnel: cpp-httplib 0.11 locks itself up for good when that answer
// closes the connection (a refusal such as 407, or an HTTP/1.0 reply), so
// the library only asks once this connection of our own got a tunnel that
// stays open.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "libzel/client/http_client.hpp"

namespace libzel::detail {

struct TunnelAnswer {
    int status = 0;
    // The tunnel stayed open after the answer, as the library needs.
    bool usable = false;
};

// Nothing when the proxy cannot be reached or answers no HTTP. `track` sees
// the socket as soon as it exists, so that a Stop can shut it.
std::optional<TunnelAnswer> ProbeTunnel(const ParsedUrl &proxy, const std::string &target,
                                        const std::string &proxy_authorization, const std::function<void(int)> &track,
                                        int connect_timeout_seconds);

}  // namespace libzel::detail
