// A mutex held while its holder runs Python code. A fork() cannot wait for
// it as for the core's mutexes: the forking thread holds the interpreter
// lock, which the holder needs before it can let go. A child has none of the
// threads from before the fork but the forking one, so it starts with the
// mutex free: the first lock taken in a child renews a mutex built in an
// earlier process. Locks are taken with the interpreter lock held, which
// keeps two threads from renewing at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <new>

#include "libzel/client/interruptible.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/fork_generation.hpp"
#include "libzel/process/thread_holds.hpp"

namespace vantrel {

using libzel::ForkGeneration;

class ForkRenewedMutex {
  public:
    ForkRenewedMutex() = default;
    ForkRenewedMutex(const ForkRenewedMutex &) = delete;
    ForkRenewedMutex &operator=(const ForkRenewedMutex &) = delete;

    // The mutex for the scope's lifetime. Its holder runs Python, which
    // another library may end there: the thread, parked, lets go of it
    // (libzel/process/thread_holds.hpp), also when it is ended as the wait
    // that took the mutex takes the interpreter lock back.
    class [[nodiscard]] Held {
      public:
        explicit Held(ForkRenewedMutex &mutex) { mutex.Lock(lock_); }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;

      private:
        static void LetGo(void *held) noexcept {
            auto &lock = static_cast<Held *>(held)->lock_;
            if (lock.owns_lock()) lock.unlock();
        }

        std::unique_lock<std::timed_mutex> lock_;
        const libzel::ThreadHold hold_{&LetGo, this};
    };

    // Where its waiters sleep, for the tests' signs.
    const void *address() const noexcept { return &mutex_; }

  private:
    // Waits for the mutex in slices without the interpreter lock, which its
    // holder may need, and runs Python's signal handlers between them: Ctrl+C
    // ends the wait while the holder is still busy. Called with it held.
    void Lock(std::unique_lock<std::timed_mutex> &lock) {
        for (;;) {
            // Looked at on every slice: a signal handler may have forked.
            if (const std::uint64_t generation = ForkGeneration(); generation != generation_) {
                new (&mutex_) std::timed_mutex();
                generation_ = generation;
            }
            lock = std::unique_lock(mutex_, std::try_to_lock);
            if (!lock) {
                libzel::BlockingWait unlocked;
                lock.try_lock_for(libzel::kWaitSlice);
            }
            if (lock) return;
            libzel::CheckHostSignals();
        }
    }

    std::timed_mutex mutex_;
    std::uint64_t generation_ = ForkGeneration();
};

}  // namespace vantrel
