// A call on a client reads the client's settings once, at its start, with
// the interpreter lock held: it works on a snapshot that it owns. Another
// thread may write a setting while the call waits (for a service, a library,
// a file) or runs Python code; the write takes effect at the next call, and
// nothing the call still reads is freed under it.
//
// A client kind whose calls fill a cache that the user's client keeps (a
// service version, a loaded library, a built sampler) has
// `Client Snapshot() const`: the values copied, the caches shared. Every
// other kind's snapshot is its plain copy.
#pragma once

namespace vantrel::detail {

template <typename Client>
Client CallSnapshot(const Client &client) {
    if constexpr (requires { client.Snapshot(); }) {
        return client.Snapshot();
    } else {
        return Client(client);
    }
}

}  // namespace vantrel::detail
