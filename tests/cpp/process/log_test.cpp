#include "libzel/process/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../forked_child.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/keyboard_interrupt.hpp"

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
        UnclaimedFailureOutput = DefaultUnclaimedFailureSink;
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
// messages of both channels, whichever message it came on, and leaves the
// queued messages of a call that has ended in order for a later delivery.
// Those of the ended call are older and go first.
TEST_F(LogChannelTest, InterruptionDropsOnlyTheDeliveringCallsMessages) {
    const struct {
        const char *name;
        bool by_log;  // delivered by a new message of the call, else by a flush
        const char *interrupt_on;
        Lines logs;
        Lines warnings;
    } cases[] = {
        {"flush, on its own message", false, "own 1", {{1, "other 1"}, {1, "other 2"}}, {{0, "other warning"}}},
        {"new message, on its own message", true, "own 1", {{1, "other 1"}, {1, "other 2"}},
         {{0, "other warning"}}},
        {"flush, on an ended call's message", false, "other 1", {{1, "other 2"}}, {{0, "other warning"}}},
        {"new message, on an ended call's message", true, "other 1", {{1, "other 2"}}, {{0, "other warning"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Lines seen_logs;
        Lines seen_warnings;
        bool taking = false;
        bool interrupted = false;
        const auto take = [&](Lines &seen, int kind, std::string message) {
            if (!taking) return false;
            if (!interrupted && message == c.interrupt_on) {
                interrupted = true;
                throw Interrupted();
            }
            seen.emplace_back(kind, std::move(message));
            return true;
        };
        LoggingOutput = [&](LogLevel level, std::string m) { return take(seen_logs, static_cast<int>(level), m); };
        WarningOutput = [&](WarnCategory cat, std::string m) { return take(seen_warnings, static_cast<int>(cat), m); };
        // A thread that logs and ends: its call is over.
        std::thread([] {
            Log(LogLevel::info, "other 1");
            Warn("other warning");
            Log(LogLevel::info, "other 2");
        }).join();
        Log(LogLevel::info, "own 1");
        Warn("own warning");
        Log(LogLevel::info, "own 2");
        taking = true;
        if (c.by_log) {
            EXPECT_THROW(Log(LogLevel::info, "own new"), Interrupted);
        } else {
            EXPECT_THROW(FlushPendingOutputs(), Interrupted);
        }
        EXPECT_TRUE(interrupted);
        EXPECT_TRUE(FlushPendingOutputs());
        EXPECT_EQ(seen_logs, c.logs);
        EXPECT_EQ(seen_warnings, c.warnings);
        SetUp();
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
    EXPECT_TRUE(FlushPendingOutputs());
    EXPECT_TRUE(logs.empty());
}

// Work that is itself interrupted hands its messages over before the
// interruption leaves; a sink's failure meanwhile leaves in its place, after
// the messages behind it; an interruption that cut a delivery short hands
// nothing more over.
TEST_F(LogChannelTest, RunHoldingMessagesHandsAnInterruptedWorksMessagesOverFirst) {
    const auto interrupted_work = [](std::exception_ptr interruption) {
        return [interruption] {
            Log(LogLevel::error, "held 1");
            Log(LogLevel::error, "held 2");
            std::rethrow_exception(interruption);
            return 0;
        };
    };
    const auto ctrl_c = std::make_exception_ptr(KeyboardInterrupt("KeyboardInterrupt"));
    EXPECT_THROW(RunHoldingMessages(interrupted_work(ctrl_c)), KeyboardInterrupt);
    EXPECT_EQ(logs, (Lines{{3, "held 1"}, {3, "held 2"}}));

    logs.clear();
    throw_next = true;
    try {
        RunHoldingMessages(interrupted_work(ctrl_c));
        ADD_FAILURE() << "returned";
    } catch (const KeyboardInterrupt &) {
        ADD_FAILURE() << "the sink's failure did not take the interruption's place";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "sink failed");
    }
    EXPECT_EQ(logs, (Lines{{3, "held 2"}}));

    logs.clear();
    Interrupted cut;
    cut.delivery_cut = true;
    EXPECT_THROW(RunHoldingMessages(interrupted_work(std::make_exception_ptr(cut))), Interrupted);
    EXPECT_TRUE(FlushPendingOutputs());
    EXPECT_TRUE(logs.empty());
}

// What a host counts as Ctrl+C (in Python, an error that is no Exception).
struct HostInterruption {};

bool IsHostInterruption(const std::exception_ptr &failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const HostInterruption &) {
        return true;
    } catch (...) {
        return false;
    }
}

// What leaves a failing call in place of its failure.
enum class Instead { nothing, sink_failure, sink_interruption };

// A call that fails hands its queued messages over on its way out, whatever
// ended it: an error, Ctrl+C anywhere in the call (a wait, the host's own
// code) or an interruption. After an error a sink's failure is dropped, but
// Ctrl+C in a sink leaves in its place; after an interruption any sink's
// failure leaves in its place. An interruption that cut a delivery short
// hands nothing more over. Another call's message stays queued meanwhile.
TEST_F(LogChannelTest, FailingCallDeliversItsMessagesFirst) {
    HostWaitHooks.is_interruption = &IsHostInterruption;
    const Lines all{{1, "own 1"}, {1, "own 2"}, {1, "other"}};
    const auto cut = [] {
        Interrupted interruption;
        interruption.delivery_cut = true;
        throw interruption;
    };
    const struct {
        const char *name;
        std::function<void()> fail;
        bool sink_fails;
        bool sink_interrupts;
        Instead instead;
        Lines logs;
        Lines warnings;
    } cases[] = {
        {"an error", [] { throw std::runtime_error("failed"); }, false, false, Instead::nothing, all,
         {{0, "own warning"}}},
        {"an error, a sink fails", [] { throw std::runtime_error("failed"); }, true, false, Instead::nothing,
         {{1, "own 2"}, {1, "other"}}, {{0, "own warning"}}},
        {"an error, Ctrl+C in a sink", [] { throw std::runtime_error("failed"); }, false, true,
         Instead::sink_interruption, {{1, "other"}}, {}},
        {"Ctrl+C", [] { throw KeyboardInterrupt("KeyboardInterrupt"); }, false, false, Instead::nothing, all,
         {{0, "own warning"}}},
        {"Ctrl+C, a sink fails", [] { throw KeyboardInterrupt("KeyboardInterrupt"); }, true, false,
         Instead::sink_failure, {{1, "own 2"}, {1, "other"}}, {{0, "own warning"}}},
        {"Ctrl+C, Ctrl+C in a sink", [] { throw KeyboardInterrupt("KeyboardInterrupt"); }, false, true,
         Instead::sink_interruption, {{1, "other"}}, {}},
        {"what the host counts as Ctrl+C", [] { throw HostInterruption(); }, false, false, Instead::nothing, all,
         {{0, "own warning"}}},
        {"an interruption raised outside a delivery", [] { throw Interrupted(); }, false, false, Instead::nothing,
         all, {{0, "own warning"}}},
        {"an interruption that cut a delivery short", cut, false, false, Instead::nothing, {{1, "other"}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        warnings.clear();
        accept = false;
        // Another call, still running, whose message waits for its own thread.
        std::promise<void> logged;
        std::promise<void> flush;
        std::thread other([&] {
            const MessageCall call;
            Log(LogLevel::info, "other");
            logged.set_value();
            flush.get_future().wait();
            FlushPendingOutputs();
        });
        logged.get_future().wait();
        Log(LogLevel::info, "own 1");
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
        const std::exception_ptr instead = DeliverOwnMessagesOnFailure(failure);
        switch (c.instead) {
            case Instead::nothing: EXPECT_EQ(instead, nullptr); break;
            case Instead::sink_failure:
                ASSERT_NE(instead, nullptr);
                try {
                    std::rethrow_exception(instead);
                } catch (const std::runtime_error &error) {
                    EXPECT_STREQ(error.what(), "sink failed");
                }
                break;
            case Instead::sink_interruption:
                ASSERT_NE(instead, nullptr);
                EXPECT_THROW(std::rethrow_exception(instead), Interrupted);
                break;
        }
        EXPECT_TRUE(FlushPendingOutputs());
        flush.set_value();
        other.join();
        EXPECT_EQ(logs, c.logs);
        EXPECT_EQ(warnings, c.warnings);
    }
    HostWaitHooks.is_interruption = nullptr;
}

// Work that its call gave up logs nothing from then on, on any channel, also
// once the call has ended: its messages would go to whoever delivers next.
TEST_F(LogChannelTest, GivenUpWorkLogsNothingMore) {
    std::atomic<bool> given_up{false};
    std::uint64_t owner = 0;
    std::promise<void> logged_before;
    std::promise<void> give_up;
    std::promise<void> call_ended;
    std::thread work;
    {
        const MessageCall call;
        owner = CurrentMessageOwner();
        work = std::thread([&] {
            const MessageOwnerScope scope(owner);
            const DropMessagesOnceGivenUp drop(given_up);
            EXPECT_FALSE(Log(LogLevel::info, "before"));
            logged_before.set_value();
            give_up.get_future().wait();
            EXPECT_FALSE(Log(LogLevel::info, "after the give-up"));
            EXPECT_FALSE(Warn("after the give-up"));
            call_ended.get_future().wait();
            EXPECT_FALSE(Log(LogLevel::info, "after the call"));
            EXPECT_FALSE(Warn("after the call"));
        });
        logged_before.get_future().wait();
        given_up.store(true);
        give_up.set_value();
        // What the work queued before it was given up is still the call's.
        FlushPendingOutputs();
        EXPECT_EQ(logs, (Lines{{1, "before"}}));
    }
    call_ended.set_value();
    work.join();
    EXPECT_TRUE(FlushPendingOutputs());
    EXPECT_TRUE(Log(LogLevel::info, "next"));
    EXPECT_EQ(logs, (Lines{{1, "before"}, {1, "next"}}));
    EXPECT_TRUE(warnings.empty());
}

// Each call hands over its own messages only, those that work done for it
// queued included; a thread that works for a call never hands any over.
TEST_F(LogChannelTest, EachCallHandsOverOnlyItsOwnMessages) {
    std::mutex mutex;
    Lines seen;
    LoggingOutput = [&](LogLevel level, std::string message) {
        std::lock_guard lock(mutex);
        seen.emplace_back(static_cast<int>(level), std::move(message));
        return true;
    };
    const auto seen_now = [&] {
        std::lock_guard lock(mutex);
        return seen;
    };
    std::promise<std::uint64_t> other_owner;
    std::promise<void> queued;
    std::promise<void> flush;
    std::promise<bool> other_flushed;
    std::thread other([&] {
        const MessageCall call;
        other_owner.set_value(CurrentMessageOwner());
        queued.get_future().wait();
        flush.get_future().wait();
        other_flushed.set_value(FlushPendingOutputs());
    });
    const std::uint64_t owner = other_owner.get_future().get();
    {
        // Work done here for the other call: queued, never handed over here.
        const MessageOwnerScope lent(owner);
        EXPECT_FALSE(Log(LogLevel::info, "for the other call"));
        EXPECT_FALSE(Warn("a warning for the other call"));
        EXPECT_FALSE(FlushPendingOutputs());
    }
    queued.set_value();
    const MessageCall call;
    EXPECT_TRUE(Log(LogLevel::info, "mine"));
    EXPECT_TRUE(FlushPendingOutputs());
    EXPECT_EQ(seen_now(), (Lines{{1, "mine"}}));
    EXPECT_TRUE(warnings.empty());
    flush.set_value();
    EXPECT_TRUE(other_flushed.get_future().get());
    other.join();
    EXPECT_EQ(seen_now(), (Lines{{1, "mine"}, {1, "for the other call"}}));
    EXPECT_EQ(warnings, (Lines{{0, "a warning for the other call"}}));
}

// No thread waits for another thread's delivery: while one call's message is
// in a slow sink, another call hands over its own, and a thread that works
// for the slow call queues without touching the sink.
TEST_F(LogChannelTest, NoThreadWaitsForAnotherThreadsDelivery) {
    std::mutex mutex;
    std::vector<std::string> seen;
    std::promise<void> in_sink;
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    LoggingOutput = [&](LogLevel, std::string message) {
        if (message == "slow") {
            in_sink.set_value();
            opened.wait();
        }
        std::lock_guard lock(mutex);
        seen.push_back(std::move(message));
        return true;
    };
    std::promise<std::uint64_t> slow_owner;
    std::thread slow([&] {
        const MessageCall call;
        slow_owner.set_value(CurrentMessageOwner());
        Log(LogLevel::info, "slow");
        FlushPendingOutputs();
    });
    const std::uint64_t owner = slow_owner.get_future().get();
    in_sink.get_future().wait();
    auto for_the_slow_call = std::async(std::launch::async, [owner] {
        const MessageOwnerScope lent(owner);
        return Log(LogLevel::info, "behind the slow one");
    });
    ASSERT_EQ(for_the_slow_call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(for_the_slow_call.get());
    auto another_call = std::async(std::launch::async, [] {
        const MessageCall call;
        return Log(LogLevel::info, "another call") && FlushPendingOutputs();
    });
    ASSERT_EQ(another_call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(another_call.get());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, std::vector<std::string>{"another call"});
    }
    open.set_value();
    slow.join();
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"another call", "slow", "behind the slow one"}));
}

// A sink's failure fails the call whose message it was: never another call's
// delivery, which goes on with its own messages.
TEST_F(LogChannelTest, ASinksFailureFailsOnlyTheOwnersCall) {
    LoggingOutput = [](LogLevel, std::string message) {
        if (message.starts_with("bad")) throw std::runtime_error(message);
        return true;
    };
    std::promise<std::uint64_t> first_owner;
    std::promise<void> logged;
    std::promise<std::string> first_failure;
    std::thread first([&] {
        const MessageCall call;
        first_owner.set_value(CurrentMessageOwner());
        logged.get_future().wait();
        try {
            FlushPendingOutputs();
            first_failure.set_value("none");
        } catch (const std::runtime_error &error) {
            first_failure.set_value(error.what());
        }
    });
    {
        const MessageOwnerScope lent(first_owner.get_future().get());
        Log(LogLevel::info, "bad line of the first call");
    }
    const MessageCall call;
    EXPECT_TRUE(Log(LogLevel::info, "good line"));
    EXPECT_TRUE(FlushPendingOutputs());
    logged.set_value();
    EXPECT_EQ(first_failure.get_future().get(), "bad line of the first call");
    first.join();
}

// What work logs after its call has ended goes to whoever delivers next, and
// a sink's failure on it fails no call: it is reported as unclaimed.
TEST_F(LogChannelTest, MessagesOfAnEndedCallGoToWhoeverDeliversNext) {
    std::vector<std::string> unclaimed;
    UnclaimedFailureOutput = [&](const std::exception_ptr &failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::runtime_error &error) {
            unclaimed.emplace_back(error.what());
        }
    };
    std::uint64_t ended = 0;
    {
        const MessageCall call;
        ended = CurrentMessageOwner();
        EXPECT_NE(ended, 0u);
        // Left queued: the sink took nothing while the call ran.
        accept = false;
        Log(LogLevel::info, "queued while the call ran");
        accept = true;
    }
    std::thread([ended] {
        // Work that Ctrl+C left running logs after its call ended.
        const MessageOwnerScope lent(ended);
        Log(LogLevel::error, "after the call");
        Warn("a warning after the call");
    }).join();
    throw_next = true;  // the first of them fails in its sink, on this thread
    EXPECT_TRUE(FlushPendingOutputs());
    EXPECT_EQ(unclaimed, std::vector<std::string>{"sink failed"});
    EXPECT_EQ(logs, (Lines{{3, "after the call"}}));
    EXPECT_EQ(warnings, (Lines{{0, "a warning after the call"}}));
    // Any thread's next delivery point takes them, before its own newer
    // message.
    std::thread([ended] {
        const MessageOwnerScope lent(ended);
        Log(LogLevel::info, "later still");
    }).join();
    std::thread([] { Log(LogLevel::info, "another thread's own"); }).join();
    EXPECT_EQ(logs, (Lines{{3, "after the call"}, {1, "later still"}, {1, "another thread's own"}}));
    UnclaimedFailureOutput = DefaultUnclaimedFailureSink;
}

// Calls that keep ending on other threads, each with a line left, never keep
// the thread that hands those lines over from going on: a delivery takes the
// lines queued when it began, and the next delivery those queued since.
TEST_F(LogChannelTest, ADeliveryOfEndedCallsLinesTakesThoseQueuedWhenItBegan) {
    std::uint64_t ended = 0;
    {
        const MessageCall call;
        ended = CurrentMessageOwner();
    }
    const auto end_a_call_with = [ended](const std::string &message) {
        std::thread([&] {
            const MessageOwnerScope lent(ended);
            Log(LogLevel::info, message);
        }).join();
    };
    // Bounded, so that a delivery that also took the new lines would end.
    int made = 0;
    const int most = 100;
    LoggingOutput = [&](LogLevel level, std::string message) {
        logs.emplace_back(static_cast<int>(level), std::move(message));
        if (made < most) end_a_call_with("ended " + std::to_string(++made));
        return true;
    };
    end_a_call_with("ended 0");
    EXPECT_FALSE(FlushPendingOutputs());
    EXPECT_EQ(logs, (Lines{{1, "ended 0"}}));
    EXPECT_FALSE(FlushPendingOutputs());
    EXPECT_EQ(logs, (Lines{{1, "ended 0"}, {1, "ended 1"}}));
    made = most;
    EXPECT_TRUE(FlushPendingOutputs());
    EXPECT_EQ(logs.size(), 3u);
}

// The messages of ended calls are older than those a thread hands over now:
// they reach the sink first, whichever delivery point takes them.
TEST_F(LogChannelTest, MessagesOfEndedCallsGoOutBeforeNewerOnes) {
    const struct {
        const char *name;
        bool warning;
        bool by_flush;  // the new one is queued, then flushed
    } cases[] = {
        {"a new message", false, false},
        {"a new warning", true, false},
        {"a flush", false, true},
        {"a flush of warnings", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        warnings.clear();
        const auto hand_over = [&c](const char *message) {
            if (c.warning) {
                Warn(message);
            } else {
                Log(LogLevel::info, message);
            }
        };
        accept = false;
        // A thread that logs and ends: its call is over.
        std::thread([&] {
            hand_over("older 1");
            hand_over("older 2");
        }).join();
        accept = !c.by_flush;
        hand_over("newer");
        accept = true;
        if (c.by_flush) FlushPendingOutputs();
        const int kind = c.warning ? 0 : 1;
        EXPECT_EQ(c.warning ? warnings : logs, (Lines{{kind, "older 1"}, {kind, "older 2"}, {kind, "newer"}}));
    }
}

// Where nothing can be handed over now, the call leaves its messages queued
// for a later delivery instead of waiting: a sink that declines on this
// thread, or a sink that this very thread is inside of, whose new messages
// go out behind the one it handles.
TEST_F(LogChannelTest, MessagesThatCannotGoOutNowWaitForALaterDelivery) {
    const pid_t child = testing::ForkChild([this] {
        accept = false;
        Log(LogLevel::info, "declined");
        FlushPendingOutputs();
        if (!logs.empty()) return 1;
        accept = true;
        LoggingOutput = [this](LogLevel level, std::string message) {
            logs.emplace_back(static_cast<int>(level), message);
            if (message == "outer") {
                if (Log(LogLevel::info, "inner")) return false;
                FlushPendingOutputs();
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
        {
            // Work for another call: a call made inside it stays that call's.
            const MessageCall call;
            EXPECT_EQ(CurrentMessageOwner(), other);
        }
    }
    EXPECT_EQ(CurrentMessageOwner(), mine);
}

TEST(MessageOwner, EveryCallHasItsOwnAndCallsNest) {
    const std::uint64_t mine = CurrentMessageOwner();
    std::uint64_t outer = 0;
    {
        const MessageCall call;
        outer = CurrentMessageOwner();
        EXPECT_NE(outer, mine);
        {
            const MessageCall nested;
            EXPECT_NE(CurrentMessageOwner(), outer);
            EXPECT_NE(CurrentMessageOwner(), mine);
        }
        EXPECT_EQ(CurrentMessageOwner(), outer);
        {
            // This call's own work, run here, leaves it the call's.
            const MessageOwnerScope lent(outer);
            const MessageCall nested;
            EXPECT_NE(CurrentMessageOwner(), outer);
        }
        EXPECT_EQ(CurrentMessageOwner(), outer);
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
        // The thread's messages reach the sinks (which decline them) before
        // the exit comes, and go on while it runs.
        static std::atomic<int> offered{0};
        LoggingOutput = [](LogLevel, std::string) {
            ++offered;
            return false;
        };
        WarningOutput = [](WarnCategory, std::string) {
            ++offered;
            return false;
        };
        std::thread([] {
            for (;;) {
                Log(LogLevel::warning, "tick");
                Warn("tick");
            }
        }).detach();
        while (offered < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

// Work done for this thread elsewhere (a pool task) queues its messages while
// this one holds its own: each goes out in the place it was made in, and the
// hold hands nothing over, not even at a delivery point, until it ends.
TEST_F(LogChannelTest, AHoldKeepsTheOrderOfItsWorksMessagesAndHandsNothingOverMeanwhile) {
    const std::uint64_t owner = CurrentMessageOwner();
    const auto elsewhere = [owner](std::string message) {
        std::thread([owner, &message] {
            const MessageOwnerScope lent(owner);
            Warn(std::move(message));
        }).join();
    };
    RunHoldingMessages([&] {
        Warn("held first");
        elsewhere("queued between");
        Log(LogLevel::error, "held log");
        Warn("held last");
        elsewhere("queued after");
        FlushPendingOutputs();  // a delivery point inside the hold
        EXPECT_TRUE(warnings.empty());
        EXPECT_TRUE(logs.empty());
    });
    EXPECT_EQ(warnings, (std::vector<std::pair<int, std::string>>{
                            {0, "held first"}, {0, "queued between"}, {0, "held last"}, {0, "queued after"}}));
    EXPECT_EQ(logs, (std::vector<std::pair<int, std::string>>{{3, "held log"}}));
}

TEST_F(LogChannelTest, AHoldWithNothingOfItsOwnHandsOverWhatItsWorkQueued) {
    const std::uint64_t owner = CurrentMessageOwner();
    RunHoldingMessages([owner] {
        std::thread([owner] {
            const MessageOwnerScope lent(owner);
            Warn("from a task");
        }).join();
    });
    EXPECT_EQ(warnings, (std::vector<std::pair<int, std::string>>{{0, "from a task"}}));
}

// A reading repeated after a wait gives its own messages that the first
// reading did not give; each noted message stands for one copy, known by its
// channel, its level or category and its text.
TEST_F(LogChannelTest, ARepeatedReadingGivesWhatTheFirstDidNotGive) {
    GivenMessages first;
    {
        const NoteGivenMessages note(first);
        Warn("same");
        Log(LogLevel::info, "logged");
        Warn("other");
    }
    warnings.clear();
    logs.clear();
    {
        const SkipGivenMessages skip(first);
        EXPECT_FALSE(Warn("same"));
        EXPECT_TRUE(Warn("same"));  // a second copy is the repeat's own
        EXPECT_TRUE(Log(LogLevel::error, "logged"));
        EXPECT_FALSE(Log(LogLevel::info, "logged"));
        EXPECT_TRUE(WarnDeprecated("other"));
        EXPECT_TRUE(Warn("new"));
        EXPECT_FALSE(Warn("other"));
        EXPECT_TRUE(Warn("other"));
    }
    EXPECT_EQ(warnings, (Lines{{0, "same"}, {1, "other"}, {0, "new"}, {0, "other"}}));
    EXPECT_EQ(logs, (Lines{{3, "logged"}}));
    // Out of the scope, nothing is skipped.
    EXPECT_TRUE(Warn("same"));
}

// A held message is seen once, when it is made: its release, inside the
// scope or not, neither notes nor skips it again.
TEST_F(LogChannelTest, HeldMessagesAreNotedAndSkippedWhenMade) {
    GivenMessages first;
    {
        const NoteGivenMessages note(first);
        RunHoldingMessages([] { Warn("held"); });
    }
    {
        const SkipGivenMessages skip(first);
        RunHoldingMessages([] {
            Warn("held");
            Warn("held");
        });
    }
    EXPECT_EQ(warnings, (Lines{{0, "held"}, {0, "held"}}));
}

// What given-up work drops was never given: a repeat gives it.
TEST_F(LogChannelTest, ADroppedMessageIsNotNoted) {
    GivenMessages first;
    {
        const std::atomic<bool> given_up{true};
        const DropMessagesOnceGivenUp drop(given_up);
        const NoteGivenMessages note(first);
        EXPECT_FALSE(Warn("dropped"));
    }
    const SkipGivenMessages skip(first);
    EXPECT_TRUE(Warn("dropped"));
    EXPECT_EQ(warnings, (Lines{{0, "dropped"}}));
}

TEST_F(LogChannelTest, GivenMessageScopesArePerThreadAndNest) {
    GivenMessages outer;
    GivenMessages inner;
    {
        const NoteGivenMessages outer_note(outer);
        std::thread([] { Warn("other thread"); }).join();
        const NoteGivenMessages inner_note(inner);
        Warn("both");
    }
    {
        const SkipGivenMessages outer_skip(outer);
        const SkipGivenMessages inner_skip(inner);
        std::thread([] { Warn("both"); }).join();
        EXPECT_FALSE(Warn("both"));  // the inner note
        EXPECT_FALSE(Warn("both"));  // the outer one
        EXPECT_TRUE(Warn("both"));
        EXPECT_TRUE(Warn("other thread"));
    }
    EXPECT_EQ(warnings, (Lines{{0, "other thread"}, {0, "both"}, {0, "both"}, {0, "both"}, {0, "other thread"}}));
}

// A track records whether every message made in its scope reached a sink:
// one that a sink took leaves it whole, one that fails in a sink or is
// dropped fails it, whichever road the message took meanwhile.
TEST_F(LogChannelTest, MessagesTakenBySinksLeaveTheirTrackWhole) {
    const TrackMessages tracked;
    EXPECT_FALSE(tracked.track());  // made with the first message
    RunHoldingMessages([] {
        Warn("held");
        Log(LogLevel::info, "held too");
    });
    accept = false;
    Warn("declined first");
    accept = true;
    EXPECT_FALSE(tracked.track()->Failed());
    EXPECT_TRUE(FlushPendingOutputs());
    Log(LogLevel::info, "taken at once");
    EXPECT_EQ(warnings, (Lines{{0, "held"}, {0, "declined first"}}));
    ASSERT_TRUE(tracked.track());
    EXPECT_FALSE(tracked.track()->Failed());
}

TEST_F(LogChannelTest, AMessageThatFailsInItsSinkFailsItsTrack) {
    std::shared_ptr<MessageTrack> track;
    throw_next = true;
    EXPECT_THROW(RunHoldingMessages([&track] {
                     const TrackMessages tracked;
                     Log(LogLevel::error, "fails");
                     Warn("goes out");
                     track = tracked.track();
                 }),
                 std::runtime_error);
    EXPECT_EQ(warnings, (Lines{{0, "goes out"}}));
    ASSERT_TRUE(track);
    EXPECT_TRUE(track->Failed());
}

TEST_F(LogChannelTest, AMessageDroppedBehindAnInterruptionFailsItsTrack) {
    accept = false;
    Log(LogLevel::info, "interrupted");
    std::shared_ptr<MessageTrack> track;
    {
        const TrackMessages tracked;
        Warn("dropped");
        track = tracked.track();
    }
    accept = true;
    interrupt_next = true;
    EXPECT_THROW(FlushPendingOutputs(), Interrupted);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(track->Failed());
}

TEST_F(LogChannelTest, AMessageOfGivenUpWorkFailsItsTrack) {
    const std::atomic<bool> given_up{true};
    const DropMessagesOnceGivenUp drop(given_up);
    const TrackMessages tracked;
    EXPECT_FALSE(Warn("dropped"));
    EXPECT_TRUE(tracked.track()->Failed());
}

// Work done for this thread elsewhere (a pool task) tracks its messages on
// its own thread; they fail there when this thread's delivery fails them.
TEST_F(LogChannelTest, AMessageQueuedForItsOwnerFailsItsTrackAtTheOwnersDelivery) {
    const std::uint64_t owner = CurrentMessageOwner();
    std::shared_ptr<MessageTrack> track;
    std::thread([owner, &track] {
        const MessageOwnerScope lent(owner);
        const TrackMessages tracked;
        EXPECT_FALSE(Log(LogLevel::error, "queued"));
        track = tracked.track();
    }).join();
    EXPECT_FALSE(track->Failed());
    throw_next = true;
    EXPECT_THROW(FlushPendingOutputs(), std::runtime_error);
    EXPECT_TRUE(track->Failed());
}

TEST_F(LogChannelTest, AScopeInsideAnotherTracksItsOwnMessagesOnly) {
    const TrackMessages outer;
    Warn("outer");
    std::shared_ptr<MessageTrack> inner_track;
    throw_next = true;
    EXPECT_THROW(RunHoldingMessages([&inner_track] {
                     const TrackMessages inner;
                     Log(LogLevel::error, "inner");
                     inner_track = inner.track();
                 }),
                 std::runtime_error);
    EXPECT_TRUE(inner_track->Failed());
    EXPECT_FALSE(outer.track()->Failed());
}

}  // namespace
}  // namespace libzel
