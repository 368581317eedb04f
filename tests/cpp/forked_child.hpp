// A child of fork() that runs one check, for tests that fork while another
// of their threads is inside the core: the child has only the forking thread
// and must still be able to use what the other one was using.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace libzel::testing {

// GCC's AddressSanitizer runtime keeps none of its own locks (allocator,
// thread registry) across a fork: a child forked while another thread is
// inside it (an allocation, a thread's start or end) can hang at its first
// allocation. There the tests fork only while their other threads are
// parked outside it; the C library's fork() takes its own malloc locks, so
// other builds fork at any moment.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kForkNeedsParkedThreads = true;
#else
inline constexpr bool kForkNeedsParkedThreads = false;
#endif

// Whether another thread blocks in `mutex.lock()` while it is held: glibc
// marks a contended mutex 2. The sign that a fork's hook waits for a lock
// that a test's thread holds.
inline bool HasWaiter(std::mutex &mutex) {
    return __atomic_load_n(&mutex.native_handle()->__data.__lock, __ATOMIC_ACQUIRE) > 1;
}

// Holds `mutex` on a thread of its own, from construction until a fork's
// hook waits for it (or the test says the fork is over, for a fork that
// did not wait); then parks, outside any allocation, until the test lets it
// end. A fork so never meets this thread as it lets go, ends or allocates.
class HeldUntilForkWaits {
  public:
    explicit HeldUntilForkWaits(std::mutex &mutex)
        : thread_([this, &mutex] {
              {
                  std::lock_guard lock(mutex);
                  held_ = true;
                  held_.notify_one();
                  while (!HasWaiter(mutex) && !forked_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  let_go_ = true;
              }
              forked_.wait(false);
          }) {
        held_.wait(false);
    }
    HeldUntilForkWaits(const HeldUntilForkWaits &) = delete;
    HeldUntilForkWaits &operator=(const HeldUntilForkWaits &) = delete;
    ~HeldUntilForkWaits() { Forked(); }

    // Whether the holder let go because a waiter showed up (so far).
    bool LetGoForAWaiter() const { return let_go_ && !forked_before_let_go_; }

    // Called once fork() has returned in the parent: the holder ends.
    void Forked() {
        if (!thread_.joinable()) return;
        forked_before_let_go_ = !let_go_;
        forked_ = true;
        forked_.notify_one();
        thread_.join();
    }

  private:
    std::atomic<bool> held_{false}, let_go_{false}, forked_{false};
    bool forked_before_let_go_ = false;
    std::thread thread_;
};

// Forks; the child runs `check` and exits with what it returns (2 when it
// throws). A child still running after `seconds` hung and is ended by SIGALRM.
template <typename Check>
pid_t ForkChild(Check check, unsigned seconds = 10) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    alarm(seconds);
    int code = 2;
    try {
        code = check();
    } catch (...) {
    }
    _exit(code);
}

namespace fork_action_state {

inline std::atomic<void (*)(void *)> fork_action{nullptr};
inline std::atomic<void *> fork_action_context{nullptr};

inline void RunForkAction() {
    if (void (*action)(void *) = fork_action.exchange(nullptr)) action(fork_action_context.load());
}

// Registered after the library's hooks, which all are as it loads: fork()
// runs this one first.
inline void RegisterForkAction() {
    static const bool registered = pthread_atfork(&RunForkAction, nullptr, nullptr) == 0;
    (void)registered;
}

}  // namespace fork_action_state

// ForkChild that runs `prepare` in the parent once fork() has begun, before
// the library's own hooks: what the test does there comes while a fork is
// under way, and what those hooks wait for is still to come.
template <typename Prepare, typename Check>
pid_t ForkChildAsItForks(Prepare prepare, Check check, unsigned seconds = 10) {
    fork_action_state::RegisterForkAction();
    fork_action_state::fork_action_context = &prepare;
    fork_action_state::fork_action = [](void *context) { (*static_cast<Prepare *>(context))(); };
    const pid_t pid = ForkChild(std::move(check), seconds);
    fork_action_state::fork_action = nullptr;
    return pid;
}

inline ::testing::AssertionResult ExitedCleanly(pid_t pid) {
    if (pid < 0) return ::testing::AssertionFailure() << "fork failed";
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return ::testing::AssertionFailure() << "waitpid failed";
    if (WIFSIGNALED(status)) {
        return ::testing::AssertionFailure() << "the child ended by signal " << WTERMSIG(status)
                                             << (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
    }
    if (WEXITSTATUS(status) != 0) {
        return ::testing::AssertionFailure() << "the child exited with " << WEXITSTATUS(status);
    }
    return ::testing::AssertionSuccess();
}

// Forks `forks` children while another thread runs `busy` over and over
// (it holds the lock under test most of the time); each child runs `check`
// once. A lock that a child inherits locked makes that child hang. Each
// fork waits until the other thread is inside a run, and at least one child
// must find that it came during one. Under AddressSanitizer each fork comes
// between two runs of `busy` instead, with the other thread parked, and
// `busy` runs at least once between two forks.
template <typename Busy, typename Check>
::testing::AssertionResult ForkWhileBusy(Busy busy, Check check, int forks = 40, unsigned seconds = 5) {
    std::atomic<bool> stop{false}, park{false}, parked{false}, inside{false};
    std::atomic<long> runs{0};
    // The children that came during a run count themselves here.
    void *shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return ::testing::AssertionFailure() << "no shared page for the children";
    auto *met = new (shared) std::atomic<int>(0);
    std::thread other([&] {
        while (!stop) {
            inside = true;
            busy();
            inside = false;
            runs.fetch_add(1);
            runs.notify_one();
            if (!park) continue;
            parked = true;
            parked.notify_one();
            park.wait(true);
            parked = false;
        }
    });
    const auto child_check = [&] {
        // What the child inherited: whether the other thread was in a run.
        if (inside.load()) met->fetch_add(1);
        return check();
    };
    ::testing::AssertionResult all = ::testing::AssertionSuccess();
    std::vector<pid_t> children;
    long last = 0;
    for (int k = 0; k < forks; ++k) {
        if constexpr (kForkNeedsParkedThreads) {
            // A run since the last fork (which also left the park), then
            // the park once the run under way is over.
            while (runs.load() == last) runs.wait(last);
            park = true;
            parked.wait(false);
            last = runs.load();
        } else {
            // Read once: a short run may be over again before a second read.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool began = inside.load();
            while (!began && std::chrono::steady_clock::now() < end) {
                std::this_thread::yield();
                began = inside.load();
            }
            if (!began && all) all = ::testing::AssertionFailure() << "the other thread never began a run";
        }
        children.push_back(ForkChild(child_check, seconds));
        if constexpr (kForkNeedsParkedThreads) {
            park = false;
            park.notify_one();
        }
        std::this_thread::yield();
    }
    stop = true;
    other.join();
    for (pid_t pid : children) {
        ::testing::AssertionResult one = ExitedCleanly(pid);
        if (all && !one) all = one;
    }
    if (all && !kForkNeedsParkedThreads && met->load() == 0) {
        all = ::testing::AssertionFailure() << "no fork of " << forks << " came while the other thread was in a run";
    }
    munmap(shared, sizeof(std::atomic<int>));
    return all;
}

}  // namespace libzel::testing
