// Log and warning channels of the core.
//
// The core never talks to Python: it formats a message completely and hands it
// to a channel. Each channel ends in a replaceable sink. A sink may decline a
// message (a Python bridge does so on a thread without the interpreter lock);
// declined messages wait in the channel's queue and are delivered, in order,
// at the next delivery point.
//
// Each message belongs to the call that logged it, known by its owner: the
// thread's own id, or the one of the thread it works for (MessageOwnerScope).
// A call returns once its owner's messages are handed over, by itself or by
// another thread (DeliverOwnMessages), and an interruption drops the messages
// of the call it ends only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "libzel/process/caught.hpp"

namespace libzel {

enum class LogLevel : int { debug = 0, info = 1, warning = 2, error = 3, critical = 4 };
enum class WarnCategory : int { warning = 0, deprecation = 1, future = 2, pending_deprecation = 3 };

using LogSink = std::function<bool(LogLevel, std::string)>;
using WarningSink = std::function<bool(WarnCategory, std::string)>;

// The process-wide sinks. Assigning one replaces it; queued messages stay
// queued and go to the new sink at the next delivery. Like the queues, they
// are never destroyed: a thread that outlives the exit may still log.
extern LogSink &LoggingOutput;
extern WarningSink &WarningOutput;

// A sink throws an exception of a type derived from this one when its failure
// must end the delivery at once (an interruption): the messages not yet handed
// over are dropped, never delivered behind it nor at a later delivery.
class DeliveryInterruption {
  public:
    virtual ~DeliveryInterruption() = default;
};

namespace detail {
// Keeps the warning back when this thread holds messages; true if it did.
bool HoldWarning(WarnCategory category, std::string &message);
}  // namespace detail

// Deliver or queue: true when the sink took the message now (false when it
// was held back).
bool Log(LogLevel level, std::string message);
bool Warn(std::string message);
bool WarnDeprecated(std::string message);
void WarnFuture(std::string message);

// Whose messages this thread logs: every thread has an owner id of its own
// (made on first use, never 0); a thread that runs work for another (a pool
// task, an interruptible call's worker thread) takes over the submitter's
// owner for that work's length with a MessageOwnerScope.
std::uint64_t CurrentMessageOwner() noexcept;

class MessageOwnerScope {  // scopes nest
  public:
    explicit MessageOwnerScope(std::uint64_t owner) noexcept;
    ~MessageOwnerScope();
    MessageOwnerScope(const MessageOwnerScope &) = delete;
    MessageOwnerScope &operator=(const MessageOwnerScope &) = delete;

  private:
    std::uint64_t previous_;
};

// Delivers queued log messages, then queued warnings; true when both queues
// are empty afterwards. A sink that throws does not stop the delivery: every
// queued message is handed over, then the first failure is rethrown. Only a
// DeliveryInterruption stops it at once; the queued messages of the
// delivering thread's owner, in both channels, are then dropped, and those of
// other owners stay queued in order.
bool FlushPendingOutputs();

// Delivers what is queued (as FlushPendingOutputs), then waits in 16 ms
// BlockingWait slices until no message of this thread's owner is queued or
// being handed to a sink by another thread, delivering again between slices
// and running the host's pending signal handlers after each slice. Throws as
// FlushPendingOutputs does (an interruption from those handlers too). It does
// not wait on a thread whose sink declines or that is itself inside a sink:
// the messages wait for a later delivery point.
void DeliverOwnMessages();

// For a call that fails with `failure` (never call it inside a catch
// handler): when `failure` is a DeliveryInterruption, drops this owner's
// queued messages and returns null; otherwise delivers this owner's messages
// as DeliverOwnMessages does, dropping ordinary sink failures, and returns
// the DeliveryInterruption that a sink raised meanwhile (it must leave
// instead of `failure`), or null.
std::exception_ptr DeliverOwnMessagesOnFailure(const std::exception_ptr &failure);

// The messages of one piece of work that runs beside others (a parallel_solve
// job), kept back while it runs and handed to the channels, in their order,
// when the caller takes its result: the work's messages then come out where
// they would have, had the pieces run one after another.
class HeldMessages {
  public:
    // Hands every held message to its channel, oldest first, then rethrows
    // the first failure of a sink. A DeliveryInterruption leaves at once and
    // the messages behind it are dropped.
    void Release();
    // The same for a caller that already fails with `failure`: a sink's
    // failure is dropped, and the interruption a sink raised is returned (it
    // leaves instead of `failure`). When `failure` is itself an interruption
    // the held messages are dropped.
    std::exception_ptr ReleaseOnFailure(const std::exception_ptr &failure);

  private:
    friend class HoldMessages;
    friend bool Log(LogLevel, std::string);
    friend bool detail::HoldWarning(WarnCategory, std::string &);

    struct Entry {
        bool warning;
        int kind;  // the level or the category
        std::string message;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// While in scope, the log messages and warnings of this thread go to `held`.
class HoldMessages {
  public:
    explicit HoldMessages(HeldMessages &held) noexcept;
    ~HoldMessages();
    HoldMessages(const HoldMessages &) = delete;
    HoldMessages &operator=(const HoldMessages &) = delete;

  private:
    HeldMessages *previous_;
};

// Runs `work` with this thread's messages held back and hands them to the
// channels once it has returned: for work under a lock of the core. A sink
// may run host code that lets the host's other threads in, and one of them
// may then wait for that lock while holding what the sink needs to go on.
// When `work` throws, its messages are still handed over and its exception
// wins over a sink's, but not over an interruption.
template <typename Work>
decltype(auto) RunHoldingMessages(Work &&work) {
    using Result = decltype(std::forward<Work>(work)());
    HeldMessages held;
    // What the work returned, kept across the try block: a reference as a pointer.
    using Stored = std::conditional_t<std::is_reference_v<Result>, std::remove_reference_t<Result> *, Result>;
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Stored>> result;
    std::exception_ptr failure;
    try {
        HoldMessages hold(held);
        if constexpr (std::is_void_v<Result>) {
            std::forward<Work>(work)();
            result.emplace(true);
        } else if constexpr (std::is_reference_v<Result>) {
            result.emplace(&std::forward<Work>(work)());
        } else {
            result.emplace(std::forward<Work>(work)());
        }
    } catch (...) {
        failure = CaughtException();
    }
    // Released outside the handler: a sink runs host code, which may wait.
    if (failure) {
        if (std::exception_ptr interruption = held.ReleaseOnFailure(failure)) std::rethrow_exception(interruption);
        std::rethrow_exception(failure);
    }
    held.Release();
    if constexpr (std::is_void_v<Result>) {
        return;
    } else if constexpr (std::is_reference_v<Result>) {
        return static_cast<Result>(**result);
    } else {
        return Result(std::move(*result));
    }
}

// The sinks installed at load: print to the standard streams.
bool DefaultLogSink(LogLevel level, std::string message);
bool DefaultWarningSink(WarnCategory category, std::string message);

namespace detail {

struct PendingMessage {
    int kind;  // the level or the category
    std::string message;
};

bool FlushPendingLogs();
bool FlushPendingWarnings();

}  // namespace detail
}  // namespace libzel
