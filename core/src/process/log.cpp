#include "libzel/process/log.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "libzel/format.hpp"
#include "libzel/process/blocking_wait.hpp"

namespace libzel {
namespace {

constexpr LogLevel kMinimumPrintedLevel = LogLevel::warning;

std::atomic<std::uint64_t> next_owner{1};
thread_local std::uint64_t own_owner = 0;
thread_local std::uint64_t scoped_owner = 0;
// How many sinks this thread is inside: a sink that calls back into the core
// must not wait for the delivery it is part of.
thread_local int sinks_entered = 0;

struct InsideSink {
    InsideSink() noexcept { ++sinks_entered; }
    ~InsideSink() { --sinks_entered; }
};

// What Flush found: nothing left, another thread delivering, or a sink that
// took nothing on this thread (a host thread without the interpreter lock).
enum class FlushOutcome { empty, busy, declined };

// Both channels drop `owner`'s queued messages: the call it owns was interrupted.
void DropMessagesOf(std::uint64_t owner) noexcept;

void WriteLine(std::FILE *stream, const std::string &line) {
    // One write per line keeps concurrent lines whole.
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// One channel: its sink, a queue of messages not yet delivered, and the rule
// that only one thread at a time hands messages to the sink, oldest first.
//
// The lock guards the queue only; the sink is called outside it. A sink that
// calls Python (a logging handler) may let another Python thread run, and that
// thread must not block on this lock while it holds the interpreter lock.
// Whoever finds delivery in progress queues its message and returns: the
// delivering thread hands it over in order.
//
// Each owner's messages are counted from their submission until the sink has
// had them (or they are dropped), so a call can wait for those that another
// thread is delivering.
template <typename Kind>
class Channel {
  public:
    using Sink = std::function<bool(Kind, std::string)>;

    explicit Channel(Sink sink) : sink_(std::move(sink)) {}

    Sink &sink() { return sink_; }

    bool Submit(Kind kind, std::string message) {
        const std::uint64_t owner = CurrentMessageOwner();
        std::uint64_t mine;
        {
            std::lock_guard lock(mutex_);
            mine = next_seq_++;
            queue_.push_back({static_cast<int>(kind), std::move(message), mine, owner});
            try {
                ++counts_[owner];
            } catch (...) {
                queue_.pop_back();
                throw;
            }
            if (delivering_) return false;
            delivering_ = true;
        }
        return Deliver(mine).took_mine;
    }

    FlushOutcome Flush() {
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return FlushOutcome::empty;
            if (delivering_) return FlushOutcome::busy;
            delivering_ = true;
        }
        if (Deliver(kNoMessage).declined) return FlushOutcome::declined;
        std::lock_guard lock(mutex_);
        return queue_.empty() ? FlushOutcome::empty : FlushOutcome::busy;
    }

    // Waits up to `slice` while another thread delivers and `owner` still has
    // messages here; false when it has none.
    bool AwaitOwner(std::uint64_t owner, std::chrono::milliseconds slice) {
        std::unique_lock lock(mutex_);
        if (!counts_.contains(owner)) return false;
        ++waiters_;
        changed_.wait_for(lock, slice, [&] { return !delivering_ || !counts_.contains(owner); });
        --waiters_;
        return true;
    }

    void DropOwner(std::uint64_t owner) noexcept {
        std::lock_guard lock(mutex_);
        DropOwnerLocked(owner);
    }

    // A fork() waits until no other thread is inside the queue. The child
    // has only the forking thread: a delivery that another thread had begun
    // goes on in the parent alone, and the queued messages are the parent's
    // to deliver, not the child's.
    void BeforeFork() { mutex_.lock(); }
    void AfterForkInParent() { mutex_.unlock(); }
    void AfterForkInChild() {
        queue_.clear();
        counts_.clear();
        delivering_ = false;
        // Its waiters are the parent's threads: a fresh one counts none of them.
        new (&changed_) std::condition_variable();
        waiters_ = 0;
        mutex_.unlock();
    }

  private:
    struct Entry {
        int kind;
        std::string message;
        std::uint64_t seq;
        std::uint64_t owner;
    };
    struct Delivered {
        bool took_mine = false;
        bool declined = false;
    };
    static constexpr std::uint64_t kNoMessage = ~std::uint64_t{0};

    // Under the lock.
    void Notify() {
        if (waiters_ != 0) changed_.notify_all();
    }
    void HandedOver(std::uint64_t owner) {
        auto it = counts_.find(owner);
        if (it == counts_.end() || --it->second != 0) return;
        counts_.erase(it);
        Notify();
    }
    void EndDelivery() {
        delivering_ = false;
        Notify();
    }
    void DropOwnerLocked(std::uint64_t owner) noexcept {
        const auto it = counts_.find(owner);
        if (it == counts_.end()) return;
        std::erase_if(queue_, [owner](const Entry &entry) { return entry.owner == owner; });
        // What is left of its count is a message another thread hands over now.
        it->second = 0;
        for (const Entry &entry : queue_) it->second += entry.owner == owner ? 1 : 0;
        if (it->second == 0) {
            counts_.erase(it);
            Notify();
        }
    }

    // Runs with delivering_ set by the caller; clears it on every exit. A
    // sink that throws does not stop the delivery: the messages behind the
    // failing one are handed over too (they belong to the call that fails,
    // not to the next one), and the first failure is rethrown at the end.
    // An interruption ends it at once and drops the messages of the
    // delivering thread's owner, whose call it ends; the others stay queued.
    Delivered Deliver(std::uint64_t mine) {
        Delivered delivered;
        std::exception_ptr failure;
        for (;;) {
            Entry entry;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    EndDelivery();
                    break;
                }
                // Off the queue before the sink sees it: a sink that throws
                // must not leave a message behind to fail every later delivery.
                entry = std::move(queue_.front());
                queue_.pop_front();
            }
            bool taken = true;
            try {
                const InsideSink inside;
                taken = sink_(static_cast<Kind>(entry.kind), entry.message);
            } catch (const DeliveryInterruption &) {
                const std::uint64_t interrupted = CurrentMessageOwner();
                {
                    std::lock_guard lock(mutex_);
                    HandedOver(entry.owner);
                    DropOwnerLocked(interrupted);
                    EndDelivery();
                }
                DropMessagesOf(interrupted);
                throw;
            } catch (...) {
                if (std::exception_ptr caught = CaughtException(); !failure) failure = caught;
            }
            std::lock_guard lock(mutex_);
            if (!taken) {
                queue_.push_front(std::move(entry));
                EndDelivery();
                delivered.declined = true;
                break;
            }
            HandedOver(entry.owner);
            if (entry.seq == mine) delivered.took_mine = true;
        }
        if (failure) std::rethrow_exception(failure);
        return delivered;
    }

    Sink sink_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> queue_;
    // Under the mutex: per owner, its messages queued or being handed over.
    std::unordered_map<std::uint64_t, std::size_t> counts_;
    std::size_t waiters_ = 0;
    bool delivering_ = false;
    std::uint64_t next_seq_ = 0;
};

thread_local HeldMessages *held_messages = nullptr;

// Built on first use and never destroyed: a thread that outlives the exit
// (work left running by Ctrl+C) may still log while the exit runs.
Channel<LogLevel> &LogChannel() {
    static Channel<LogLevel> &channel = *new Channel<LogLevel>(DefaultLogSink);
    return channel;
}

Channel<WarnCategory> &WarningChannel() {
    static Channel<WarnCategory> &channel = *new Channel<WarnCategory>(DefaultWarningSink);
    return channel;
}

[[maybe_unused]] const bool fork_hooks_installed =
    pthread_atfork(
        [] {
            LogChannel().BeforeFork();
            WarningChannel().BeforeFork();
        },
        [] {
            WarningChannel().AfterForkInParent();
            LogChannel().AfterForkInParent();
        },
        [] {
            WarningChannel().AfterForkInChild();
            LogChannel().AfterForkInChild();
        }) == 0;

bool EmitWarning(WarnCategory category, std::string message) {
    if (detail::HoldWarning(category, message)) return false;
    return WarningChannel().Submit(category, std::move(message));
}

bool IsDeliveryInterruption(const std::exception_ptr &error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const DeliveryInterruption &) {
        return true;
    } catch (...) {
        return false;
    }
}

void DropMessagesOf(std::uint64_t owner) noexcept {
    LogChannel().DropOwner(owner);
    WarningChannel().DropOwner(owner);
}

// One channel's flush as FlushPendingOutputs makes it: an interruption leaves
// at once, the first other failure is kept in `failure`.
template <typename Kind>
FlushOutcome FlushKeepingFailure(Channel<Kind> &channel, std::exception_ptr &failure) {
    try {
        return channel.Flush();
    } catch (const DeliveryInterruption &) {
        throw;
    } catch (...) {
        if (std::exception_ptr caught = CaughtException(); !failure) failure = caught;
        return FlushOutcome::busy;  // look again: the failing delivery may have left some behind
    }
}

// DeliverOwnMessages, the first failure of a sink kept in `failure`.
void DeliverOwn(std::exception_ptr &failure) {
    const std::uint64_t owner = CurrentMessageOwner();
    for (;;) {
        // The logs go first even when a warning's delivery fails.
        const FlushOutcome logs = FlushKeepingFailure(LogChannel(), failure);
        const FlushOutcome warnings = FlushKeepingFailure(WarningChannel(), failure);
        // A sink that takes nothing here, or one this thread is inside of,
        // hands them over at a later delivery point.
        if (logs == FlushOutcome::declined || warnings == FlushOutcome::declined || sinks_entered != 0) return;
        bool held;
        {
            BlockingWait wait;
            held = LogChannel().AwaitOwner(owner, kWaitSlice) || WarningChannel().AwaitOwner(owner, kWaitSlice);
        }
        if (!held) return;
        try {
            CheckHostSignals();
        } catch (const DeliveryInterruption &) {
            DropMessagesOf(owner);
            throw;
        }
    }
}

}  // namespace

std::uint64_t CurrentMessageOwner() noexcept {
    if (scoped_owner != 0) return scoped_owner;
    if (own_owner == 0) own_owner = next_owner.fetch_add(1, std::memory_order_relaxed);
    return own_owner;
}

MessageOwnerScope::MessageOwnerScope(std::uint64_t owner) noexcept : previous_(std::exchange(scoped_owner, owner)) {}

MessageOwnerScope::~MessageOwnerScope() { scoped_owner = previous_; }

bool DefaultLogSink(LogLevel level, std::string message) {
    if (static_cast<int>(level) < static_cast<int>(kMinimumPrintedLevel)) return true;
    switch (level) {
        case LogLevel::warning: WriteLine(stdout, Format("[WARNING]: {}", message)); break;
        case LogLevel::error: WriteLine(stdout, Format("[ERROR]: {}", message)); break;
        default: WriteLine(stdout, Format("[CRITICAL]: {}", message)); break;
    }
    return true;
}

bool DefaultWarningSink(WarnCategory category, std::string message) {
    switch (category) {
        case WarnCategory::deprecation: WriteLine(stderr, Format("DeprecationWarning: {}", message)); break;
        case WarnCategory::future: WriteLine(stderr, Format("FutureWarning: {}", message)); break;
        case WarnCategory::pending_deprecation:
            WriteLine(stderr, Format("PendingDeprecationWarning: {}", message));
            break;
        default: WriteLine(stderr, Format("WARNING: {}", message)); break;
    }
    return true;
}

LogSink &LoggingOutput = LogChannel().sink();
WarningSink &WarningOutput = WarningChannel().sink();

bool Log(LogLevel level, std::string message) {
    if (HeldMessages *held = held_messages) {
        std::lock_guard lock(held->mutex_);
        held->entries_.push_back({false, static_cast<int>(level), std::move(message)});
        return false;
    }
    return LogChannel().Submit(level, std::move(message));
}

void HeldMessages::Release() {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        entries.swap(entries_);
    }
    std::exception_ptr failure;
    for (Entry &entry : entries) {
        // Through the usual entries: a caller that itself holds its messages keeps these too.
        try {
            if (entry.warning) {
                EmitWarning(static_cast<WarnCategory>(entry.kind), std::move(entry.message));
            } else {
                Log(static_cast<LogLevel>(entry.kind), std::move(entry.message));
            }
        } catch (const DeliveryInterruption &) {
            throw;  // the entries behind it go with `entries`
        } catch (...) {
            if (std::exception_ptr caught = CaughtException(); !failure) failure = caught;
        }
    }
    if (failure) std::rethrow_exception(failure);
}

std::exception_ptr HeldMessages::ReleaseOnFailure(const std::exception_ptr &failure) {
    if (IsDeliveryInterruption(failure)) {
        std::lock_guard lock(mutex_);
        entries_.clear();
        return nullptr;
    }
    try {
        Release();
    } catch (const DeliveryInterruption &) {
        return std::current_exception();
    } catch (...) {
        CaughtException();  // the caller already fails with an error of its own
    }
    return nullptr;
}

HoldMessages::HoldMessages(HeldMessages &held) noexcept : previous_(std::exchange(held_messages, &held)) {}

HoldMessages::~HoldMessages() { held_messages = previous_; }

bool Warn(std::string message) { return EmitWarning(WarnCategory::warning, std::move(message)); }

bool WarnDeprecated(std::string message) {
    return EmitWarning(WarnCategory::deprecation, std::move(message));
}

void WarnFuture(std::string message) { EmitWarning(WarnCategory::future, std::move(message)); }

bool FlushPendingOutputs() {
    std::exception_ptr failure;
    // The warnings are delivered even when a log handler failed.
    const FlushOutcome logs = FlushKeepingFailure(LogChannel(), failure);
    const FlushOutcome warnings = FlushKeepingFailure(WarningChannel(), failure);
    if (failure) std::rethrow_exception(failure);
    return logs == FlushOutcome::empty && warnings == FlushOutcome::empty;
}

void DeliverOwnMessages() {
    std::exception_ptr failure;
    DeliverOwn(failure);
    if (failure) std::rethrow_exception(failure);
}

std::exception_ptr DeliverOwnMessagesOnFailure(const std::exception_ptr &failure) {
    if (IsDeliveryInterruption(failure)) {
        DropMessagesOf(CurrentMessageOwner());
        return nullptr;
    }
    try {
        std::exception_ptr dropped;  // the call's own error wins over a sink's
        DeliverOwn(dropped);
    } catch (const DeliveryInterruption &) {
        return std::current_exception();
    } catch (...) {
        CaughtException();  // no memory: the call fails with its own error all the same
    }
    return nullptr;
}

namespace detail {
bool HoldWarning(WarnCategory category, std::string &message) {
    HeldMessages *held = held_messages;
    if (held == nullptr) return false;
    std::lock_guard lock(held->mutex_);
    held->entries_.push_back({true, static_cast<int>(category), std::move(message)});
    return true;
}

bool FlushPendingLogs() { return LogChannel().Flush() == FlushOutcome::empty; }
bool FlushPendingWarnings() { return WarningChannel().Flush() == FlushOutcome::empty; }
}  // namespace detail

}  // namespace libzel
