#include "libzel/client/interruptible.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "../forked_child.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/job_stop.hpp"
#include "libzel/process/thread_start.hpp"

namespace libzel {
namespace {

using namespace std::chrono_literals;

// The handler in place for SIGINT now.
void (*CurrentHandler())(int) {
    struct sigaction action {};
    sigaction(SIGINT, nullptr, &action);
    return action.sa_handler;
}

// Ctrl+C as a terminal sends it: to the process, whose kernel hands it to a
// thread that does not block it (never the call's own worker thread).
void PressCtrlC() { kill(getpid(), SIGINT); }

std::atomic<int> recorded_signals{0};

void RecordingHandler(int) { ++recorded_signals; }

// Installs a handler of the test's own around each test, as Python has one.
class InterruptibleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        struct sigaction action {};
        action.sa_handler = &RecordingHandler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    void TearDown() override { sigaction(SIGINT, &previous_, nullptr); }

    struct sigaction previous_ {};
};

TEST_F(InterruptibleTest, ReturnsTheResultAndRestoresTheHandler) {
    EXPECT_EQ(RunInterruptible([] { return std::string("done"); }), "done");
    EXPECT_EQ(CurrentHandler(), &RecordingHandler);
    EXPECT_FALSE(SigintGuard::Interrupted());
}

TEST_F(InterruptibleTest, VoidWorkAndItsEffects) {
    int ran = 0;
    RunInterruptible([&ran] { ran = 1; });
    EXPECT_EQ(ran, 1);
}

TEST_F(InterruptibleTest, RethrowsTheWorksException) {
    try {
        RunInterruptible([]() -> int { throw std::invalid_argument("bad value"); });
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "bad value");
    }
    EXPECT_EQ(CurrentHandler(), &RecordingHandler);
}

TEST_F(InterruptibleTest, HandlerInstalledOnlyDuringTheCall) {
    void (*during)(int) = nullptr;
    RunInterruptible([&during] { during = CurrentHandler(); });
    EXPECT_EQ(during, &OnSigint);
    EXPECT_EQ(CurrentHandler(), &RecordingHandler);
}

// Waits for `flag`, a minute at most: a test whose action never comes then
// fails on what it checks next instead of hanging.
bool Awaited(const std::atomic<bool> &flag) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!flag && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return flag;
}

TEST_F(InterruptibleTest, CtrlCCancelsAndJoinsTheWork) {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::chrono::steady_clock::time_point pressed;
    try {
        RunInterruptible(
            [&] {
                pressed = std::chrono::steady_clock::now();
                PressCtrlC();
                Awaited(cancelled);
                finished = true;
                return 1;
            },
            [&] { cancelled = true; });
        FAIL();
    } catch (const KeyboardInterrupt &e) {
        EXPECT_STREQ(e.what(), "KeyboardInterrupt");
    }
    // Joined before the exception left: the work had ended.
    EXPECT_TRUE(finished);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 2s);
    EXPECT_FALSE(SigintGuard::Interrupted());
    EXPECT_EQ(CurrentHandler(), &RecordingHandler);
}

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Waits until the thread `tid` (0: none ran) has ended, the thread of work
// that a call gave up: no later test forks while it ends.
void WaitUntilEnded(pid_t tid) {
    if (tid == 0) return;
    while (syscall(SYS_tgkill, getpid(), tid, 0) == 0) std::this_thread::sleep_for(1ms);
}

// Work that a call gives up: it owns this and holds until the test lets go,
// after the call has left. The test then waits until its thread has ended.
struct GivenUpWork {
    std::atomic<bool> let_go{false}, over{false};
    std::atomic<pid_t> thread{0};

    void Hold() {
        thread = ThisThread();
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!let_go && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        over = true;
    }
    void LetGoAndWaitForItsEnd() {
        let_go = true;
        WaitUntilEnded(thread.load());
    }
};

TEST_F(InterruptibleTest, CtrlCGivesUpWorkWithoutCancelHook) {
    auto work = std::make_shared<GivenUpWork>();
    auto pressed = std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>();
    EXPECT_THROW(RunInterruptible([work, pressed] {
                     pressed->store(std::chrono::steady_clock::now());
                     PressCtrlC();
                     work->Hold();
                 }),
                 KeyboardInterrupt);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed->load(), 250ms);
    // Left while its work still held.
    EXPECT_FALSE(work->over.load());
    work->LetGoAndWaitForItsEnd();
    EXPECT_EQ(CurrentHandler(), &RecordingHandler);
}

// A job of a parallel call whose wait sees `interrupt` (its own work
// presses Ctrl+C): whether the call's stop, shared by all its jobs, was set
// while the call still waited for its work. That work ends only once the
// stop is set, as a name lookup that no cancel hook cuts short ends in its
// own time; 10 s at most.
bool StopsTheOtherJobsBeforeItWaitsForItsWork() {
    std::atomic<bool> call_stop{false};
    std::atomic<bool> seen{false};
    const detail::JobStopScope scope(call_stop);
    EXPECT_THROW(RunInterruptible(
                     [&] {
                         PressCtrlC();
                         const auto end = std::chrono::steady_clock::now() + 10s;
                         while (!call_stop && std::chrono::steady_clock::now() < end) {
                             std::this_thread::sleep_for(1ms);
                         }
                         seen = call_stop.load();
                     },
                     [] {}),
                 KeyboardInterrupt);
    return seen;
}

TEST_F(InterruptibleTest, CtrlCStopsTheOtherJobsOfTheCallBeforeItWaitsForItsWork) {
    EXPECT_TRUE(StopsTheOtherJobsBeforeItWaitsForItsWork());
}

TEST_F(InterruptibleTest, OneCtrlCEndsEveryCallInProgress) {
    std::atomic<int> interrupted{0};
    std::atomic<bool> other_running{false};
    std::atomic<bool> stop_other{false};
    std::atomic<bool> stop_mine{false};
    std::thread other([&] {
        try {
            RunInterruptible(
                [&] {
                    other_running = true;
                    Awaited(stop_other);
                },
                [&] { stop_other = true; });
        } catch (const KeyboardInterrupt &) {
            ++interrupted;
        }
    });
    try {
        RunInterruptible(
            [&] {
                Awaited(other_running);
                PressCtrlC();
                Awaited(stop_mine);
            },
            [&] { stop_mine = true; });
    } catch (const KeyboardInterrupt &) {
        ++interrupted;
    }
    other.join();
    EXPECT_EQ(interrupted, 2);
    EXPECT_FALSE(SigintGuard::Interrupted());
    EXPECT_EQ(CurrentHandler(), &RecordingHandler);
}

TEST_F(InterruptibleTest, CallEnteringWhileTheFlagIsSetEndsAtOnce) {
    std::atomic<bool> raised{false};
    std::atomic<bool> release{false};
    std::atomic<bool> cancelled{false};
    std::thread other([&] {
        // Its work ends only when the test says so, so the guard stays active.
        EXPECT_THROW(RunInterruptible(
                         [&] {
                             PressCtrlC();
                             raised = true;
                             while (!release) std::this_thread::sleep_for(1ms);
                         },
                         [&] { cancelled = true; }),
                     KeyboardInterrupt);
    });
    EXPECT_TRUE(Awaited(raised)) << "the other call's work never pressed Ctrl+C";
    auto started = std::chrono::steady_clock::now();
    // Work that would hold well past the bound, had it been waited for.
    auto work = std::make_shared<GivenUpWork>();
    EXPECT_THROW(RunInterruptible([work] { work->Hold(); }), KeyboardInterrupt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    work->LetGoAndWaitForItsEnd();
    // The other call has looked at the flag (it cancels its work) before its
    // work can end: a result ready first would be returned.
    EXPECT_TRUE(Awaited(cancelled)) << "the other call never cancelled its work";
    release = true;
    other.join();
    EXPECT_FALSE(SigintGuard::Interrupted());
    EXPECT_EQ(CurrentHandler(), &RecordingHandler);
}

// A flow of several calls under one scope (a polling solve): a Ctrl+C that
// comes between two calls ends the next one at once instead of being lost.
TEST_F(InterruptibleTest, ScopeKeepsACtrlCBetweenCalls) {
    {
        const SigintGuard scope;
        EXPECT_EQ(RunInterruptible([] { return 1; }), 1);
        raise(SIGINT);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(SleepInterruptibly(std::chrono::seconds(5)), KeyboardInterrupt);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
        EXPECT_EQ(CurrentHandler(), &OnSigint);
    }
    EXPECT_FALSE(SigintGuard::Interrupted());
    EXPECT_EQ(CurrentHandler(), &RecordingHandler);
}

TEST_F(InterruptibleTest, QueuedMessagesDeliveredBeforeTheResult) {
    std::vector<std::string> seen;
    std::thread::id caller = std::this_thread::get_id();
    LoggingOutput = [&](LogLevel, std::string message) {
        if (std::this_thread::get_id() != caller) return false;  // like a sink without the interpreter lock
        seen.push_back(std::move(message));
        return true;
    };
    RunInterruptible([] {
        Log(LogLevel::warning, "one");
        Log(LogLevel::warning, "two");
    });
    LoggingOutput = DefaultLogSink;
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

// Ctrl+C hands the call's queued messages over before the interruption
// leaves, and a sink's failure meanwhile leaves in its place. Work given up
// without a cancel hook logs nothing that a later delivery would hand over.
TEST_F(InterruptibleTest, CtrlCHandsTheQueuedMessagesOverFirst) {
    for (const bool hook : {true, false}) {
        for (const bool sink_fails : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "hook " << hook << ", sink fails " << sink_fails);
            struct Late {
                bool call_ended = false;
                std::atomic<bool> released{false};
                std::atomic<pid_t> thread{0};
                std::promise<void> left, logged;
                void Release() {
                    if (!released.exchange(true)) left.set_value();
                }
            };
            auto late = std::make_shared<Late>();
            std::vector<std::string> seen;
            const std::thread::id caller = std::this_thread::get_id();
            LoggingOutput = [&](LogLevel, std::string message) {
                // Like a sink without the interpreter lock; and during the
                // call one that takes nothing before the Ctrl+C, which fails it.
                if (std::this_thread::get_id() != caller) return false;
                if (!late->call_ended && !SigintGuard::Interrupted()) return false;
                seen.push_back(message);
                if (sink_fails && message == "queued 1") throw std::runtime_error("sink failed");
                return true;
            };
            const auto work = [late] {
                late->thread = ThisThread();
                Log(LogLevel::warning, "queued 1");
                Log(LogLevel::warning, "queued 2");
                PressCtrlC();
                late->left.get_future().wait();
                Log(LogLevel::warning, "late");
                late->logged.set_value();
            };
            std::string left;
            try {
                if (hook) {
                    // The hook lets the work log its late line while the call waits for it.
                    RunInterruptible(work, [late] { late->Release(); });
                } else {
                    RunInterruptible(work);
                }
                left = "returned";
            } catch (const KeyboardInterrupt &) {
                left = "KeyboardInterrupt";
            } catch (const std::runtime_error &error) {
                left = error.what();
            }
            late->call_ended = true;
            late->Release();
            late->logged.get_future().wait();
            WaitUntilEnded(late->thread.load());
            EXPECT_EQ(left, sink_fails ? "sink failed" : "KeyboardInterrupt");
            // Joined work logged its late line for the call, which handed it over.
            const std::vector<std::string> queued = hook ? std::vector<std::string>{"queued 1", "queued 2", "late"}
                                                         : std::vector<std::string>{"queued 1", "queued 2"};
            EXPECT_EQ(seen, queued);
            EXPECT_TRUE(FlushPendingOutputs());
            Log(LogLevel::warning, "next");
            LoggingOutput = DefaultLogSink;
            std::vector<std::string> then = queued;
            then.push_back("next");
            EXPECT_EQ(seen, then);
        }
    }
}

// On a thread that works for another call (a pool job), the work logs for
// that call, whose own thread hands its messages over: the request neither
// delivers them nor waits for them.
TEST_F(InterruptibleTest, TheWorkLogsForTheCallItServes) {
    std::vector<std::string> seen;
    LoggingOutput = [&](LogLevel, std::string message) {
        seen.push_back(std::move(message));
        return true;
    };
    const MessageCall call;
    const std::uint64_t owner = CurrentMessageOwner();
    std::uint64_t work_owner = 0;
    std::thread([&] {
        const MessageOwnerScope job(owner);
        work_owner = RunInterruptible([] {
            Log(LogLevel::warning, "from the job's request");
            return CurrentMessageOwner();
        });
    }).join();
    EXPECT_EQ(work_owner, owner);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(FlushPendingOutputs());
    LoggingOutput = DefaultLogSink;
    EXPECT_EQ(seen, std::vector<std::string>{"from the job's request"});
}

// The work's thread never takes a Ctrl+C that the caller's thread would.
TEST_F(InterruptibleTest, TheWorksThreadBlocksTheHostSignals) {
    EXPECT_TRUE(RunInterruptible([] { return BlocksHostSignals(); }));
    EXPECT_TRUE(RunInterruptible([] { return BlocksHostSignals(); }, [] {}));
    EXPECT_FALSE(BlocksHostSignals());
}

// In a forked child: from here on the system starts no further thread, as
// at a process limit. Root is held to no such limit, so a child of root takes
// an ordinary user's ids first. False where the child cannot do either.
bool RefuseFurtherThreads() {
    constexpr uid_t kNobody = 65534;
    if (geteuid() == 0 && (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0))
        return false;
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return false;
    try {
        std::thread([] {}).join();
        return false;
    } catch (const std::system_error &) {
        return true;
    }
}

// Where no thread can be started, the work runs on the calling thread: its
// result, its exception and its sleep are the caller's as before, and a
// Ctrl+C that came meanwhile ends the call once the work has returned.
TEST_F(InterruptibleTest, WithoutAThreadTheWorkRunsOnTheCallingThread) {
    constexpr int kNoLimit = 70;
    const pid_t child = testing::ForkChild([] {
        if (!RefuseFurtherThreads()) return kNoLimit;
        const auto caller = std::this_thread::get_id();
        if (RunInterruptible([] { return std::this_thread::get_id(); }) != caller) return 11;
        if (RunInterruptible([] { return 5; }, [] {}) != 5) return 12;
        try {
            RunInterruptible([]() -> int { throw std::invalid_argument("bad value"); });
            return 13;
        } catch (const std::invalid_argument &e) {
            if (std::string(e.what()) != "bad value") return 14;
        }
        SleepInterruptibly(20ms);
        bool finished = false;
        try {
            RunInterruptible(
                [&finished] {
                    PressCtrlC();
                    std::this_thread::sleep_for(50ms);
                    finished = true;
                },
                [] {});
            return 15;
        } catch (const KeyboardInterrupt &) {
        }
        if (!finished || SigintGuard::Interrupted() || CurrentHandler() != &RecordingHandler) return 16;
        return 0;
    });
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoLimit) GTEST_SKIP() << "no process limit can be set here";
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A fork while another thread waits in a call: the child has no call in
// progress, so its SIGINT handler is the program's again, a Ctrl+C the parent
// saw is not the child's, and its own calls enter and leave a watch of their own.
TEST_F(InterruptibleTest, ForkedChildStartsWithoutTheWatch) {
    std::atomic<bool> release{false};
    std::atomic<bool> waiting{false};
    std::atomic<bool> cancelled{false};
    std::thread other([&] {
        EXPECT_THROW(RunInterruptible(
                         [&] {
                             waiting = true;
                             while (!release) std::this_thread::sleep_for(1ms);
                         },
                         [&] { cancelled = true; }),
                     KeyboardInterrupt);
    });
    EXPECT_TRUE(Awaited(waiting)) << "the other call's work never began";
    // The call has seen the press; its work ends only when the test says so,
    // so the watch stays in place.
    raise(SIGINT);
    EXPECT_TRUE(Awaited(cancelled)) << "the call never cancelled its work on the press";
    EXPECT_TRUE(SigintGuard::Interrupted());
    const pid_t child = testing::ForkChild([] {
        if (CurrentHandler() != &RecordingHandler || SigintGuard::Interrupted()) return 1;
        if (RunInterruptible([] { return CurrentHandler(); }) != &OnSigint) return 2;
        if (CurrentHandler() != &RecordingHandler) return 3;
        return 0;
    });
    release = true;
    other.join();
    EXPECT_TRUE(testing::ExitedCleanly(child));
    EXPECT_EQ(CurrentHandler(), &RecordingHandler);
}

// Python runs the program's SIGINT handler itself (the host's signal check):
// the calls leave SIGINT to it and end only with what that handler raises.
class HostHandlesSigintTest : public InterruptibleTest {
  protected:
    void SetUp() override {
        InterruptibleTest::SetUp();
        saved_hooks_ = HostWaitHooks;
        HostWaitHooks.check_signals = &CheckSignals;
        checks = 0;
        refuse_at = 0;
        raise_ctrl_c = false;
        recorded_signals = 0;
    }
    void TearDown() override {
        HostWaitHooks = saved_hooks_;
        InterruptibleTest::TearDown();
    }

    static void CheckSignals() {
        if (++checks != refuse_at) return;
        if (raise_ctrl_c) throw KeyboardInterrupt("KeyboardInterrupt");
        throw std::runtime_error("raised by the handler");
    }

    static inline std::atomic<int> checks{0};
    static inline int refuse_at = 0;  // 0: never
    static inline bool raise_ctrl_c = false;  // what it raises: Ctrl+C or an error
    WaitHooks saved_hooks_;
};

TEST_F(HostHandlesSigintTest, TheProgramsHandlerStaysAndACtrlCEndsNoCall) {
    void (*during)(int) = nullptr;
    bool looked = false;
    EXPECT_EQ(RunInterruptible([&during, &looked] {
                  during = CurrentHandler();
                  PressCtrlC();
                  // The work returns once the caller has looked at the host's
                  // signals twice since the press: a full slice after it.
                  const int pressed = checks;
                  const auto end = std::chrono::steady_clock::now() + 60s;
                  while (checks < pressed + 2 && std::chrono::steady_clock::now() < end)
                      std::this_thread::sleep_for(1ms);
                  looked = checks >= pressed + 2;
                  return 7;
              }),
              7);
    EXPECT_TRUE(looked) << "the caller never looked at the signals while the work ran";
    EXPECT_EQ(during, &RecordingHandler);
    EXPECT_EQ(recorded_signals.load(), 1);
    EXPECT_FALSE(SigintGuard::Interrupted());
    {
        const SigintGuard scope;
        EXPECT_EQ(CurrentHandler(), &RecordingHandler);
    }
}

TEST_F(HostHandlesSigintTest, WhatTheHandlerRaisesEndsTheCallAfterTheWork) {
    refuse_at = 3;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    try {
        RunInterruptible(
            [&] {
                Awaited(cancelled);
                finished = true;
            },
            [&] { cancelled = true; });
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "raised by the handler");
    }
    // Cancelled and joined before the error left.
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(checks.load(), 3);
}

TEST_F(HostHandlesSigintTest, CtrlCStopsTheOtherJobsOfTheCallBeforeItWaitsForItsWork) {
    refuse_at = 2;
    raise_ctrl_c = true;
    EXPECT_TRUE(StopsTheOtherJobsBeforeItWaitsForItsWork());
}

}  // namespace
}  // namespace libzel
