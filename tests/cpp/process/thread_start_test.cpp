#include "libzel/process/thread_start.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace libzel {
namespace {

using namespace std::chrono_literals;

sigset_t CurrentMask() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

bool Blocked(const sigset_t &mask, int signal_number) { return sigismember(&mask, signal_number) == 1; }

constexpr int kAsynchronous[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGCHLD, SIGWINCH};
// Raised by what a thread does itself: they must reach that thread.
constexpr int kSynchronous[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGPIPE};

TEST(StartThread, TheNewThreadBlocksTheHostSignalsOnly) {
    sigset_t mask;
    StartThread([&mask] { mask = CurrentMask(); }).join();
    for (int s : kAsynchronous) EXPECT_TRUE(Blocked(mask, s)) << strsignal(s);
    for (int s : kSynchronous) EXPECT_FALSE(Blocked(mask, s)) << strsignal(s);
    bool blocks = false;
    StartThread([&blocks] { blocks = BlocksHostSignals(); }).join();
    EXPECT_TRUE(blocks);
}

TEST(StartThread, TheStartingThreadKeepsItsOwnMask) {
    ASSERT_FALSE(BlocksHostSignals());
    // A signal that the starter blocked already stays blocked after the scope.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    StartThread([] {}).join();
    {
        const HostSignalsBlocked outer;
        const HostSignalsBlocked inner;
        EXPECT_TRUE(BlocksHostSignals());
    }
    const sigset_t after = CurrentMask();
    EXPECT_TRUE(Blocked(after, SIGUSR1));
    EXPECT_FALSE(Blocked(after, SIGINT));
    EXPECT_FALSE(BlocksHostSignals());
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
}

std::atomic<pid_t> handled_on{0};

void RecordThread(int) { handled_on = gettid(); }

// A Ctrl+C sent to the process while only a started thread could take it
// without a switch (it sends it itself) goes to this thread instead.
TEST(StartThread, ASignalToTheProcessGoesToAThreadThatDoesNotBlockIt) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = &RecordThread;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);
    handled_on = 0;
    pid_t sender = 0;
    StartThread([&sender] {
        sender = gettid();
        kill(getpid(), SIGINT);
    }).join();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (handled_on == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    sigaction(SIGINT, &previous, nullptr);
    EXPECT_EQ(handled_on.load(), gettid());
    EXPECT_NE(handled_on.load(), sender);
}

}  // namespace
}  // namespace libzel
