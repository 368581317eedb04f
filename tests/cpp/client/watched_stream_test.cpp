// When the stream of a plain connection tells the library that it can read
// on. A service that sent its whole answer and keeps the connection open
// leaves the socket silent: bytes that the stream took from it and has not
// handed out yet must count without a socket wait, which would last until
// the request's read time-out or its stop.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "client/http_client_impl.hpp"
#include "client/watched_stream.hpp"
#include "loopback_listener.hpp"

namespace libzel {
namespace {

using namespace std::chrono_literals;

// How long is_readable may wait on the socket before the request is stopped.
constexpr auto kStopAfter = 1s;

constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

struct ReadableCase {
    const char *name;
    // What the library has read of kAnswer, one byte at a time as it reads
    // a header block.
    std::size_t taken;
    // The bytes still in the stream's piece, or none: is_readable then
    // waits for the socket until the stop, and answers false.
    std::string left;
};

void PrintTo(const ReadableCase &c, std::ostream *out) { *out << c.name; }

// The two ends of a connection, closed with the test.
struct SocketPair {
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
    ~SocketPair() {
        close(ends[0]);
        close(ends[1]);
    }
    SocketPair(const SocketPair &) = delete;
    SocketPair &operator=(const SocketPair &) = delete;

    int ends[2] = {-1, -1};
};

struct Readable {
    bool readable = false;
    bool stopped_first = false;  // the request was stopped before is_readable returned
};

// is_readable, with the request stopped from another thread once it has
// waited kStopAfter.
Readable AskReadable(const detail::WatchedStream &stream, HttpClient::Impl &impl) {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    Readable result;
    std::thread stopper([&] {
        std::unique_lock lock(mutex);
        if (answered.wait_for(lock, kStopAfter, [&] { return done; })) return;
        result.stopped_first = true;
        impl.Stop();
    });
    const bool readable = stream.is_readable();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    answered.notify_all();
    stopper.join();
    result.readable = readable;
    return result;
}

class WatchedStreamReadable : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(WatchedStreamReadable, CountsTheBytesItHolds) {
    const ReadableCase &c = GetParam();
    SocketPair connection;
    // The whole answer, before the first read: one receive takes it all.
    SendAll(connection.ends[1], std::string(kAnswer));
    HttpClient::Impl impl;
    impl.StartExchange();
    detail::WatchedStream stream(connection.ends[0], nullptr, impl);
    for (std::size_t k = 0; k < c.taken; ++k) {
        char byte = 0;
        ASSERT_EQ(stream.read(&byte, 1), 1);
        ASSERT_EQ(byte, kAnswer[k]);
    }

    const Readable asked = AskReadable(stream, impl);
    EXPECT_EQ(asked.readable, !c.left.empty());
    // Without held bytes it waited for the socket until the stop. (With them
    // it answers at once; a stop that a busy machine lets come first changes
    // nothing of that answer.)
    if (c.left.empty()) {
        EXPECT_TRUE(asked.stopped_first);
        return;
    }
    // What it promised, without a socket wait: the request is not stopped.
    std::string rest(64, '\0');
    const ssize_t got = stream.read(rest.data(), rest.size());
    ASSERT_GT(got, 0);
    rest.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(rest, c.left);
}

INSTANTIATE_TEST_SUITE_P(
    WatchedStream, WatchedStreamReadable,
    ::testing::Values(ReadableCase{"BodyInThePiece", kAnswer.size() - 2, "ok"},
                      ReadableCase{"LastByteInThePiece", kAnswer.size() - 1, "k"},
                      ReadableCase{"AllHandedOut", kAnswer.size(), ""}),
    [](const ::testing::TestParamInfo<ReadableCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace libzel
