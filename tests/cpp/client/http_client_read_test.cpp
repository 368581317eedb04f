// How a plain connection reads an answer: the library asks for the header
// block one byte at a time, which must not cost a socket wait and a recv
// each.
//
// recv and poll are wrapped here for the whole test program: they forward
// every call, and count those made on a thread that asked for it (the
// requests of these tests run on the test's own thread; the servers on
// threads of their own).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libzel/client/http_client.hpp"
#include "libzel/process/log.hpp"
#include "loopback_listener.hpp"

namespace {

struct SocketCalls {
    std::uint64_t recvs = 0;
    std::uint64_t polls = 0;
};

// Set on a thread whose calls are counted.
thread_local SocketCalls *counted = nullptr;

template <typename Function>
Function Next(std::atomic<Function> &cached, const char *name) {
    Function next = cached.load();
    if (next == nullptr) {
        next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        cached.store(next);
    }
    return next;
}

using Recv = ssize_t (*)(int, void *, size_t, int);
using Poll = int (*)(pollfd *, nfds_t, int);
std::atomic<Recv> next_recv{nullptr};
std::atomic<Poll> next_poll{nullptr};

}  // namespace

extern "C" ssize_t recv(int fd, void *data, size_t size, int flags) {
    if (counted != nullptr) ++counted->recvs;
    return Next(next_recv, "recv")(fd, data, size, flags);
}

extern "C" int poll(pollfd *fds, nfds_t count, int timeout) {
    if (counted != nullptr) ++counted->polls;
    return Next(next_poll, "poll")(fds, count, timeout);
}

namespace libzel {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kHeadBound = std::size_t{1} << 20;

// A service on 127.0.0.1 that answers every request with `answer`, sent in
// one go, then closes the connection.
class AnswerServer {
  public:
    explicit AnswerServer(std::string answer) : answer_(std::move(answer)) {
        fd_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~AnswerServer() {
        // Ends the accept that waits for the next client.
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    AnswerServer(const AnswerServer &) = delete;
    AnswerServer &operator=(const AnswerServer &) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    void Serve() {
        for (;;) {
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            ReadRequestHead(client);
            SendAll(client, answer_);
            close(client);
        }
    }

    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A status line and header lines of `size` bytes in all, up to and with the
// empty line; `last` (whole header lines) comes last.
std::string Head(std::size_t size, const std::string &last) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    const std::size_t fixed = head.size() + last.size() + 2;
    // Filler lines of 13 to 4012 bytes each ("X-Filler: f...\r\n").
    std::size_t gap = size - fixed;
    const std::size_t lines = (gap + 4011) / 4012;
    for (std::size_t k = 0; k < lines; ++k) {
        const std::size_t length = gap / (lines - k);
        head += "X-Filler: " + std::string(length - 12, 'f') + "\r\n";
        gap -= length;
    }
    return head + last + "\r\n";
}

// Bytes that show where they were in the body.
std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t k = 0; k < size; ++k) text[k] = static_cast<char>('a' + (k * 7 + k / 251) % 26);
    return text;
}

std::string Chunked(const std::string &body, std::size_t piece) {
    std::string text;
    char size[32];
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::size_t length = std::min(piece, body.size() - at);
        const int written = std::snprintf(size, sizeof(size), "%zx\r\n", length);
        text.append(size, static_cast<std::size_t>(written));
        text += body.substr(at, length) + "\r\n";
    }
    return text + "0\r\n\r\n";
}

// The body, or the text of the failure.
std::string Get(const std::string &url) {
    HttpClient http(url, std::nullopt);
    try {
        return http.GetRequest("/x", &HttpClient::HandleStatusError, HttpClient::OnErrorNoResponse{}, "", false);
    } catch (const std::runtime_error &e) {
        return std::string("failed: ") + e.what();
    }
}

class HttpClientRead : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_bound_ = detail::MaxAnswerBytes();
        // Attempts that fail come again at once, and their warnings stay here.
        detail::SetRetryWaitUnit(1ms);
        LoggingOutput = [](LogLevel, std::string) { return true; };
    }
    void TearDown() override {
        detail::SetMaxAnswerBytes(saved_bound_);
        detail::SetRetryWaitUnit(1000ms);
        LoggingOutput = DefaultLogSink;
    }

    std::size_t saved_bound_ = 0;
};

TEST_F(HttpClientRead, AHeaderBlockOfAMebibyteTakesFewSocketCalls) {
    const std::string answer = Head(kHeadBound, "Content-Length: 2\r\n") + "ok";
    AnswerServer server(answer);
    SocketCalls calls;
    counted = &calls;
    const std::string body = Get(server.url());
    counted = nullptr;
    EXPECT_EQ(body, "ok");
    // Byte by byte, each would be over a million; in pieces of a few
    // kilobytes or more, a few hundred at most.
    EXPECT_LT(calls.recvs, answer.size() / 1024) << "recv calls for " << answer.size() << " bytes of answer";
    EXPECT_LT(calls.polls, answer.size() / 1024) << "poll calls for " << answer.size() << " bytes of answer";
}

struct ReadCase {
    std::string name;
    std::string answer;
    std::string result;  // the body, or "failed: " and the failure's text
    std::size_t answer_bound = 0;  // MaxAnswerBytes when not 0
};

std::vector<ReadCase> ReadCases() {
    const std::string ok = "Content-Length: 2\r\n";
    const std::string long_body = Pattern(300000);
    std::vector<ReadCase> cases = {
        {"a body read to the close over many pieces", Head(200, "Connection: close\r\n") + long_body, long_body},
        {"a chunked body of many small chunks", Head(200, "Transfer-Encoding: chunked\r\n") + Chunked(long_body, 37),
         long_body},
        {"a second answer right behind the first",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\nfail",
         "ok"},
        {"the end of the stream within the headers", "HTTP/1.1 200 OK\r\nX-Cut: a",
         "failed: maximum retries exceeded: Response error"},
        // The bounds count what the library is handed, not what was read
        // ahead of it: the body comes in the same read as the headers' end.
        {"headers of the bound", Head(kHeadBound, ok) + "ok", "ok"},
        {"headers a byte over the bound", Head(kHeadBound + 1, ok) + "ok",
         "failed: Response error: the answer's headers are longer than 1048576 bytes"},
        {"a body of the bound", Head(200, "Content-Length: 1000\r\n") + Pattern(1000), Pattern(1000), 1000},
        {"a body a byte over the bound", Head(200, "Content-Length: 1001\r\n") + Pattern(1001),
         "failed: Response error: the answer is longer than 1000 bytes", 1000},
        {"a body read to the close a byte over the bound", Head(200, "Connection: close\r\n") + Pattern(1001),
         "failed: Response error: the answer is longer than 1000 bytes", 1000},
    };
    // Headers whose last line, empty line or first body byte meets a
    // boundary of the reads' likely sizes.
    for (const std::size_t boundary : {std::size_t{4} << 10, std::size_t{16} << 10, std::size_t{32} << 10,
                                       std::size_t{64} << 10}) {
        for (const std::size_t past : {std::size_t{0}, std::size_t{1}, std::size_t{10}}) {
            cases.push_back({"headers ending " + std::to_string(past) + " bytes past " + std::to_string(boundary),
                             Head(boundary + past, ok) + "ok", "ok"});
        }
    }
    return cases;
}

TEST_F(HttpClientRead, AnswersAreReadAsSent) {
    for (const ReadCase &c : ReadCases()) {
        SCOPED_TRACE(c.name);
        detail::SetMaxAnswerBytes(c.answer_bound != 0 ? c.answer_bound : saved_bound_);
        AnswerServer server(c.answer);
        EXPECT_EQ(Get(server.url()), c.result);
    }
}

}  // namespace
}  // namespace libzel
