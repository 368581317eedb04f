#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "libzel/client/http_client.hpp"
#include "loopback_listener.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/keyboard_interrupt.hpp"

namespace libzel {
namespace {

using namespace std::chrono_literals;

// A service on 127.0.0.1 that answers one request with a body that never
// ends, sent as fast as the client takes it.
class FloodServer {
  public:
    FloodServer() {
        fd_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FloodServer() {
        // Ends an accept that no client came to.
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    FloodServer(const FloodServer &) = delete;
    FloodServer &operator=(const FloodServer &) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::uint64_t sent() const { return sent_.load(); }

  private:
    void Serve() {
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        ReadRequestHead(client);
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n";
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        const std::string piece(1 << 16, 'x');
        // Until the client hangs up.
        for (;;) {
            const ssize_t written = send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
            if (written <= 0) break;
            sent_ += static_cast<std::uint64_t>(written);
        }
        close(client);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

// A host whose signal check raises once `interrupted` is set, as Python's
// does after Ctrl+C; its lock is a token that a wait lets go of.
struct FloodedHost {
    static inline std::atomic<bool> interrupted{false};
    static inline int token = 0;

    static void *Suspend() noexcept { return &token; }
    static void Resume(void *) noexcept {}
    static void CheckSignals() {
        if (interrupted.exchange(false)) throw KeyboardInterrupt("raised by the host");
    }
};

class HttpClientFlood : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_hooks_ = HostWaitHooks;
        HostWaitHooks = {&FloodedHost::Suspend, &FloodedHost::Resume, &FloodedHost::CheckSignals};
        FloodedHost::interrupted = false;
        saved_bound_ = detail::MaxAnswerBytes();
        // Far more than the client reads in a few slices; a client that never
        // looks at the host reaches it within a second.
        detail::SetMaxAnswerBytes(std::size_t{256} << 20);
    }
    void TearDown() override {
        HostWaitHooks = saved_hooks_;
        detail::SetMaxAnswerBytes(saved_bound_);
    }

    WaitHooks saved_hooks_;
    std::size_t saved_bound_ = 0;
};

TEST_F(HttpClientFlood, TheHostsSignalsEndARequestWhoseAnswerNeverPauses) {
    // The request runs on this thread, as where no thread can start: its
    // socket is ready at every wait, yet the host's Ctrl+C ends it, with
    // what the host raised.
    FloodServer server;
    std::atomic<bool> done{false};
    // Once the flood is under way.
    std::thread interrupter([&server, &done] {
        while (!done && server.sent() < (std::uint64_t{4} << 20)) std::this_thread::sleep_for(1ms);
        FloodedHost::interrupted = true;
    });
    HttpClient http(server.url(), std::nullopt);
    std::string ended;
    try {
        http.GetRequest("/x", &HttpClient::HandleStatusError, HttpClient::OnErrorNoResponse{}, "", false);
        ended = "returned";
    } catch (const KeyboardInterrupt &e) {
        ended = e.what();
    } catch (const std::exception &e) {
        ended = e.what();
    }
    done = true;
    interrupter.join();
    EXPECT_EQ(ended, "raised by the host");
}

}  // namespace
}  // namespace libzel
