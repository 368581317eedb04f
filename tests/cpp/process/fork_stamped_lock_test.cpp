// A lock that a thread held at a fork (a pool worker's penalty build of a
// parallel solve) is free in the child, which has no such thread; in the
// parent it still keeps a second holder out.
#include "libzel/process/fork_stamped_lock.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../forked_child.hpp"
#include "../thread_state.hpp"

namespace libzel {
namespace {

TEST(ForkStampedLockTest, ALockHeldAtAForkIsFreeInTheChild) {
    ForkStampedLock lock;
    std::atomic<bool> held{false}, release{false}, second{false};
    std::thread holder([&] {
        lock.lock();
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.unlock();
    });
    while (!held) std::this_thread::yield();
    const pid_t child = testing::ForkChild([&] {
        lock.lock();
        lock.unlock();
        return 0;
    });
    EXPECT_TRUE(testing::ExitedCleanly(child));
    // The waiter says which thread it is and that it goes for the lock; from
    // then on the one futex wait it can sleep in is the lock's.
    std::atomic<pid_t> waiter_tid{0};
    std::thread waiter([&] {
        waiter_tid = gettid();
        lock.lock();
        second = true;
        lock.unlock();
    });
    bool waiting = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!second && !waiting && std::chrono::steady_clock::now() < end) {
        waiting = waiter_tid != 0 && testing::BlockedInFutex(waiter_tid);
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(second) << "a second thread took the lock while the first held it";
    EXPECT_TRUE(waiting || second) << "the second thread never waited for the lock";
    release = true;
    holder.join();
    waiter.join();
    EXPECT_TRUE(second);
}

}  // namespace
}  // namespace libzel
