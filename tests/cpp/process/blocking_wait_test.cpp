/*
 * Tests that blocking waits let go of a host's lock and hold it again whenever messages are
 * delivered or host signals are checked. The fixture installs FakeHost's functions as the
 * process's wait hooks, along with a log sink that takes messages only on the owner thread with
 * the lock held. The tests then run scopes, interruptible work, sleeps and pool jobs, and read the
 * shared counters afterwards. Since hooks, sink and counters are static or global, they are set
 * before each test, and the hooks and sink are put back after it.
 */
#include "libzel/process/blocking_wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libzel/client/interruptible.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/thread_pool.hpp"
#include "libzel/solve/parallel_jobs.hpp"

namespace libzel {
namespace {

using namespace std::chrono_literals;

// A host lock of the test's own: held by the test's thread unless a wait let
// go of it. The hooks count and check that lets and takes pair up.
struct FakeHost {
    static inline std::atomic<bool> held{true};
    static inline std::atomic<int> suspends{0};
    static inline std::atomic<int> resumes{0};
    static inline std::atomic<int> signal_checks{0};
    // Number of the check that throws, counted from 1: the counter is raised before it is
    // compared, so 0 never matches.
    static inline int throw_on_check = 0;  // 0: never
    static inline std::atomic<int> waits_in_handlers{0};
    static inline std::thread::id owner;

    static void *Suspend() noexcept {
        // A host that parks a thread in a wait cannot do so in a catch handler.
        if (std::current_exception()) ++waits_in_handlers;
        // Null tells Resume that there is nothing to take back, either because another thread
        // called or because the lock was already free. Such calls leave both counters alone, which
        // keeps lets and takes comparable.
        if (std::this_thread::get_id() != owner || !held) return nullptr;
        held = false;
        ++suspends;
        // Resume only compares this pointer with null, so the address serves as a plain "was let
        // go" mark.
        return &held;
    }
    static void Resume(void *state) noexcept {
        if (state == nullptr) return;
        held = true;
        ++resumes;
    }
    static void CheckSignals() {
        EXPECT_TRUE(held.load());
        if (++signal_checks == throw_on_check) throw std::runtime_error("host signal");
    }
};

class BlockingWaitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeHost::held = true;
        FakeHost::suspends = FakeHost::resumes = FakeHost::signal_checks = 0;
        FakeHost::throw_on_check = 0;
        FakeHost::waits_in_handlers = 0;
        FakeHost::owner = std::this_thread::get_id();
        saved_hooks_ = HostWaitHooks;
        HostWaitHooks = {&FakeHost::Suspend, &FakeHost::Resume, &FakeHost::CheckSignals};
        saved_sink_ = LoggingOutput;
        // Messages reach the host only while its lock is held.
        LoggingOutput = [this](LogLevel, std::string message) {
            // Declining with false leaves the message queued until the owner thread delivers it
            // with the lock held. It also means that only that thread appends to delivered_, which
            // has no lock of its own.
            if (std::this_thread::get_id() != FakeHost::owner || !FakeHost::held) return false;
            delivered_.push_back(std::move(message));
            return true;
        };
    }
    void TearDown() override {
        EXPECT_EQ(FakeHost::waits_in_handlers.load(), 0);
        // Flushed while the test's sink is still installed, so that leftover messages do not reach
        // the restored one. The sink captures this fixture and must be replaced before the fixture
        // goes.
        FlushPendingOutputs();
        HostWaitHooks = saved_hooks_;
        LoggingOutput = saved_sink_;
    }

    WaitHooks saved_hooks_;
    LogSink saved_sink_;
    std::vector<std::string> delivered_;
};

TEST_F(BlockingWaitTest, ScopesLetGoOnceAndNest) {
    {
        BlockingWait outer;
        EXPECT_FALSE(FakeHost::held.load());
        {
            // The outer scope has already let go, so this one adds no suspend, and its end must
            // not take the lock back early. Both counters therefore end at 1.
            BlockingWait inner;
            EXPECT_FALSE(FakeHost::held.load());
        }
        EXPECT_FALSE(FakeHost::held.load());
    }
    EXPECT_TRUE(FakeHost::held.load());
    EXPECT_EQ(FakeHost::suspends.load(), 1);
    EXPECT_EQ(FakeHost::resumes.load(), 1);
}

TEST_F(BlockingWaitTest, WithoutHooksAWaitOnlyWaits) {
    HostWaitHooks = {};
    { BlockingWait wait; }
    CheckHostSignals();
    EXPECT_EQ(FakeHost::suspends.load(), 0);
}

TEST_F(BlockingWaitTest, InterruptibleWorkWaitsWithoutTheHostLockAndDeliversWithIt) {
    RunInterruptible([] {
        // Tick i is held back until the i-th suspend, so four ticks need at least four separate
        // waits by the caller. The deadline turns a caller that never lets go into failed
        // expectations instead of a hang.
        for (int i = 1; i <= 4; ++i) {
            // Each tick once the caller has let go of the host lock once more.
            const auto end = std::chrono::steady_clock::now() + 10s;
            while (FakeHost::suspends < i && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
            Log(LogLevel::warning, "tick " + std::to_string(i));
        }
    });
    EXPECT_TRUE(FakeHost::held.load());
    EXPECT_GE(FakeHost::suspends.load(), 4);
    EXPECT_EQ(FakeHost::suspends.load(), FakeHost::resumes.load());
    EXPECT_EQ(delivered_, (std::vector<std::string>{"tick 1", "tick 2", "tick 3", "tick 4"}));
}

TEST_F(BlockingWaitTest, SleepLetsGoOfTheHostLock) {
    std::atomic<bool> seen_free{false}, done{false};
    std::thread watcher([&] {
        while (!seen_free && !done) {
            if (!FakeHost::held) seen_free = true;
            std::this_thread::sleep_for(1ms);
        }
    });
    // Again while the watcher has not looked during one (a busy machine).
    for (int k = 0; k < 50 && !seen_free; ++k) SleepInterruptibly(std::chrono::milliseconds(100));
    // Set before the join, because a watcher that never saw the lock free would otherwise loop
    // forever.
    done = true;
    watcher.join();
    EXPECT_TRUE(seen_free.load());
    EXPECT_TRUE(FakeHost::held.load());
}

// A signal handler's error stops cancellable work, which is waited for after
// the handler has been left.
TEST_F(BlockingWaitTest, AFailedSignalCheckWaitsForTheWorkOutsideItsHandler) {
    // The first check passes and the second throws, so the error comes while the work is already
    // being waited for.
    FakeHost::throw_on_check = 2;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    try {
        // The work ends only when the second function sets the flag. Both lambdas share ownership
        // of it, so it outlives whichever finishes first. TearDown's check of waits_in_handlers
        // proves that the wait was made outside a catch handler.
        RunInterruptible(
            [stop] {
                while (!stop->load()) std::this_thread::sleep_for(1ms);
            },
            [stop] { stop->store(true); });
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "host signal");
    }
    EXPECT_TRUE(stop->load());
    EXPECT_TRUE(FakeHost::held.load());
}

TEST_F(BlockingWaitTest, AwaitingAPoolJobChecksHostSignalsWithTheLockAndLeavesOnTheirError) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto future = detail::SubmitPoolJob(GlobalThreadPool, [released] {
        released.wait();
        return 1;
    });
    // Checks 1 and 2 return and check 3 throws. The job cannot finish before the promise is set,
    // so the host's error is the only way out of a working AwaitJob.
    FakeHost::throw_on_check = 3;
    try {
        detail::AwaitJob(future, &CheckHostSignals);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "host signal");
    }
    EXPECT_EQ(FakeHost::signal_checks.load(), 3);
    EXPECT_TRUE(FakeHost::held.load());
    // Lets the job finish, without which the get below would block. The future is still usable
    // after the failed wait and yields the job's 1.
    release.set_value();
    EXPECT_EQ(future.get(), 1);
    EXPECT_EQ(FakeHost::suspends.load(), FakeHost::resumes.load());
}

}  // namespace
}  // namespace libzel
