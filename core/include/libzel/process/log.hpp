// Log and warning channels of the core.
//
// The core never talks to Python: it formats a message completely and hands it
// to a channel. Each channel ends in a replaceable sink. A sink may decline a
// message (a Python bridge does so on a thread without the interpreter lock);
// declined messages wait in the channel's queue and are delivered, in order,
// at the next delivery point.
//
// Invariants:
// 1. Each message belongs to the call that logged it, known by its owner: the
//    thread's own, the call it is in (MessageCall), or the one it works for
//    (MessageOwnerScope: pool tasks, request threads).
// 2. Only the owner's own thread hands its messages to a sink, in the order
//    they were logged; a thread that works for another owner only queues. So
//    a sink's failure fails the call whose message it was, and no thread ever
//    waits for a delivery that another thread makes.
// 3. The messages of an owner that has ended (work that a failed call left
//    running, a thread that is gone) go to whichever thread delivers next,
//    before that thread's own, which are newer; a sink's failure on one of
//    them fails no call (UnclaimedFailureOutput).
// 4. A call that an interruption ends (Ctrl+C anywhere in the call) hands its
//    queued messages over first, then lets the interruption out; a sink's
//    failure meanwhile leaves in its place. An interruption raised by a sink
//    (a second Ctrl+C in a slow handler) cuts the delivery short: the queued
//    messages of the calls it ends are dropped. Nothing of an interrupted
//    call reaches a sink after it has ended (DropMessagesOnceGivenUp).
// 5. A tracked message (TrackMessages) fails its track when a sink fails on
//    it, an interruption included, or when it is dropped before any sink
//    took it; one that a sink took leaves its track as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "libzel/process/caught.hpp"
#include "libzel/process/thread_holds.hpp"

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

    // Set by the delivery it ended: the calls it then ends hand nothing more
    // over, as Ctrl+C in a handler ends the handler's program at once.
    bool delivery_cut = false;
};

class HeldMessages;

// Whether the messages of a piece of work all reached their sinks: work whose
// result stands only if they did (a penalty build whose warning a filter
// turns into an error has failed) asks Failed() once they have gone out.
class MessageTrack {
  public:
    bool Failed() const noexcept { return failed_.load(std::memory_order_acquire); }

  private:
    friend class TrackShare;
    std::atomic<bool> failed_{false};
};

// A message's share of its track (none for an untracked message): fails the
// track unless Settle() said that a sink took the message first.
class TrackShare {
  public:
    TrackShare() noexcept = default;
    explicit TrackShare(std::shared_ptr<MessageTrack> track) noexcept : track_(std::move(track)) {}
    TrackShare(TrackShare &&other) noexcept = default;
    TrackShare &operator=(TrackShare &&other) noexcept {
        Fail();
        track_ = std::move(other.track_);
        return *this;
    }
    ~TrackShare() { Fail(); }

    void Settle() noexcept { track_.reset(); }
    void Fail() noexcept {
        if (track_) track_->failed_.store(true, std::memory_order_release);
        track_.reset();
    }

  private:
    std::shared_ptr<MessageTrack> track_;
};

namespace detail {
// The share of a message made now on this thread in its track.
TrackShare TrackNewMessage();
}  // namespace detail

// While in scope, the messages that this thread makes share one track, made
// with the first of them; a scope inside another tracks its own messages
// only.
class TrackMessages {
  public:
    TrackMessages() noexcept;
    ~TrackMessages();
    TrackMessages(const TrackMessages &) = delete;
    TrackMessages &operator=(const TrackMessages &) = delete;

    // Empty while no message was made in scope.
    const std::shared_ptr<MessageTrack> &track() const noexcept { return track_; }

  private:
    friend TrackShare detail::TrackNewMessage();
    std::shared_ptr<MessageTrack> track_;
    TrackMessages *outer_;
};

namespace detail {
// Whether this thread holds its messages back now.
bool HoldingMessages() noexcept;
// Keeps a message back in `held`, with the place it was made in.
void HoldMessage(HeldMessages &held, bool warning, int kind, std::string message, std::uint64_t seq,
                 TrackShare track);
// For a message that this thread makes: false when a SkipGivenMessages scope
// drops it, else true once the NoteGivenMessages scopes have noted it.
bool NewToItsReading(bool warning, int kind, const std::string &message);
}  // namespace detail

// Deliver or queue: true when the sink took the message now (false when it
// was held back).
bool Log(LogLevel level, std::string message);
bool Warn(std::string message);
bool WarnDeprecated(std::string message);
void WarnFuture(std::string message);

// Where a sink's failure goes when the message's call has ended and nobody
// can receive it. Called outside any catch handler; must not throw.
using UnclaimedFailureSink = std::function<void(const std::exception_ptr &)>;
extern UnclaimedFailureSink &UnclaimedFailureOutput;

// Whose messages this thread logs now (never 0).
std::uint64_t CurrentMessageOwner();

// Lends `owner` to this thread for work done for it (a pool task, a request
// thread): what the thread logs meanwhile waits for the owner's own thread.
class MessageOwnerScope {  // scopes nest
  public:
    explicit MessageOwnerScope(std::uint64_t owner) noexcept;
    ~MessageOwnerScope();
    MessageOwnerScope(const MessageOwnerScope &) = delete;
    MessageOwnerScope &operator=(const MessageOwnerScope &) = delete;

  private:
    std::uint64_t previous_;
};

// One call's messages: while in scope, what this thread logs, and what work
// done for it logs, is the call's, which this thread hands over at its
// delivery points. What is still queued when the scope ends belongs to no
// call any more (invariant 3); so is it when the thread is parked inside the
// call (thread_holds.hpp). On a thread that works for another owner the
// scope changes nothing.
class MessageCall {  // scopes nest
  public:
    MessageCall();
    ~MessageCall();
    MessageCall(const MessageCall &) = delete;
    MessageCall &operator=(const MessageCall &) = delete;

  private:
    static void EndParked(void *call) noexcept;

    std::uint64_t owner_ = 0;
    std::uint64_t previous_ = 0;
    std::uint64_t previous_lent_ = 0;
    const ThreadHold hold_{&EndParked, this};
};

// A delivery point: hands over the queued messages of ended owners, then this
// thread's own log messages, then its warnings; true when none is left.
// A sink that throws does not stop the delivery: every message of this
// thread's owner is handed over, then the first failure is rethrown. Only a
// DeliveryInterruption stops it at once, and the owner's queued messages, in
// both channels, are then dropped. On a thread that works for another owner
// it hands nothing over.
bool FlushPendingOutputs();

// For a call that fails with `failure` (never call it inside a catch
// handler): hands this owner's queued messages over as FlushPendingOutputs
// does and returns the failure that must leave instead of `failure`, or
// null. After an interruption (IsInterruption, in keyboard_interrupt.hpp)
// that is any sink's failure; after an error, only an interruption that a
// sink raised (the call's own error wins over a sink's). An interruption
// that cut a delivery short hands nothing more over: the messages are
// dropped.
std::exception_ptr DeliverOwnMessagesOnFailure(const std::exception_ptr &failure);

// Ends a call that fails with `failure` (never inside a catch handler): its
// messages go out (DeliverOwnMessagesOnFailure), then what must leave is
// thrown.
[[noreturn]] void LeaveWithOwnMessages(const std::exception_ptr &failure);

// Work that its call may give up on an interruption (the worker of an
// interruptible call without a cancel hook): while in scope, what this
// thread logs is dropped once `given_up` is set, so that nothing of the
// interrupted call comes out after it has ended. The call sets it before it
// hands its messages over for the last time: a line is dropped or queued
// under the channel's lock, so it is either handed over then or never.
// Scopes nest.
class DropMessagesOnceGivenUp {
  public:
    explicit DropMessagesOnceGivenUp(const std::atomic<bool> &given_up) noexcept;
    ~DropMessagesOnceGivenUp();
    DropMessagesOnceGivenUp(const DropMessagesOnceGivenUp &) = delete;
    DropMessagesOnceGivenUp &operator=(const DropMessagesOnceGivenUp &) = delete;

    // Whether a scope of this thread has been given up.
    static bool Here() noexcept;

  private:
    const std::atomic<bool> &given_up_;
    const DropMessagesOnceGivenUp *outer_;
};

// What a reading of host-changeable input (a model) gave, so that a reading
// of the same input repeated after a wait, which lets host code change it,
// gives only what is its own: each of its messages that the first did not
// give, and no second copy of one that it did. A message is its channel,
// its level or category, and its text; each noted message stands for one
// copy. Only the messages made on the scopes' thread count, not those of
// work done for it elsewhere; a record serves one thread at a time.
class GivenMessages {
  public:
    GivenMessages() = default;
    GivenMessages(const GivenMessages &) = delete;
    GivenMessages &operator=(const GivenMessages &) = delete;

  private:
    friend bool detail::NewToItsReading(bool, int, const std::string &);

    struct Entry {
        bool warning;
        int kind;  // the level or the category
        std::string message;
    };
    std::vector<Entry> entries_;
};

// While in scope, each message that this thread makes (and does not drop) is
// noted in `given`. Scopes nest: each notes.
class NoteGivenMessages {
  public:
    explicit NoteGivenMessages(GivenMessages &given) noexcept;
    ~NoteGivenMessages();
    NoteGivenMessages(const NoteGivenMessages &) = delete;
    NoteGivenMessages &operator=(const NoteGivenMessages &) = delete;

  private:
    friend bool detail::NewToItsReading(bool, int, const std::string &);

    GivenMessages &given_;
    const NoteGivenMessages *outer_;
};

// While in scope, a message that this thread makes is dropped when `given`
// notes it, and the note is used up. Scopes nest.
class SkipGivenMessages {
  public:
    explicit SkipGivenMessages(GivenMessages &given) noexcept;
    ~SkipGivenMessages();
    SkipGivenMessages(const SkipGivenMessages &) = delete;
    SkipGivenMessages &operator=(const SkipGivenMessages &) = delete;

  private:
    friend bool detail::NewToItsReading(bool, int, const std::string &);

    GivenMessages &given_;
    const SkipGivenMessages *outer_;
};

// The messages of a piece of work, kept back while it runs and handed to the
// channels, in their order, when it is released. Each keeps the place it was
// made in: the messages that the work's pool tasks queued meanwhile go out
// in between, as they would have without the hold.
class HeldMessages {
  public:
    // Hands every held message to its channel, oldest first; the outermost
    // hold then hands over the rest of this thread's queued messages. Then
    // rethrows the first failure of a sink. A DeliveryInterruption leaves at
    // once and the messages behind it are dropped.
    void Release();
    // The same for a caller that already fails with `failure`; returns what
    // leaves instead of it, as DeliverOwnMessagesOnFailure does.
    std::exception_ptr ReleaseOnFailure(const std::exception_ptr &failure);

  private:
    friend void detail::HoldMessage(HeldMessages &, bool, int, std::string, std::uint64_t, TrackShare);

    struct Entry {
        bool warning;
        int kind;  // the level or the category
        std::string message;
        std::uint64_t seq;  // its place in its channel
        TrackShare track;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// While in scope, the log messages and warnings of this thread go to `held`,
// and this thread hands no message over (FlushPendingOutputs included).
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
// channels once it has returned. For work under a lock of the core: a sink
// may run host code that lets the host's other threads in, and one of them
// may then wait for that lock while holding what the sink needs to go on.
// And for a reading of what host code can change (a model, a constraint
// list, a constraint's caches): a sink's host code, or a host thread it lets
// in, may change or free what the reading holds. A hold inside another
// passes its messages to the outer one, so one hold around a whole reading
// is enough.
// When `work` throws, its messages are still handed over, and a sink's
// failure leaves in its place as at the end of a call
// (DeliverOwnMessagesOnFailure).
template <typename Work>
decltype(auto) RunHoldingMessages(Work &&work) {
    using Result = decltype(std::forward<Work>(work)());
    // Inside another hold the work's messages are that hold's already.
    if (detail::HoldingMessages()) return static_cast<Result>(std::forward<Work>(work)());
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
// Prints the failure on the standard error stream.
void DefaultUnclaimedFailureSink(const std::exception_ptr &failure);

namespace detail {

struct PendingMessage {
    int kind;  // the level or the category
    std::string message;
};

bool FlushPendingLogs();
bool FlushPendingWarnings();

}  // namespace detail
}  // namespace libzel
