/*
 * Asks a proxy for a CONNECT tunnel and reports how it answered. ProbeTunnel resolves the proxy
 * and tries its addresses in turn until one connects, then sends the request, reads the answer up
 * to the empty line and has ParseHead take it apart. The sockets are non-blocking, so the waiting
 * is done in poll, with a limit for each wait. A failure at any step gives no answer rather than
 * an exception.
 */
#include "proxy_tunnel.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "libzel/ascii_case.hpp"

namespace libzel::detail {
namespace {

// Limits each single wait for the socket, not the exchange as a whole: the time starts anew with
// every chunk sent or received.
constexpr int kReadTimeoutMs = 60'000;
// Tested before each read, so the head can pass it by one buffer: at most 65536 + 4096 = 69632
// bytes.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// The sole owner of a descriptor. Copies are deleted because two owners would close the same
// number twice, and by then it may belong to another file. A negative descriptor is left alone, so
// the result of socket() can be wrapped first and tested afterwards.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// A signal restarts the poll instead of ending it. True needs one of the requested events: a
// time-out, or an error or hang-up reported alone, gives false.
bool WaitFor(int fd, short events, int timeout_ms) {
    pollfd entry{fd, events, 0};
    int ready;
    do {
        ready = poll(&entry, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & events) != 0;
}

bool Connect(int fd, const addrinfo &address, int timeout_seconds) {
    int result = connect(fd, address.ai_addr, address.ai_addrlen);
    if (result == 0) return true;
    // EINPROGRESS is the normal answer of a non-blocking connect; other errors are final for this
    // address.
    if (errno != EINPROGRESS) return false;
    if (!WaitFor(fd, POLLOUT, timeout_seconds * 1000)) return false;
    int error = 0;
    socklen_t length = sizeof(error);
    // A socket turns writable when connecting fails as well, so only SO_ERROR tells whether it
    // succeeded.
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        if (!WaitFor(fd, POLLOUT, kReadTimeoutMs)) return false;
        // send may take just a part of the data, and the loop goes on with the rest. MSG_NOSIGNAL
        // turns a connection closed by the proxy into an error here instead of a SIGPIPE, which by
        // default kills the process.
        ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The status line and headers, up to the empty line.
std::optional<std::string> ReadHead(int fd) {
    std::string head;
    char buffer[4096];
    // The whole head is searched each time because the four bytes of the empty line may be split
    // between two reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kMaxHeaderBytes || !WaitFor(fd, POLLIN, kReadTimeoutMs)) return std::nullopt;
        ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero means that the proxy closed the connection before the head was complete.
        if (got <= 0) return std::nullopt;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
}

// Needs a head with at least one line end, which ReadHead ensures: the headers are taken from
// `line_end + 2`. "HTTP/1.1 407 Denied" splits into the version "HTTP/1.1", the code "407" and the
// reason "Denied".
std::optional<TunnelAnswer> ParseHead(std::string_view head) {
    std::size_t line_end = head.find("\r\n");
    std::string_view status_line = head.substr(0, line_end);
    // 12 is the length of the shortest useful line, as in "HTTP/1.1 200".
    if (status_line.size() < 12 || status_line.substr(0, 5) != "HTTP/") return std::nullopt;
    const std::size_t space = status_line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view version = status_line.substr(0, space);
    std::size_t code_start = space + 1;
    std::string_view code = status_line.substr(code_start, 3);
    // Three digits, then the end of the line or a space.
    if (code.size() != 3 || (status_line.size() > code_start + 3 && status_line[code_start + 3] != ' '))
        return std::nullopt;
    TunnelAnswer answer;
    for (char c : code) {
        if (c < '0' || c > '9') return std::nullopt;
        // Builds the number digit by digit: "407" goes through 4 and 40 to 407.
        answer.status = answer.status * 10 + (c - '0');
    }
    std::string_view reason =
        status_line.size() > code_start + 4 ? status_line.substr(code_start + 4) : std::string_view();
    bool closes = false;
    std::string_view rest = head.substr(line_end + 2);
    while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        std::size_t colon = line.find(':');
        // Skips the empty line that ends the head, along with lines that are no headers.
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (EqualIgnoringAsciiCase(line.substr(0, colon), "Connection") && value == "close") closes = true;
    }
    // The library shuts the connection (and locks itself up) in these cases.
    answer.usable = answer.status == 200 && !closes && (version != "HTTP/1.0" || reason == "Connection established");
    return answer;
}

}  // namespace

std::optional<TunnelAnswer> ProbeTunnel(const ParsedUrl &proxy, const std::string &target,
                                        const std::string &proxy_authorization, const std::function<void(int)> &track,
                                        int connect_timeout_seconds) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(proxy.host.c_str(), proxy.port.c_str(), &hints, &found) != 0) return std::nullopt;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
    for (const addrinfo *address = found; address != nullptr; address = address->ai_next) {
        Socket sock(socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           address->ai_protocol));
        // An address family that this system lacks costs only this address, not the probe.
        if (sock.get() < 0) continue;
        // Handed over before connecting, so that the callback already knows the socket during the
        // longest waits.
        track(sock.get());
        if (!Connect(sock.get(), *address, connect_timeout_seconds)) continue;
        std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
        if (!proxy_authorization.empty()) request += "Proxy-Authorization: " + proxy_authorization + "\r\n";
        request += "\r\n";
        // Once an address has connected, its outcome is final: the remaining addresses are not
        // tried.
        if (!SendAll(sock.get(), request)) return std::nullopt;
        std::optional<std::string> head = ReadHead(sock.get());
        if (!head) return std::nullopt;
        return ParseHead(*head);
    }
    return std::nullopt;
}

}  // namespace libzel::detail
