// The stream through which the library reads and writes each connection
// of an HttpClient: its socket waits are the exchange's own (a stop or
// Ctrl+C ends them), and it bounds what the library is handed.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "libzel/client/http_client.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "http_client_impl.hpp"

namespace libzel::detail {

// What a connection may receive before the answer's headers end.
inline constexpr std::uint64_t kMaxHeadBytes = 1 << 20;
// A socket wait that lasts this long fails the exchange as a transport
// failure, on the library's streams and on WatchedStream alike.
inline constexpr std::chrono::seconds kReadTimeout{86400};
inline constexpr std::chrono::seconds kWriteTimeout{3600};
// What a plain connection asks its socket for at a time.
inline constexpr std::size_t kReadPiece = std::size_t{32} << 10;

// Until `fd` is ready for `events` (true), or `end` passes or the request
// is to end (false). The wait goes in slices: between two, the request's
// stop, its job's stop and, on a thread that let go of the host lock (work
// on the calling thread), the host's signals are looked at; a socket that
// is ready at once is looked at once a slice all the same.
inline bool WaitForSocket(HttpClient::Impl &impl, int fd, short events, std::chrono::steady_clock::time_point end) {
    const auto slice = static_cast<int>(kWaitSlice.count());
    for (;;) {
        pollfd watched{fd, events, 0};
        const int ready = poll(&watched, 1, slice);
        if (ready > 0) return impl.WatchWhenDue();
        if (ready < 0 && errno != EINTR) return false;
        if (!impl.Watch() || std::chrono::steady_clock::now() >= end) return false;
    }
}

// The library's stream of one connection, plain or TLS, whose socket waits
// are made here (WaitForSocket), and which bounds what the library is handed.
class WatchedStream final : public httplib::Stream {
  public:
    WatchedStream(int fd, SSL *ssl, HttpClient::Impl &impl) : fd_(fd), ssl_(ssl), impl_(impl) {}

    bool is_readable() const override {
        return (ssl_ != nullptr && SSL_pending(ssl_) > 0) || piece_start_ < piece_end_ || WaitFor(POLLIN);
    }
    bool is_writable() const override { return WaitFor(POLLOUT); }

    // The socket is read here, not by the library: its own read keeps part
    // of what it received in a buffer that no socket wait would see.
    ssize_t read(char *data, size_t size) override {
        // Before any data: SSL_read and ReadPlain hand out what they have
        // buffered without a socket wait, and an endless answer always has more.
        if (!impl_.WatchWhenDue()) return -1;
        const ssize_t got = ssl_ != nullptr ? ReadTls(data, size) : ReadPlain(data, size);
        // What was read ahead of the library does not count yet: the end of
        // the headers moves the bound.
        if (got > 0 && !Count(static_cast<std::size_t>(got))) return -1;
        return got;
    }

    ssize_t write(const char *data, size_t size) override {
        if (ssl_ != nullptr) return WriteTls(data, size);
        for (;;) {
            if (!is_writable()) return -1;
            const ssize_t sent = send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            return sent;
        }
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { Address(getpeername, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { Address(getsockname, ip, port); }
    socket_t socket() const override { return fd_; }

  private:
    bool WaitFor(short events) const {
        const auto end = std::chrono::steady_clock::now() + (events == POLLIN ? kReadTimeout : kWriteTimeout);
        return WaitForSocket(impl_, fd_, events, end);
    }

    // The library asks for the header block one byte at a time: the socket
    // is read a piece at a time, and waited on only once the piece is
    // handed out, as OpenSSL does with a TLS record.
    ssize_t ReadPlain(char *data, size_t size) {
        if (piece_start_ == piece_end_) {
            // Straight into the caller's memory: no copy for a large read.
            if (size >= kReadPiece) return Receive(data, size);
            if (!piece_) piece_ = std::make_unique_for_overwrite<char[]>(kReadPiece);
            const ssize_t got = Receive(piece_.get(), kReadPiece);
            if (got <= 0) return got;
            piece_start_ = 0;
            piece_end_ = static_cast<std::size_t>(got);
        }
        const std::size_t handed = std::min(size, piece_end_ - piece_start_);
        std::memcpy(data, piece_.get() + piece_start_, handed);
        piece_start_ += handed;
        return static_cast<ssize_t>(handed);
    }

    ssize_t Receive(char *data, size_t size) {
        for (;;) {
            if (!WaitFor(POLLIN)) return -1;
            const ssize_t got = recv(fd_, data, size, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            return got;
        }
    }

    ssize_t ReadTls(char *data, size_t size) {
        const int length = static_cast<int>(std::min<size_t>(size, INT_MAX));
        for (;;) {
            ERR_clear_error();
            const int got = SSL_read(ssl_, data, length);
            if (got > 0) return got;
            if (!WaitForTls(got)) return got < 0 ? -1 : 0;
        }
    }

    ssize_t WriteTls(const char *data, size_t size) {
        // A write that has to wait is made again with the same arguments,
        // as OpenSSL wants.
        const int length = static_cast<int>(std::min<size_t>(size, INT_MAX));
        for (;;) {
            ERR_clear_error();
            const int sent = SSL_write(ssl_, data, length);
            if (sent > 0) return sent;
            if (!WaitForTls(sent)) return -1;
        }
    }

    // After an SSL call that returned `result`: true once the socket is
    // ready for what it waits for; false when it failed or ended (a peer's
    // end of the stream included) or the request is to end.
    bool WaitForTls(int result) const {
        switch (SSL_get_error(ssl_, result)) {
            case SSL_ERROR_WANT_READ: return WaitFor(POLLIN);
            case SSL_ERROR_WANT_WRITE: return WaitFor(POLLOUT);
            default: return false;
        }
    }

    // kMaxHeadBytes until the headers are read, MaxAnswerBytes more after.
    bool Count(std::size_t bytes) {
        received_ += bytes;
        const std::uint64_t bound = kMaxHeadBytes + (impl_.headers_read ? detail::MaxAnswerBytes() : 0);
        if (received_ <= bound) return true;
        impl_.flooded = true;
        return false;
    }

    template <typename Name>
    void Address(Name name, std::string &ip, int &port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        if (name(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
            inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
            port = ntohs(v4.sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
            inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
            port = ntohs(v6.sin6_port);
        }
        ip = text;
    }

    int fd_;
    SSL *ssl_;
    HttpClient::Impl &impl_;
    std::uint64_t received_ = 0;
    // A plain connection's bytes that the socket gave and the library has
    // not been handed yet: [piece_start_, piece_end_) of piece_.
    std::unique_ptr<char[]> piece_;
    std::size_t piece_start_ = 0;
    std::size_t piece_end_ = 0;
};

}  // namespace libzel::detail
