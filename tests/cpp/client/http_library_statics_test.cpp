// The statics that cpp-httplib builds on first use are built while the
// library loads. A thread building one when another forks would leave the
// child waiting for it for good; built before main() begins, none is ever
// being built when a thread can fork.
//
// The C++ runtime's entry that starts the build of a function-local static
// is wrapped here for the whole test program: it forwards every call and
// counts the statics of the library that are built once main() has begun.
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "libzel/client/http_client.hpp"
#include "loopback_listener.hpp"

namespace {

using GuardAcquire = int (*)(__cxxabiv1::__guard *);

std::atomic<GuardAcquire> runtime_acquire{nullptr};
std::atomic<bool> main_begun{false};
std::atomic<int> late_library_statics{0};

bool CalledFromTheLibrary(const void *caller) {
    Dl_info info{};
    return dladdr(caller, &info) != 0 && info.dli_fname != nullptr && std::strstr(info.dli_fname, "httplib") != nullptr;
}

class MainBegun : public ::testing::Environment {
  public:
    void SetUp() override { main_begun = true; }
};

[[maybe_unused]] const auto *environment = ::testing::AddGlobalTestEnvironment(new MainBegun);

}  // namespace

namespace __cxxabiv1 {

extern "C" int __cxa_guard_acquire(__guard *guard) noexcept {
    GuardAcquire acquire = runtime_acquire.load();
    if (acquire == nullptr) {
        acquire = reinterpret_cast<GuardAcquire>(dlsym(RTLD_NEXT, "__cxa_guard_acquire"));
        runtime_acquire.store(acquire);
    }
    const int builds = acquire(guard);
    if (builds != 0 && main_begun && CalledFromTheLibrary(__builtin_return_address(0))) ++late_library_statics;
    return builds;
}

}  // namespace __cxxabiv1

namespace libzel {
namespace {

// Answers one request on 127.0.0.1 with "ok".
class OneAnswer {
  public:
    OneAnswer() {
        listener_ = ListenOnLoopback(port_, 1);
        server_ = std::thread([this] {
            const int client = accept(listener_, nullptr, nullptr);
            std::string head;
            char c = 0;
            while (head.find("\r\n\r\n") == std::string::npos && read(client, &c, 1) == 1) head += c;
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)!write(client, answer.data(), answer.size());
            close(client);
        });
    }
    ~OneAnswer() {
        server_.join();
        close(listener_);
    }
    OneAnswer(const OneAnswer &) = delete;
    OneAnswer &operator=(const OneAnswer &) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread server_;
};

TEST(HttpLibraryStatics, NoneIsBuiltByARequest) {
    std::string body;
    {
        OneAnswer server;
        HttpClient http(server.url(), std::nullopt);
        body = http.GetRequest("/x", &HttpClient::HandleStatusError, HttpClient::OnErrorNoResponse{}, "", false);
    }
    EXPECT_EQ(body, "ok");
    // Requests of earlier tests count too: none of them built one either.
    EXPECT_EQ(late_library_statics.load(), 0);
}

}  // namespace
}  // namespace libzel
