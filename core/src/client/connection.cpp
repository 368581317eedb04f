/*
 * Opens non-blocking TCP connections and, over one of them, a CONNECT tunnel through a proxy.
 * Connect tries the resolved addresses in order; OpenTunnel builds on it, sends the request, reads
 * the head of the answer and parses its status. Readiness waits go through the caller's hooks, and
 * a false wait gives up the step. A descriptor belongs to a Socket until release() hands it to the
 * caller.
 */
#include "connection.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

namespace libzel::detail {
namespace {

constexpr std::chrono::seconds kConnectTimeout{1};
// Limits each single wait for sending or reading, not the whole exchange: a peer that keeps making
// progress may take longer in total.
constexpr std::chrono::seconds kReadTimeout{60};
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// Sole owner of a descriptor, so an early return closes it. After release() it holds -1 and the
// destructor leaves the descriptor alone.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// How the attempt at one address ended: the time-out is told apart, as the
// failure texts do ("Connection timeout").
enum class Reached { yes, no, not_in_time };

Reached ConnectOne(int fd, const addrinfo &address, std::chrono::milliseconds timeout, const ConnectionHooks &hooks) {
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return Reached::yes;
    if (errno != EINPROGRESS) return Reached::no;
    // A false wait also covers an exchange that is to end, so not_in_time does not prove that the
    // limit ran out.
    if (!hooks.wait(fd, POLLOUT, timeout)) return Reached::not_in_time;
    int error = 0;
    socklen_t length = sizeof(error);
    // A socket turns writable when the attempt ends, whether it succeeded or failed; only SO_ERROR
    // tells which.
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 ? Reached::yes : Reached::no;
}

bool SendAll(int fd, std::string_view data, const ConnectionHooks &hooks) {
    while (!data.empty()) {
        if (!hooks.wait(fd, POLLOUT, kReadTimeout)) return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // could end the process.
        ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (sent <= 0) return false;
        // send may take only part of the data, so the loop goes on with the rest.
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The status line and headers, up to the empty line, and nothing after it:
// what follows is the service's.
std::optional<std::string> ReadHead(int fd, const ConnectionHooks &hooks) {
    std::string head;
    char buffer[4096];
    for (;;) {
        // Checked before a chunk is added, so the head can pass the limit by at most one buffer
        // before it is refused.
        if (head.size() > kMaxHeaderBytes || !hooks.wait(fd, POLLIN, kReadTimeout)) return std::nullopt;
        // Peeking leaves the bytes queued, so the read below can take just those that belong to
        // the head.
        const ssize_t seen = recv(fd, buffer, sizeof(buffer), MSG_PEEK);
        if (seen < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (seen <= 0) return std::nullopt;
        const std::size_t before = head.size();
        head.append(buffer, static_cast<std::size_t>(seen));
        // The empty line may be split between two chunks, so the search starts up to three bytes
        // back in what was already held.
        const std::size_t end = head.find("\r\n\r\n", before < 3 ? 0 : before - 3);
        // Counts only bytes of this chunk: with 100 bytes held, the last being "\r", and a chunk
        // starting "\n\r\n", end is 99 and take is 99 + 4 - 100 = 3.
        const std::size_t take = end == std::string::npos ? static_cast<std::size_t>(seen) : end + 4 - before;
        head.resize(before + take);
        if (recv(fd, buffer, take, 0) != static_cast<ssize_t>(take)) return std::nullopt;
        if (end != std::string::npos) return head;
    }
}

// The status of the answer; nothing when its status line is not HTTP's.
std::optional<int> ParseStatus(std::string_view head) {
    std::string_view status_line = head.substr(0, head.find("\r\n"));
    // Twelve is the length of the shortest usable line, such as "HTTP/1.1 200".
    if (status_line.size() < 12 || status_line.substr(0, 5) != "HTTP/") return std::nullopt;
    const std::size_t space = status_line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::size_t code_start = space + 1;
    std::string_view code = status_line.substr(code_start, 3);
    // Three digits, then the end of the line or a space.
    if (code.size() != 3 || (status_line.size() > code_start + 3 && status_line[code_start + 3] != ' '))
        return std::nullopt;
    int status = 0;
    for (char c : code) {
        if (c < '0' || c > '9') return std::nullopt;
        status = status * 10 + (c - '0');
    }
    return status;
}

}  // namespace

// Each address gets the full timeout, so a host with several silent addresses can take several
// times as long. A failed lookup returns the default result, with fd -1 and timed_out false.
Connection Connect(const std::string &host, const std::string &port, std::chrono::milliseconds timeout,
                   const ConnectionHooks &hooks) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return {};
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
    Connection connection;
    for (const addrinfo *address = found; address != nullptr; address = address->ai_next) {
        Socket sock(socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           address->ai_protocol));
        if (sock.get() < 0) continue;
        hooks.opened(sock.get());
        const Reached reached = ConnectOne(sock.get(), *address, timeout, hooks);
        if (reached == Reached::yes) return {sock.release(), false};
        connection.timed_out = reached == Reached::not_in_time;
    }
    return connection;
}

std::optional<TunnelAnswer> OpenTunnel(const ParsedUrl &proxy, const std::string &target,
                                       const std::string &proxy_authorization, const ConnectionHooks &hooks) {
    Socket sock(Connect(proxy.host, proxy.port, kConnectTimeout, hooks).fd);
    if (sock.get() < 0) return std::nullopt;
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!proxy_authorization.empty()) request += "Proxy-Authorization: " + proxy_authorization + "\r\n";
    request += "\r\n";
    if (!SendAll(sock.get(), request, hooks)) return std::nullopt;
    std::optional<std::string> head = ReadHead(sock.get(), hooks);
    if (!head) return std::nullopt;
    std::optional<int> status = ParseStatus(*head);
    if (!status) return std::nullopt;
    TunnelAnswer answer{*status};
    // With any other status fd stays -1 and the Socket closes the connection; the caller still
    // gets the status to report.
    if (*status == 200) answer.fd = sock.release();
    return answer;
}

}  // namespace libzel::detail
