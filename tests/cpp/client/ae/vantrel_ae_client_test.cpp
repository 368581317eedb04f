// The version cache of VantrelAEClient: a call's snapshot shares the cache
// of the client it was taken from; a copy starts with a cache of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "../loopback_listener.hpp"
#include "libzel/client/ae/vantrel_ae_client.hpp"
#include "libzel/client/http_client.hpp"

namespace libzel {
namespace {

// Answers one health check with version 1.2.3; once closed, every
// connection to its port is refused.
OneLoopbackAnswer OneHealthAnswer() {
    const std::string body = R"({"status":"ok","version":"1.2.3"})";
    return OneLoopbackAnswer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

class ShortRetryWaits : public ::testing::Test {
  protected:
    ShortRetryWaits() { detail::SetRetryWaitUnit(std::chrono::milliseconds(1)); }
    ~ShortRetryWaits() override { detail::SetRetryWaitUnit(std::chrono::seconds(1)); }
};

using VantrelAEClientVersionCache = ShortRetryWaits;

TEST_F(VantrelAEClientVersionCache, ASnapshotSharesTheCacheAndACopyHasItsOwn) {
    OneLoopbackAnswer service = OneHealthAnswer();
    VantrelAEClient client;
    client.url.Set(service.url());
    EXPECT_EQ(client.Snapshot().GetCachedVersion(), "1.2.3");
    service.Close();
    // The service is gone: only a cache that the snapshot filled answers.
    EXPECT_EQ(client.GetCachedVersion(), "1.2.3");
    EXPECT_EQ(client.Snapshot().GetCachedVersion(), "1.2.3");
    const VantrelAEClient copy(client);
    EXPECT_THROW(copy.GetCachedVersion(), std::runtime_error);
    // What the copy did not find leaves the client's cache as it was.
    EXPECT_EQ(client.GetCachedVersion(), "1.2.3");
}

TEST(VantrelAEClientSnapshot, CopiesTheSettingsAsTheyAreNow) {
    VantrelAEClient client;
    client.token.Set("old");
    client.parameters.num_gpus.Set(2);
    const VantrelAEClient snapshot = client.Snapshot();
    client.token.Set("new");
    client.parameters.num_gpus.Set(3);
    EXPECT_EQ(snapshot.token.Get(), "old");
    EXPECT_EQ(snapshot.parameters.num_gpus.Get(), 2);
}

}  // namespace
}  // namespace libzel
