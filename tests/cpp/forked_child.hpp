// A child of fork() that runs one check, for tests that fork while another
// of their threads is inside the core: the child has only the forking thread
// and must still be able to use what the other one was using.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace libzel::testing {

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
// once. A lock that a child inherits locked makes that child hang.
template <typename Busy, typename Check>
::testing::AssertionResult ForkWhileBusy(Busy busy, Check check, int forks = 40, unsigned seconds = 5) {
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop) busy();
    });
    std::vector<pid_t> children;
    for (int k = 0; k < forks; ++k) {
        children.push_back(ForkChild(check, seconds));
        std::this_thread::yield();
    }
    stop = true;
    other.join();
    ::testing::AssertionResult all = ::testing::AssertionSuccess();
    for (pid_t pid : children) {
        ::testing::AssertionResult one = ExitedCleanly(pid);
        if (all && !one) all = one;
    }
    return all;
}

}  // namespace libzel::testing
