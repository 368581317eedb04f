#include "libzel/process/log.hpp"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "libzel/format.hpp"

namespace libzel {
namespace {

constexpr LogLevel kMinimumPrintedLevel = LogLevel::warning;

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
template <typename Kind>
class Channel {
  public:
    using Sink = std::function<bool(Kind, std::string)>;

    explicit Channel(Sink sink) : sink_(std::move(sink)) {}

    Sink &sink() { return sink_; }

    bool Submit(Kind kind, std::string message) {
        std::uint64_t mine;
        {
            std::lock_guard lock(mutex_);
            mine = next_seq_++;
            queue_.push_back({static_cast<int>(kind), std::move(message), mine});
            if (delivering_) return false;
            delivering_ = true;
        }
        return Deliver(mine);
    }

    bool Flush() {
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return true;
            if (delivering_) return false;
            delivering_ = true;
        }
        Deliver(kNoMessage);
        std::lock_guard lock(mutex_);
        return queue_.empty();
    }

    void Drop() {
        std::lock_guard lock(mutex_);
        queue_.clear();
    }

    // A fork() waits until no other thread is inside the queue. The child
    // has only the forking thread: a delivery that another thread had begun
    // goes on in the parent alone, and the queued messages are the parent's
    // to deliver, not the child's.
    void BeforeFork() { mutex_.lock(); }
    void AfterForkInParent() { mutex_.unlock(); }
    void AfterForkInChild() {
        queue_.clear();
        delivering_ = false;
        mutex_.unlock();
    }

  private:
    struct Entry {
        int kind;
        std::string message;
        std::uint64_t seq;
    };
    static constexpr std::uint64_t kNoMessage = ~std::uint64_t{0};

    // Runs with delivering_ set by the caller; clears it on every exit. A
    // sink that throws does not stop the delivery: the messages behind the
    // failing one are handed over too (they belong to the call that fails,
    // not to the next one), and the first failure is rethrown at the end.
    // An interruption ends it at once and drops them.
    bool Deliver(std::uint64_t mine) {
        bool took_mine = false;
        std::exception_ptr failure;
        for (;;) {
            Entry entry;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    delivering_ = false;
                    break;
                }
                // Off the queue before the sink sees it: a sink that throws
                // must not leave a message behind to fail every later delivery.
                entry = std::move(queue_.front());
                queue_.pop_front();
            }
            bool taken = true;
            try {
                taken = sink_(static_cast<Kind>(entry.kind), entry.message);
            } catch (const DeliveryInterruption &) {
                std::lock_guard lock(mutex_);
                queue_.clear();
                delivering_ = false;
                throw;
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
            if (!taken) {
                std::lock_guard lock(mutex_);
                queue_.push_front(std::move(entry));
                delivering_ = false;
                break;
            }
            if (entry.seq == mine) took_mine = true;
        }
        if (failure) std::rethrow_exception(failure);
        return took_mine;
    }

    Sink sink_;
    std::mutex mutex_;
    std::deque<Entry> queue_;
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

}  // namespace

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
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void HeldMessages::ReleaseNoThrow() noexcept {
    try {
        Release();
    } catch (...) {
        // The caller already fails with an error of its own.
    }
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
    bool logs_empty = false;
    try {
        logs_empty = detail::FlushPendingLogs();
    } catch (const DeliveryInterruption &) {
        WarningChannel().Drop();
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // The warnings are delivered even when a log handler failed.
    bool warnings_empty = false;
    try {
        warnings_empty = detail::FlushPendingWarnings();
    } catch (const DeliveryInterruption &) {
        LogChannel().Drop();
        throw;
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    return logs_empty && warnings_empty;
}

void FlushPendingOutputsNoThrow() noexcept {
    // The call ends because a sink interrupted a delivery: nothing more is
    // handed over.
    if (IsDeliveryInterruption(std::current_exception())) {
        LogChannel().Drop();
        WarningChannel().Drop();
        return;
    }
    try {
        FlushPendingOutputs();
    } catch (...) {
        // The caller already fails with an error of its own.
    }
}

namespace detail {
bool HoldWarning(WarnCategory category, std::string &message) {
    HeldMessages *held = held_messages;
    if (held == nullptr) return false;
    std::lock_guard lock(held->mutex_);
    held->entries_.push_back({true, static_cast<int>(category), std::move(message)});
    return true;
}

bool FlushPendingLogs() { return LogChannel().Flush(); }
bool FlushPendingWarnings() { return WarningChannel().Flush(); }
}  // namespace detail

}  // namespace libzel
