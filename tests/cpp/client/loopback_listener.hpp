// A listening socket on 127.0.0.1, at a port the system picks, for the
// small servers of the HTTP tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <thread>

namespace libzel {

// The socket; its port goes to `port`.
inline int ListenOnLoopback(int &port, int backlog = 8) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    listen(fd, backlog);
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A request's head, up to its empty line, read from `client` (a GET has
// no body); what came before an early end of the connection.
inline std::string ReadRequestHead(int client) {
    std::string head;
    char byte = 0;
    while (head.find("\r\n\r\n") == std::string::npos && recv(client, &byte, 1, 0) == 1) head += byte;
    return head;
}

// Sends all of `data` to `client`; a client that hung up early ends it,
// with no SIGPIPE.
inline void SendAll(int client, const std::string &data) {
    for (std::size_t sent = 0; sent < data.size();) {
        const ssize_t written = send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (written <= 0) return;
        sent += static_cast<std::size_t>(written);
    }
}

// Answers one request on 127.0.0.1 with `answer`, the whole HTTP response;
// once closed, every connection to its port is refused.
class OneLoopbackAnswer {
  public:
    explicit OneLoopbackAnswer(std::string answer) {
        listener_ = ListenOnLoopback(port_, 1);
        server_ = std::thread([this, answer = std::move(answer)] {
            const int client = accept(listener_, nullptr, nullptr);
            ReadRequestHead(client);
            SendAll(client, answer);
            close(client);
        });
    }
    ~OneLoopbackAnswer() { Close(); }
    OneLoopbackAnswer(const OneLoopbackAnswer &) = delete;
    OneLoopbackAnswer &operator=(const OneLoopbackAnswer &) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void Close() {
        if (server_.joinable()) server_.join();
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
    }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread server_;
};

}  // namespace libzel
