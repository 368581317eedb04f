// A lock that a thread held at a fork (a pool worker's penalty build of a
// parallel solve) is free in the child, which has no such thread; in the
// parent it still keeps a second holder out.
#include "libzel/process/fork_stamped_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../forked_child.hpp"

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
    std::thread waiter([&] {
        lock.lock();
        second = true;
        lock.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(second);
    release = true;
    holder.join();
    waiter.join();
    EXPECT_TRUE(second);
}

}  // namespace
}  // namespace libzel
