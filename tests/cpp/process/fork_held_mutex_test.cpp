// The process-wide mutexes around a fork: the host's before-fork hook takes
// the long-held ones without the host lock, fork()'s hooks let go of them in
// both processes, and a fork the host did not announce takes them itself,
// as it takes the leaf ones.
#include "libzel/process/fork_held_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../forked_child.hpp"
#include "libzel/process/blocking_wait.hpp"

namespace libzel {
namespace {

using namespace std::chrono_literals;

using LongHeld = LongHeldMutex<struct LongHeldTag>;

template <class Mutex = LongHeld>
bool IsFree() {
    std::unique_lock lock(Mutex::Get(), std::try_to_lock);
    return lock.owns_lock();
}

// The host lock of the test: held by the test's thread unless a wait let go.
struct ForkFakeHost {
    static inline std::atomic<bool> held{true};
    static inline std::atomic<int> suspends{0};
    static inline std::thread::id owner;

    static void *Suspend() noexcept {
        if (std::this_thread::get_id() != owner || !held) return nullptr;
        held = false;
        ++suspends;
        return &held;
    }
    static void Resume(void *state) noexcept {
        if (state != nullptr) held = true;
    }
};

class LongHeldMutexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ForkFakeHost::held = true;
        ForkFakeHost::suspends = 0;
        ForkFakeHost::owner = std::this_thread::get_id();
        saved_ = HostWaitHooks;
        HostWaitHooks = {&ForkFakeHost::Suspend, &ForkFakeHost::Resume, nullptr};
    }
    void TearDown() override { HostWaitHooks = saved_; }

    // Another thread holds the mutex until `release` is set.
    std::thread HoldUntil(std::atomic<bool> &release) {
        taken_ = false;
        std::thread holder([this, &release] {
            std::lock_guard lock(LongHeld::Get());
            taken_ = true;
            while (!release) std::this_thread::sleep_for(1ms);
        });
        while (!taken_) std::this_thread::sleep_for(1ms);
        return holder;
    }

    WaitHooks saved_;
    std::atomic<bool> taken_{false};
};

TEST_F(LongHeldMutexTest, AFreeOneIsTakenWithoutLettingGoOfTheHostLock) {
    TakeLongHeldMutexesForFork();
    EXPECT_EQ(ForkFakeHost::suspends.load(), 0);
    const pid_t child = testing::ForkChild([] { return IsFree() ? 0 : 1; });
    EXPECT_TRUE(testing::ExitedCleanly(child));
    EXPECT_TRUE(IsFree());
}

// The host's other threads run while the fork waits; the fork that follows
// does not wait again for what this thread already holds.
TEST_F(LongHeldMutexTest, ABusyOneIsWaitedForWithoutTheHostLockAndKeptThroughTheFork) {
    std::atomic<bool> release{false};
    std::thread holder = HoldUntil(release);
    // Lets the holder go once the host lock is free (or after a minute, so
    // that a wait holding it fails rather than hangs; or once the take is
    // over, which it cannot be while the holder holds).
    std::atomic<bool> took{false};
    std::thread other([&] {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (ForkFakeHost::held && !took && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        release = true;
    });
    TakeLongHeldMutexesForFork();
    took = true;
    other.join();
    holder.join();
    EXPECT_EQ(ForkFakeHost::suspends.load(), 1) << "the take did not let go of the host lock once to wait";
    EXPECT_TRUE(ForkFakeHost::held.load());
    const pid_t child = testing::ForkChild([] { return IsFree() ? 0 : 1; });
    EXPECT_TRUE(testing::ExitedCleanly(child));
    EXPECT_TRUE(IsFree());
}

TEST_F(LongHeldMutexTest, TheHookAfterTheForkLetsGoOnlyWhereNoForkCame) {
    TakeLongHeldMutexesForFork();
    EXPECT_FALSE(IsFree());
    LetGoLongHeldMutexesAfterFork();
    EXPECT_TRUE(IsFree());

    TakeLongHeldMutexesForFork();
    const pid_t child = testing::ForkChild([] { return 0; });
    EXPECT_TRUE(testing::ExitedCleanly(child));
    // Another thread's hold now: the hook must leave it alone.
    std::atomic<bool> release{false};
    std::thread holder = HoldUntil(release);
    LetGoLongHeldMutexesAfterFork();
    EXPECT_FALSE(IsFree());
    release = true;
    holder.join();
}

// A C library's fork() of either kind as declared: a mutex in use is
// registered, so fork()'s own hook waits for the holder.
template <class Mutex>
class ProcessMutexTest : public ::testing::Test {};

using Kinds = ::testing::Types<LeafMutex<struct LeafTag>, LongHeld>;
TYPED_TEST_SUITE(ProcessMutexTest, Kinds);

TYPED_TEST(ProcessMutexTest, AForkTheHostDidNotAnnounceWaitsForTheHolder) {
    // Lets go once the fork waits for it, and ends after the fork.
    testing::HeldUntilForkWaits holder(TypeParam::Get());
    const pid_t child = testing::ForkChild([] { return IsFree<TypeParam>() ? 0 : 1; });
    holder.Forked();
    EXPECT_TRUE(holder.LetGoForAWaiter()) << "the fork never waited for the lock another thread held";
    EXPECT_TRUE(testing::ExitedCleanly(child));
    EXPECT_TRUE(IsFree<TypeParam>());
}

}  // namespace
}  // namespace libzel
