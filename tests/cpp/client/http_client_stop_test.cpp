#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libzel/client/http_client.hpp"
#include "libzel/process/log.hpp"
#include "loopback_listener.hpp"

namespace libzel {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 that accepts and never answers.
class SilentServer {
  public:
    SilentServer() {
        fd_ = ListenOnLoopback(port_);
    }
    ~SilentServer() {
        if (client_ >= 0) close(client_);
        close(fd_);
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Blocks until the client has connected.
    void Accept() { client_ = accept(fd_, nullptr, nullptr); }

  private:
    int fd_ = -1;
    int client_ = -1;
    int port_ = 0;
};

std::string ErrorOf(std::future<std::string> &result) {
    try {
        result.get();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "no error";
}

TEST(HttpClientStop, EndsARequestThatWaitsForItsAnswer) {
    SilentServer server;
    HttpClient http(server.url(), std::nullopt);
    auto result = std::async(std::launch::async, [&http] {
        return http.GetRequest("/x", &HttpClient::HandleStatusError, HttpClient::OnErrorNoResponse{}, "tok", false);
    });
    server.Accept();
    http.Stop();
    EXPECT_EQ(ErrorOf(result), "Request canceled");
}

TEST(HttpClientStop, EndsTheWaitBeforeAnotherAttempt) {
    // A closed port: each attempt fails at once, and the second one would
    // come an hour later.
    int port = 0;
    {
        SilentServer closed;
        port = std::stoi(closed.url().substr(closed.url().rfind(':') + 1));
    }
    detail::SetRetryWaitUnit(3600s);
    std::mutex logged_mutex;
    std::vector<std::string> logged;
    LoggingOutput = [&](LogLevel level, std::string message) {
        std::lock_guard lock(logged_mutex);
        if (level == LogLevel::warning) logged.push_back(std::move(message));
        return true;
    };
    HttpClient http("http://127.0.0.1:" + std::to_string(port), std::nullopt);
    auto result = std::async(std::launch::async, [&http] {
        return http.GetRequest("/x", &HttpClient::HandleStatusError, HttpClient::OnErrorNoResponse{}, "", false);
    });
    // Stop once the first attempt has failed and the wait has begun.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard lock(logged_mutex);
            if (!logged.empty()) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    http.Stop();
    const bool ended = result.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the request still waited a minute after Stop";
    if (!ended) http.Stop();  // ends it all the same, rather than leave it waiting out the hour
    EXPECT_EQ(ErrorOf(result), "Request canceled");
    LoggingOutput = DefaultLogSink;
    detail::SetRetryWaitUnit(1000ms);
    // The first attempt failed and announced the wait that Stop ended.
    EXPECT_EQ(logged, std::vector<std::string>{"Connection failed, retrying after sleep 1 second (1/3)"});
}

TEST(HttpClientStop, BeforeTheRequestStartsNothingIsSent) {
    SilentServer server;
    HttpClient http(server.url(), std::nullopt);
    http.Stop();
    http.Stop();
    EXPECT_THROW(
        {
            try {
                http.GetRequest("/x", &HttpClient::HandleStatusError, HttpClient::OnErrorNoResponse{}, "", false);
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "Request canceled");
                throw;
            }
        },
        std::runtime_error);
}

}  // namespace
}  // namespace libzel
