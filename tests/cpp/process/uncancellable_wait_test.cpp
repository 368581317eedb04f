#include "libzel/process/uncancellable_wait.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <vector>

#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/thread_holds.hpp"

namespace libzel {
namespace {

// Whether a pending cancel could act on this thread now.
bool CancelsEnabled() {
    int previous = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    pthread_setcancelstate(previous, nullptr);
    return previous == PTHREAD_CANCEL_ENABLE;
}

// What the host's hooks see: a host takes a pending cancel as it lets go of
// its lock and before it takes it back (wait_bridge.cpp).
struct SeenByHost {
    static inline std::vector<bool> enabled;
    static void *Suspend() noexcept {
        enabled.push_back(CancelsEnabled());
        return &enabled;
    }
    static void Resume(void *) noexcept { enabled.push_back(CancelsEnabled()); }
};

struct PlaceCase {
    UncancellableWait::Place place;
    // Cancels enabled as the lock is let go, inside the wait, as it is taken back.
    std::vector<bool> expected;
};

class UncancellableWaitTest : public ::testing::TestWithParam<PlaceCase> {
  protected:
    void SetUp() override {
        saved_ = HostWaitHooks;
        HostWaitHooks = {&SeenByHost::Suspend, &SeenByHost::Resume};
        SeenByHost::enabled.clear();
    }
    void TearDown() override { HostWaitHooks = saved_; }

    WaitHooks saved_;
};

TEST_P(UncancellableWaitTest, DefersCancelsInsideAndAtTheEdgesOnlyInADestructor) {
    ASSERT_TRUE(CancelsEnabled());
    {
        const UncancellableWait wait(GetParam().place);
        SeenByHost::enabled.push_back(CancelsEnabled());
    }
    // In the order let go, inside, taken back.
    EXPECT_EQ(SeenByHost::enabled, GetParam().expected);
    EXPECT_TRUE(CancelsEnabled());
}

TEST_P(UncancellableWaitTest, LeavesAnEnclosingDeferralInPlace) {
    {
        const CancelsDeferred outer;
        { const UncancellableWait wait(GetParam().place); }
        EXPECT_EQ(SeenByHost::enabled, std::vector<bool>({false, false}));
        EXPECT_FALSE(CancelsEnabled());
    }
    EXPECT_TRUE(CancelsEnabled());
}

INSTANTIATE_TEST_SUITE_P(Places, UncancellableWaitTest,
                         ::testing::Values(PlaceCase{UncancellableWait::kInCall, {true, false, true}},
                                           PlaceCase{UncancellableWait::kInDestructor, {false, false, false}}),
                         [](const auto &info) {
                             return info.param.place == UncancellableWait::kInCall ? "InCall" : "InDestructor";
                         });

}  // namespace
}  // namespace libzel
