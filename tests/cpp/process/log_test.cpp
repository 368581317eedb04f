#include "libzel/process/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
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

// A call that fails hands its queued messages over on its way out, unless it
// fails because a delivery was interrupted.
TEST_F(LogChannelTest, FailingCallDeliversItsMessagesUnlessInterrupted) {
    const struct {
        const char *failure;
        std::function<void()> fail;
        Lines logs;
        Lines warnings;
    } cases[] = {
        {"an error", [] { throw std::runtime_error("failed"); }, {{1, "queued"}}, {{0, "queued warning"}}},
        {"an interruption", [] { throw Interrupted(); }, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failure);
        logs.clear();
        warnings.clear();
        accept = false;
        Log(LogLevel::info, "queued");
        Warn("queued warning");
        accept = true;
        try {
            c.fail();
        } catch (...) {
            FlushPendingOutputsNoThrow();
        }
        EXPECT_TRUE(FlushPendingOutputs());
        EXPECT_EQ(logs, c.logs);
        EXPECT_EQ(warnings, c.warnings);
    }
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
