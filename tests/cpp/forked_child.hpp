// A child of fork() that runs one check, for tests that fork while another
// of their threads is inside the core: the child has only the forking thread
// and must still be able to use what the other one was using.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace libzel::testing
