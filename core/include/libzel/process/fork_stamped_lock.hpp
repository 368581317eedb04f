// A lock of one byte for locks that live in objects without number, which no
// fork() hook can find (a constraint's penalty caches, a client's loaded
// library): it is free in a child whatever thread of the parent held it.
#pragma once

#include <atomic>
#include <cstdint>

#include "libzel/process/fork_generation.hpp"

namespace libzel {

// A held lock holds the fork generation that took it (never 0): one taken
// before a fork, by a thread that the child does not have, is free in the
// child, which finds what it guards as that thread left it. Its holders run
// no host code and never wait for the host lock. A waiter sleeps in
// std::atomic::wait, so a long holder does not keep another thread
// spinning. One byte, where a std::mutex takes forty: a file of many rows
// holds one per row.
class ForkStampedLock {
  public:
    void lock() noexcept {
        const std::uint8_t mine = Stamp();
        std::uint8_t seen = held_.load(std::memory_order_relaxed);
        while (true) {
            if (seen != mine) {
                if (held_.compare_exchange_weak(seen, mine, std::memory_order_acquire, std::memory_order_relaxed))
                    return;
                continue;
            }
            held_.wait(seen, std::memory_order_relaxed);
            seen = held_.load(std::memory_order_relaxed);
        }
    }
    void unlock() noexcept {
        held_.store(0, std::memory_order_release);
        held_.notify_one();
    }

  private:
    static std::uint8_t Stamp() noexcept { return static_cast<std::uint8_t>(ForkGeneration() % 255 + 1); }

    std::atomic<std::uint8_t> held_{0};
};

}  // namespace libzel
