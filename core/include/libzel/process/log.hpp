// Log and warning channels of the core.
//
// The core never talks to Python: it formats a message completely and hands it
// to a channel. Each channel ends in a replaceable sink. A sink may decline a
// message (a Python bridge does so on a thread without the interpreter lock);
// declined messages wait in the channel's queue and are delivered, in order,
// at the next delivery point.
#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// Delivers queued log messages, then queued warnings; true when both queues
// are empty afterwards. A sink that throws does not stop the delivery: every
// queued message is handed over, then the first failure is rethrown. Only a
// DeliveryInterruption stops it at once; both queues are then dropped.
bool FlushPendingOutputs();
// The same for a call that already fails: a sink's failure is dropped, so no
// message of the call is left for the next one. Called while the call's
// failure is handled and that failure is a DeliveryInterruption, it drops the
// queued messages instead.
void FlushPendingOutputsNoThrow() noexcept;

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
    // The same for a caller that already fails: a sink's failure is dropped.
    void ReleaseNoThrow() noexcept;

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
// wins over a sink's.
template <typename Work>
decltype(auto) RunHoldingMessages(Work &&work) {
    HeldMessages held;
    struct ReleaseOnThrow {
        HeldMessages &held;
        int exceptions = std::uncaught_exceptions();
        ~ReleaseOnThrow() {
            if (std::uncaught_exceptions() > exceptions) held.ReleaseNoThrow();
        }
    } on_throw{held};
    decltype(auto) result = [&]() -> decltype(auto) {
        HoldMessages hold(held);
        return std::forward<Work>(work)();
    }();
    held.Release();
    return result;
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
