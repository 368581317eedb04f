// Log and warning channels of the core.
//
// The core never talks to Python: it formats a message completely and hands it
// to a channel. Each channel ends in a replaceable sink. A sink may decline a
// message (a Python bridge does so on a thread without the interpreter lock);
// declined messages wait in the channel's queue and are delivered, in order,
// at the next delivery point.
#pragma once

#include <functional>
#include <string>

namespace libzel {

enum class LogLevel : int { debug = 0, info = 1, warning = 2, error = 3, critical = 4 };
enum class WarnCategory : int { warning = 0, deprecation = 1, future = 2, pending_deprecation = 3 };

using LogSink = std::function<bool(LogLevel, std::string)>;
using WarningSink = std::function<bool(WarnCategory, std::string)>;

// The process-wide sinks. Assigning one replaces it; queued messages stay
// queued and go to the new sink at the next delivery.
extern LogSink LoggingOutput;
extern WarningSink WarningOutput;

// Deliver or queue: true when the sink took the message now.
bool Log(LogLevel level, std::string message);
bool Warn(std::string message);
bool WarnDeprecated(std::string message);
void WarnFuture(std::string message);

// Delivers queued log messages, then queued warnings; true when both queues
// are empty afterwards.
bool FlushPendingOutputs();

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
