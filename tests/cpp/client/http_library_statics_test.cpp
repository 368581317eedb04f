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

TEST(HttpLibraryStatics, NoneIsBuiltByARequest) {
    std::string body;
    {
        OneLoopbackAnswer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        HttpClient http(server.url(), std::nullopt);
        body = http.GetRequest("/x", &HttpClient::HandleStatusError, HttpClient::OnErrorNoResponse{}, "", false);
    }
    EXPECT_EQ(body, "ok");
    // Requests of earlier tests count too: none of them built one either.
    EXPECT_EQ(late_library_statics.load(), 0);
}

}  // namespace
}  // namespace libzel
