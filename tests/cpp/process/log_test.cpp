#include "libzel/process/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../forked_child.hpp"

namespace {

// A forked child that exits abandons the parent's pool, whose threads were not
// copied: the sanitizer build's leak check at exit would report that, which
// is no fault of the code under test.
bool leak_check_off = false;

void SkipLeakCheckAtExit() { leak_check_off = true; }

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __lsan_is_turned_off() { return leak_check_off ? 1 : 0; }
#endif

namespace libzel {
namespace {

// What a sink throws when the host interrupts it (Ctrl+C in a log handler).
struct Interrupted : std::runtime_error, DeliveryInterruption {
    Interrupted() : std::runtime_error("interrupted") {}
};

// Swaps in recording sinks for one test and restores the defaults after.
class LogChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LoggingOutput = [this](LogLevel level, std::string msg) {
            if (!accept) return false;
            if (throw_next) {
                throw_next = false;
                throw std::runtime_error("sink failed");
            }
            Interrupt(msg);
            logs.emplace_back(static_cast<int>(level), std::move(msg));
            return true;
        };
        WarningOutput = [this](WarnCategory category, std::string msg) {
            if (!accept) return false;
            Interrupt(msg);
            warnings.emplace_back(static_cast<int>(category), std::move(msg));
            return true;
        };
    }
    // Interrupts the sink on the message it is handed when interrupt_next is set.
    void Interrupt(const std::string &msg) {
        if (!interrupt_next) return;
        interrupt_next = false;
        interrupted.push_back(msg);
        throw Interrupted();
    }
    void TearDown() override {
        accept = true;
        FlushPendingOutputs();
        LoggingOutput = DefaultLogSink;
        WarningOutput = DefaultWarningSink;
    }

    bool accept = true;
    bool throw_next = false;
    bool interrupt_next = false;
    std::vector<std::string> interrupted;
    std::vector<std::pair<int, std::string>> logs;
    std::vector<std::pair<int, std::string>> warnings;
};

using Lines = std::vector<std::pair<int, std::string>>;

TEST_F(LogChannelTest, DeliversWhenSinkTakes) {
    EXPECT_TRUE(Log(LogLevel::warning, "w"));
    EXPECT_EQ(logs, (std::vector<std::pair<int, std::string>>{{2, "w"}}));
}

TEST_F(LogChannelTest, DeclinedMessagesQueueInOrderAndFlushLater) {
    accept = false;
    EXPECT_FALSE(Log(LogLevel::info, "a"));
    EXPECT_FALSE(Log(LogLevel::error, "b"));
    EXPECT_FALSE(Log(LogLevel::debug, "c"));
    EXPECT_FALSE(FlushPendingOutputs());
    EXPECT_TRUE(logs.empty());
    accept = true;
    EXPECT_TRUE(Log(LogLevel::critical, "d"));
    EXPECT_EQ(logs, (std::vector<std::pair<int, std::string>>{{1, "a"}, {3, "b"}, {0, "c"}, {4, "d"}}));
}

TEST_F(LogChannelTest, FlushDeliversBothQueues) {
    accept = false;
    Log(LogLevel::info, "log");
    Warn("warn");
    WarnFuture("future");
    accept = true;
    EXPECT_TRUE(FlushPendingOutputs());
    EXPECT_EQ(logs.size(), 1u);
    EXPECT_EQ(warnings, (std::vector<std::pair<int, std::string>>{{0, "warn"}, {2, "future"}}));
}

TEST_F(LogChannelTest, ThrowingSinkDoesNotPoisonLaterMessages) {
    accept = false;
    Log(LogLevel::info, "queued");
    accept = true;
    throw_next = true;
    EXPECT_THROW(Log(LogLevel::info, "new"), std::runtime_error);
    // The failed message was delivered at most once; the rest still flow.
    EXPECT_TRUE(Log(LogLevel::info, "after"));
    EXPECT_EQ(logs, (std::vector<std::pair<int, std::string>>{{1, "new"}, {1, "after"}}));
}

TEST_F(LogChannelTest, FailingDeliveryHandsOverTheRestThenThrows) {
    accept = false;
    Log(LogLevel::info, "a");
    Log(LogLevel::info, "b");
    Log(LogLevel::info, "c");
    accept = true;
    throw_next = true;
    EXPECT_THROW(FlushPendingOutputs(), std::runtime_error);
    // Nothing is left for the next delivery.
    EXPECT_EQ(logs, (std::vector<std::pair<int, std::string>>{{1, "b"}, {1, "c"}}));
    EXPECT_TRUE(Log(LogLevel::info, "next"));
    EXPECT_EQ(logs.back(), (std::pair<int, std::string>{1, "next"}));
    EXPECT_EQ(logs.size(), 3u);
}

TEST_F(LogChannelTest, FailingReleaseHandsOverTheRestThenThrows) {
    HeldMessages held;
    {
        HoldMessages hold(held);
        Log(LogLevel::error, "first");
        Warn("careful");
        Log(LogLevel::error, "last");
    }
    throw_next = true;
    EXPECT_THROW(held.Release(), std::runtime_error);
    EXPECT_EQ(logs, (std::vector<std::pair<int, std::string>>{{3, "last"}}));
    EXPECT_EQ(warnings, (std::vector<std::pair<int, std::string>>{{0, "careful"}}));
}

TEST_F(LogChannelTest, RunHoldingMessagesDeliversOnceTheWorkReturns) {
    const int stored = 7;
    const int &value = RunHoldingMessages([&]() -> const int & {
        EXPECT_FALSE(Log(LogLevel::error, "inside"));
        EXPECT_FALSE(Warn("careful"));
        EXPECT_TRUE(logs.empty());
        EXPECT_TRUE(warnings.empty());
        return stored;
    });
    EXPECT_EQ(&value, &stored);
    EXPECT_EQ(logs, (std::vector<std::pair<int, std::string>>{{3, "inside"}}));
    EXPECT_EQ(warnings, (std::vector<std::pair<int, std::string>>{{0, "careful"}}));
}

TEST_F(LogChannelTest, RunHoldingMessagesDeliversWhenTheWorkThrows) {
    const auto failing = [] {
        Log(LogLevel::error, "before the failure");
        throw std::invalid_argument("work failed");
        return 0;
    };
    EXPECT_THROW(RunHoldingMessages(failing), std::invalid_argument);
    EXPECT_EQ(logs, (std::vector<std::pair<int, std::string>>{{3, "before the failure"}}));
    // The work's own failure wins over a sink's.
    throw_next = true;
    EXPECT_THROW(RunHoldingMessages(failing), std::invalid_argument);
    EXPECT_EQ(logs.size(), 1u);
    EXPECT_TRUE(Log(LogLevel::info, "after"));
    EXPECT_EQ(logs.size(), 2u);
}

// An interruption ends the delivery at once: the messages behind the one it
// came on are dropped, neither handed over now nor to a later delivery.
TEST_F(LogChannelTest, InterruptedFlushDropsBothQueues) {
    accept = false;
    Log(LogLevel::info, "a");
    Log(LogLevel::info, "b");
    Warn("w");
    accept = true;
    interrupt_next = true;
    EXPECT_THROW(FlushPendingOutputs(), Interrupted);
    EXPECT_EQ(interrupted, std::vector<std::string>{"a"});
    EXPECT_TRUE(FlushPendingOutputs());
    EXPECT_TRUE(Log(LogLevel::info, "next"));
    EXPECT_EQ(logs, (Lines{{1, "next"}}));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(LogChannelTest, InterruptedWarningsKeepTheDeliveredLogs) {
    accept = false;
    Log(LogLevel::info, "a");
    Warn("w1");
    Warn("w2");
    accept = true;
    // The logs go first; the interruption comes on the first warning.
    LoggingOutput = [this](LogLevel level, std::string msg) {
        logs.emplace_back(static_cast<int>(level), std::move(msg));
        interrupt_next = true;
        return true;
    };
    EXPECT_THROW(FlushPendingOutputs(), Interrupted);
    EXPECT_EQ(logs, (Lines{{1, "a"}}));
    EXPECT_EQ(interrupted, std::vector<std::string>{"w1"});
    EXPECT_TRUE(FlushPendingOutputs());
    EXPECT_TRUE(warnings.empty());
}

TEST_F(LogChannelTest, InterruptedLogDropsTheQueueAndItsOwnMessage) {
    accept = false;
    Log(LogLevel::info, "a");
    Log(LogLevel::info, "b");
    accept = true;
    interrupt_next = true;
    EXPECT_THROW(Log(LogLevel::info, "new"), Interrupted);
    EXPECT_EQ(interrupted, std::vector<std::string>{"a"});
    EXPECT_TRUE(FlushPendingOutputs());
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(Log(LogLevel::info, "next"));
    EXPECT_EQ(logs, (Lines{{1, "next"}}));
}

TEST_F(LogChannelTest, InterruptedReleaseDropsTheRestOfTheHeldMessages) {
    HeldMessages held;
    {
        HoldMessages hold(held);
        Log(LogLevel::error, "first");
        Warn("careful");
        Log(LogLevel::error, "last");
    }
    interrupt_next = true;
    EXPECT_THROW(held.Release(), Interrupted);
    EXPECT_EQ(interrupted, std::vector<std::string>{"first"});
    held.Release();
    EXPECT_TRUE(FlushPendingOutputs());
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(warnings.empty());
}

// An interruption ends the call that delivers: it drops that call's queued
// messages of both channels, whichever message it came on, and leaves those
// of a call on another thread queued in order.
TEST_F(LogChannelTest, InterruptionDropsOnlyTheDeliveringCallsMessages) {
    const struct {
        const char *name;
        bool own_first;
        bool by_log;  // delivered by a new message of the call, else by a flush
        std::vector<std::string> interrupted;
        Lines logs;
    } cases[] = {
        {"flush, on its own message", true, false, {"own 1"}, {{1, "other 1"}, {1, "other 2"}}},
        {"flush, on another call's message", false, false, {"other 1"}, {{1, "other 2"}}},
        {"new message, on its own message", true, true, {"own 1"}, {{1, "other 1"}, {1, "other 2"}}},
        {"new message, on another call's", false, true, {"other 1"}, {{1, "other 2"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        warnings.clear();
        interrupted.clear();
        accept = false;
        const auto own = [] {
            Log(LogLevel::info, "own 1");
            Warn("own warning");
            Log(LogLevel::info, "own 2");
        };
        const auto other = [] {
            std::thread([] {
                Log(LogLevel::info, "other 1");
                Warn("other warning");
                Log(LogLevel::info, "other 2");
            }).join();
        };
        if (c.own_first) own();
        other();
        if (!c.own_first) own();
        accept = true;
        interrupt_next = true;
        if (c.by_log) {
            EXPECT_THROW(Log(LogLevel::info, "own new"), Interrupted);
        } else {
            EXPECT_THROW(FlushPendingOutputs(), Interrupted);
        }
        EXPECT_EQ(interrupted, c.interrupted);
        EXPECT_TRUE(FlushPendingOutputs());
        EXPECT_EQ(logs, c.logs);
        EXPECT_EQ(warnings, (Lines{{0, "other warning"}}));
    }
}

TEST_F(LogChannelTest, RunHoldingMessagesLetsAnInterruptionWin) {
    const auto failing = [] {
        Log(LogLevel::error, "held 1");
        Log(LogLevel::error, "held 2");
        throw std::invalid_argument("work failed");
        return 0;
    };
    // Ctrl+C in a handler while the failing work's messages go out.
    interrupt_next = true;
    EXPECT_THROW(RunHoldingMessages(failing), Interrupted);
    EXPECT_EQ(interrupted, std::vector<std::string>{"held 1"});
    // Work that is itself interrupted hands none of its messages over.
    EXPECT_THROW(RunHoldingMessages([] {
        Log(LogLevel::error, "held");
        throw Interrupted();
        return 0;
    }), Interrupted);
    EXPECT_TRUE(FlushPendingOutputs());
    EXPECT_TRUE(logs.empty());
}

// A call that fails hands its queued messages over on its way out, unless it
// fails because a delivery was interrupted; Ctrl+C in a sink meanwhile is
// not lost behind the call's own error. Another call's message stays queued
// when this call's messages are dropped.
TEST_F(LogChannelTest, FailingCallDeliversItsMessagesUnlessInterrupted) {
    const struct {
        const char *name;
        std::function<void()> fail;
        bool sink_fails;
        bool sink_interrupts;
        bool returns_interruption;
        Lines logs;
        Lines warnings;
    } cases[] = {
        {"an error", [] { throw std::runtime_error("failed"); }, false, false, false,
         {{1, "own 1"}, {1, "other"}, {1, "own 2"}}, {{0, "own warning"}}},
        {"an error, a sink fails", [] { throw std::runtime_error("failed"); }, true, false, false,
         {{1, "other"}, {1, "own 2"}}, {{0, "own warning"}}},
        {"an error, Ctrl+C in a sink", [] { throw std::runtime_error("failed"); }, false, true, true,
         {{1, "other"}}, {}},
        {"an interruption", [] { throw Interrupted(); }, false, false, false, {{1, "other"}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        warnings.clear();
        accept = false;
        Log(LogLevel::info, "own 1");
        std::thread([] { Log(LogLevel::info, "other"); }).join();
        Warn("own warning");
        Log(LogLevel::info, "own 2");
        accept = true;
        throw_next = c.sink_fails;
        interrupt_next = c.sink_interrupts;
        std::exception_ptr failure;
        try {
            c.fail();
        } catch (...) {
            failure = std::current_exception();
        }
        const std::exception_ptr interruption = DeliverOwnMessagesOnFailure(failure);
        EXPECT_EQ(interruption != nullptr, c.returns_interruption);
        if (interruption) EXPECT_THROW(std::rethrow_exception(interruption), Interrupted);
        EXPECT_TRUE(FlushPendingOutputs());
        EXPECT_EQ(logs, c.logs);
        EXPECT_EQ(warnings, c.warnings);
    }
}

// A message counts as its call's until the sink has had it, also while
// another thread hands it over: the call waits for that thread, and a call
// with nothing of its own there does not.
TEST_F(LogChannelTest, DeliverOwnMessagesWaitsWhileAnotherThreadDeliversThem) {
    std::mutex mutex;
    std::vector<std::string> seen;
    std::atomic<bool> taking{false};
    std::promise<void> in_sink;
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    LoggingOutput = [&](LogLevel, std::string message) {
        if (!taking) return false;
        if (message == "slow") {
            in_sink.set_value();
            opened.wait();
        }
        std::lock_guard lock(mutex);
        seen.push_back(std::move(message));
        return true;
    };
    Log(LogLevel::info, "slow");
    Log(LogLevel::info, "behind it");
    taking = true;
    std::thread deliverer([] { FlushPendingOutputs(); });
    in_sink.get_future().wait();
    // The queue holds "behind it" only; "slow" is in the sink.
    auto other_call = std::async(std::launch::async, [] { DeliverOwnMessages(); });
    EXPECT_EQ(other_call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        open.set_value();
    });
    DeliverOwnMessages();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, (std::vector<std::string>{"slow", "behind it"}));
    }
    opener.join();
    deliverer.join();
}

// Where nothing can be handed over now, the call leaves its messages queued
// for a later delivery instead of waiting: a sink that declines on this
// thread, or a sink that this very thread is inside of.
TEST_F(LogChannelTest, DeliverOwnMessagesWaitsForNoDeliveryItCannotSee) {
    const pid_t child = testing::ForkChild([this] {
        accept = false;
        Log(LogLevel::info, "declined");
        DeliverOwnMessages();
        if (!logs.empty()) return 1;
        accept = true;
        LoggingOutput = [this](LogLevel level, std::string message) {
            logs.emplace_back(static_cast<int>(level), message);
            if (message == "outer") {
                Log(LogLevel::info, "inner");
                DeliverOwnMessages();
            }
            return true;
        };
        Log(LogLevel::info, "outer");
        return logs == Lines{{1, "declined"}, {1, "outer"}, {1, "inner"}} ? 0 : 3;
    });
    EXPECT_TRUE(testing::ExitedCleanly(child));
}

TEST(MessageOwner, EveryThreadHasItsOwnAndAScopeLendsAnother) {
    const std::uint64_t mine = CurrentMessageOwner();
    std::uint64_t other = 0;
    std::thread([&] { other = CurrentMessageOwner(); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
    EXPECT_EQ(CurrentMessageOwner(), mine);
    {
        const MessageOwnerScope outer(other);
        EXPECT_EQ(CurrentMessageOwner(), other);
        {
            const MessageOwnerScope inner(mine + other);
            EXPECT_EQ(CurrentMessageOwner(), mine + other);
        }
        EXPECT_EQ(CurrentMessageOwner(), other);
    }
    EXPECT_EQ(CurrentMessageOwner(), mine);
}

TEST_F(LogChannelTest, DeprecatedUsesCategoryOne) {
    EXPECT_TRUE(WarnDeprecated("old"));
    EXPECT_EQ(warnings, (std::vector<std::pair<int, std::string>>{{1, "old"}}));
}

// A fork while another thread hands a message to the sink: in the child,
// where that thread does not exist, its own messages still reach the sink.
TEST(LogChannelFork, ForkedChildDeliversWhileAnotherThreadDelivers) {
    std::promise<void> delivering;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    LoggingOutput = [&](LogLevel, std::string message) {
        if (message == "parent") {
            delivering.set_value();
            released.wait();
        }
        return true;
    };
    std::thread logger([] { Log(LogLevel::warning, "parent"); });
    delivering.get_future().wait();
    const pid_t child = testing::ForkChild([] {
        std::vector<std::string> seen;
        LoggingOutput = [&](LogLevel, std::string message) {
            seen.push_back(std::move(message));
            return true;
        };
        return Log(LogLevel::warning, "child") && seen == std::vector<std::string>{"child"} ? 0 : 1;
    });
    release.set_value();
    logger.join();
    LoggingOutput = DefaultLogSink;
    EXPECT_TRUE(testing::ExitedCleanly(child));
}

// The messages queued in the parent are the parent's to deliver: the child of
// a fork() hands over only its own.
TEST_F(LogChannelTest, ForkedChildDropsTheParentsQueuedMessages) {
    accept = false;
    std::thread([] {
        Log(LogLevel::warning, "parent log");
        Warn("parent warning");
    }).join();
    const pid_t child = testing::ForkChild([this] {
        accept = true;
        if (!FlushPendingOutputs() || !logs.empty() || !warnings.empty()) return 1;
        if (!Log(LogLevel::warning, "child") || logs != Lines{{2, "child"}}) return 3;
        return 0;
    });
    EXPECT_TRUE(testing::ExitedCleanly(child));
    accept = true;
    EXPECT_TRUE(FlushPendingOutputs());
    EXPECT_EQ(logs, (Lines{{2, "parent log"}}));
    EXPECT_EQ(warnings, (Lines{{0, "parent warning"}}));
}

// Work left running (Ctrl+C ends a call without waiting for its work) may
// log while the process exits: the channels and their sinks outlive the exit.
TEST(LogChannelExit, ThreadLogsWhileTheProcessExits) {
    std::fflush(nullptr);  // the child's exit flushes what it inherited
    const pid_t child = testing::ForkChild([] {
        LoggingOutput = [](LogLevel, std::string) { return false; };
        WarningOutput = [](WarnCategory, std::string) { return false; };
        std::thread([] {
            for (;;) {
                Log(LogLevel::warning, "tick");
                Warn("tick");
            }
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SkipLeakCheckAtExit();
        std::exit(0);
        return 1;
    });
    EXPECT_TRUE(testing::ExitedCleanly(child));
}

TEST(DefaultSinks, PrintLinesToStandardStreams) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(Log(LogLevel::info, "hidden"));
    EXPECT_TRUE(Log(LogLevel::debug, "hidden"));
    EXPECT_TRUE(Log(LogLevel::warning, "w"));
    EXPECT_TRUE(Log(LogLevel::error, "e"));
    EXPECT_TRUE(Log(LogLevel::critical, "c"));
    EXPECT_TRUE(Warn("plain"));
    EXPECT_TRUE(WarnDeprecated("dep"));
    WarnFuture("fut");
    EXPECT_TRUE(DefaultWarningSink(WarnCategory::pending_deprecation, "pend"));
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "[WARNING]: w\n[ERROR]: e\n[CRITICAL]: c\n");
    EXPECT_EQ(err, "WARNING: plain\nDeprecationWarning: dep\nFutureWarning: fut\nPendingDeprecationWarning: pend\n");
}

TEST_F(LogChannelTest, HeldMessagesWaitForTheirReleaseAndKeepTheirOrder) {
    HeldMessages held;
    {
        HoldMessages hold(held);
        EXPECT_FALSE(Log(LogLevel::error, "first"));
        EXPECT_FALSE(Warn("careful"));
        WarnFuture("later");
        EXPECT_FALSE(Log(LogLevel::info, "last"));
    }
    EXPECT_TRUE(Log(LogLevel::warning, "outside"));
    EXPECT_EQ(logs, (std::vector<std::pair<int, std::string>>{{2, "outside"}}));
    EXPECT_TRUE(warnings.empty());
    held.Release();
    EXPECT_EQ(logs, (std::vector<std::pair<int, std::string>>{{2, "outside"}, {3, "first"}, {1, "last"}}));
    EXPECT_EQ(warnings, (std::vector<std::pair<int, std::string>>{{0, "careful"}, {2, "later"}}));
    held.Release();  // once only
    EXPECT_EQ(logs.size(), 3u);
}

TEST_F(LogChannelTest, HoldingIsPerThreadAndNests) {
    HeldMessages outer;
    HeldMessages inner;
    {
        HoldMessages hold(outer);
        std::thread([] { Log(LogLevel::error, "other thread"); }).join();
        {
            HoldMessages nested(inner);
            Log(LogLevel::error, "inner");
        }
        Log(LogLevel::error, "outer");
        // Released inside the outer hold, the inner messages join it.
        inner.Release();
        EXPECT_EQ(logs, (std::vector<std::pair<int, std::string>>{{3, "other thread"}}));
    }
    outer.Release();
    EXPECT_EQ(logs, (std::vector<std::pair<int, std::string>>{{3, "other thread"}, {3, "outer"}, {3, "inner"}}));
}

}  // namespace
}  // namespace libzel
