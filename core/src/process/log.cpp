#include "libzel/process/log.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libzel/format.hpp"
#include "libzel/process/keyboard_interrupt.hpp"
#include "libzel/process/thread_holds.hpp"

namespace libzel {
namespace {

constexpr LogLevel kMinimumPrintedLevel = LogLevel::warning;

// Both channels drop `owner`'s queued messages: an interruption cut its delivery short.
void DropMessagesOf(std::uint64_t owner) noexcept;

void WriteLine(std::FILE *stream, const std::string &line) {
    // One write per line keeps concurrent lines whole.
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

UnclaimedFailureSink &UnclaimedFailureChannel() {
    static UnclaimedFailureSink &sink = *new UnclaimedFailureSink(DefaultUnclaimedFailureSink);
    return sink;
}

// One channel: its sink and, per owner that is still alive, the messages it
// has not yet handed over; the messages of ended owners wait in one queue of
// their own.
//
// The lock guards the queues only; the sink is called outside it. A sink that
// calls Python (a logging handler) may let another Python thread run, and that
// thread must not block on this lock while it holds the interpreter lock.
// An owner's messages go out on its own thread only, one at a time (a thread
// that logs from inside a sink queues its message behind the one in the
// sink); those of ended owners go out on one thread at a time.
template <typename Kind>
class Channel {
  public:
    using Sink = std::function<bool(Kind, std::string)>;

    explicit Channel(Sink sink) : sink_(std::move(sink)) {}

    Sink &sink() { return sink_; }

    void AddOwner(std::uint64_t owner) {
        std::lock_guard lock(mutex_);
        owners_.try_emplace(owner);
    }

    // What the owner left queued goes to whoever delivers next.
    void EndOwner(std::uint64_t owner) noexcept {
        std::lock_guard lock(mutex_);
        const auto it = owners_.find(owner);
        if (it == owners_.end()) return;
        std::size_t kept = 0;
        try {
            for (Entry &entry : it->second.queue) {
                orphans_.push_back(std::move(entry));
                ++kept;
            }
        } catch (const std::bad_alloc &) {
            // No room to keep them: the rest are dropped.
        }
        queued_.fetch_sub(it->second.queue.size() - kept, std::memory_order_relaxed);
        owners_.erase(it);
    }

    void DropOwner(std::uint64_t owner) noexcept {
        std::lock_guard lock(mutex_);
        if (const auto it = owners_.find(owner); it != owners_.end()) {
            queued_.fetch_sub(it->second.queue.size(), std::memory_order_relaxed);
            it->second.queue.clear();
        }
    }

    // Whether no message waits, of any owner: a delivery point then has
    // nothing to do and takes no lock.
    bool Idle() const noexcept { return queued_.load(std::memory_order_relaxed) == 0; }

    // The place of a message made now among the channel's others.
    std::uint64_t NextSeq() { return next_seq_.fetch_add(1, std::memory_order_relaxed); }

    // Queues the message behind the owner's others; when `deliver`, hands
    // them over, this one included. True when the sink took this one now.
    // A message that was held back keeps the place it was made in (`held`):
    // it goes before those queued since, which wait for a later delivery.
    bool Submit(Kind kind, std::string message, TrackShare track, std::uint64_t owner, bool deliver,
                std::optional<std::uint64_t> held = std::nullopt) {
        const std::uint64_t mine = held ? *held : NextSeq();
        {
            std::lock_guard lock(mutex_);
            // Decided under the lock that orders the line with the call's
            // hand-overs: a call sets `given_up` before its last one, so a
            // line that comes after it is never queued, and no later call
            // gets it as an ended call's line.
            if (DropMessagesOnceGivenUp::Here()) return false;
            const auto it = owners_.find(owner);
            if (it == owners_.end()) {
                orphans_.push_back({static_cast<int>(kind), std::move(message), mine, std::move(track)});
                queued_.fetch_add(1, std::memory_order_relaxed);
                return false;
            }
            std::deque<Entry> &queue = it->second.queue;
            auto place = queue.end();
            while (place != queue.begin() && std::prev(place)->seq > mine) --place;
            queue.insert(place, {static_cast<int>(kind), std::move(message), mine, std::move(track)});
            queued_.fetch_add(1, std::memory_order_relaxed);
            if (!deliver || it->second.delivering) return false;
            it->second.delivering = true;
        }
        return DeliverOwner(owner, mine, held ? mine : kNoMessage).took_mine;
    }

    // Hands over the owner's queued messages when `deliver`; true when none
    // is left.
    bool DeliverOwn(std::uint64_t owner, bool deliver) {
        {
            std::lock_guard lock(mutex_);
            const auto it = owners_.find(owner);
            if (it == owners_.end() || it->second.queue.empty()) return true;
            if (!deliver || it->second.delivering) return false;
            it->second.delivering = true;
        }
        if (DeliverOwner(owner, kNoMessage).declined) return false;
        std::lock_guard lock(mutex_);
        const auto it = owners_.find(owner);
        return it == owners_.end() || it->second.queue.empty();
    }

    // Hands over the messages of ended owners unless another thread does;
    // true when none is left. Only those queued when the turn began: calls
    // that keep ending on other threads would otherwise keep this one from
    // ever returning; the later ones go at the next delivery. A sink's
    // failure goes to UnclaimedFailureOutput; an interruption ends the
    // delivering thread's call as anywhere else.
    bool DeliverOrphans(std::uint64_t owner) {
        std::size_t left = 0;
        {
            std::lock_guard lock(mutex_);
            if (orphans_.empty()) return true;
            if (orphans_busy_) return false;
            orphans_busy_ = true;
            left = orphans_.size();
        }
        const OrphanTurn turn(*this);
        for (; left > 0; --left) {
            Entry entry;
            {
                std::lock_guard lock(mutex_);
                if (orphans_.empty()) return true;
                entry = std::move(orphans_.front());
                orphans_.pop_front();
                queued_.fetch_sub(1, std::memory_order_relaxed);
            }
            std::exception_ptr failure;
            const bool taken = Hand(entry, owner, failure);
            // Reported outside the handler: the report runs host code.
            if (failure) UnclaimedFailureChannel()(failure);
            if (!taken) {
                std::lock_guard lock(mutex_);
                orphans_.push_front(std::move(entry));
                queued_.fetch_add(1, std::memory_order_relaxed);
                return false;
            }
        }
        std::lock_guard lock(mutex_);
        return orphans_.empty();
    }

    // A fork() waits until no other thread is inside the queues. The child
    // has only the forking thread: a delivery that another thread had begun
    // goes on in the parent alone, and the queued messages are the parent's
    // to deliver, not the child's.
    void BeforeFork() { mutex_.lock(); }
    void AfterForkInParent() { mutex_.unlock(); }
    void AfterForkInChild() {
        for (auto &[owner, queued] : owners_) queued = {};
        orphans_.clear();
        orphans_busy_ = false;
        queued_.store(0, std::memory_order_relaxed);
        mutex_.unlock();
    }

  private:
    struct Entry {
        int kind;
        std::string message;
        std::uint64_t seq;
        TrackShare track;
    };
    struct OwnerQueue {
        std::deque<Entry> queue;
        bool delivering = false;  // its thread is handing them over
    };
    struct Delivered {
        bool took_mine = false;
        bool declined = false;
    };
    static constexpr std::uint64_t kNoMessage = ~std::uint64_t{0};

    // The owner's turn to deliver ends with the scope, however it is left,
    // or when the thread is parked in a sink (thread_holds.hpp): the message
    // in the sink then is lost, those behind it go out at the next delivery.
    class OwnerTurn {
      public:
        OwnerTurn(Channel &channel, std::uint64_t owner) noexcept : channel_(channel), owner_(owner) {}
        ~OwnerTurn() { End(this); }
        OwnerTurn(const OwnerTurn &) = delete;
        OwnerTurn &operator=(const OwnerTurn &) = delete;

      private:
        static void End(void *turn) noexcept {
            const auto &ended = *static_cast<OwnerTurn *>(turn);
            Channel &channel = ended.channel_;
            std::lock_guard lock(channel.mutex_);
            if (const auto it = channel.owners_.find(ended.owner_); it != channel.owners_.end())
                it->second.delivering = false;
        }

        Channel &channel_;
        std::uint64_t owner_;
        const ThreadHold hold_{&End, this};
    };
    class OrphanTurn {
      public:
        explicit OrphanTurn(Channel &channel) noexcept : channel_(channel) {}
        ~OrphanTurn() { End(this); }
        OrphanTurn(const OrphanTurn &) = delete;
        OrphanTurn &operator=(const OrphanTurn &) = delete;

      private:
        static void End(void *turn) noexcept {
            Channel &channel = static_cast<OrphanTurn *>(turn)->channel_;
            std::lock_guard lock(channel.mutex_);
            channel.orphans_busy_ = false;
        }

        Channel &channel_;
        const ThreadHold hold_{&End, this};
    };

    // Hands one message to the sink on a thread whose owner is `owner`: false
    // when the sink declined it. A sink's failure is kept in `failure` (the
    // message counts as handed over, and fails its track as the entry goes);
    // an interruption drops the owner's messages and leaves at once.
    bool Hand(Entry &entry, std::uint64_t owner, std::exception_ptr &failure) {
        try {
            const bool taken = sink_(static_cast<Kind>(entry.kind), entry.message);
            if (taken) entry.track.Settle();
            return taken;
        } catch (DeliveryInterruption &interruption) {
            interruption.delivery_cut = true;
            DropMessagesOf(owner);
            throw;
        } catch (...) {
            failure = CaughtException();
            return true;
        }
    }

    // Runs in the owner's turn. A sink that throws does not stop the
    // delivery: the messages behind the failing one are handed over too
    // (they belong to the call that fails, not to the next one), and the
    // first failure is rethrown at the end. An interruption ends it at once
    // and drops the owner's messages, in both channels.
    // Messages queued after `last` stay for a later delivery.
    Delivered DeliverOwner(std::uint64_t owner, std::uint64_t mine, std::uint64_t last = kNoMessage) {
        Delivered delivered;
        std::exception_ptr failure;
        {
            const OwnerTurn turn(*this, owner);
            for (;;) {
                Entry entry;
                {
                    std::lock_guard lock(mutex_);
                    const auto it = owners_.find(owner);
                    if (it == owners_.end() || it->second.queue.empty() || it->second.queue.front().seq > last)
                        break;
                    // Off the queue before the sink sees it: a sink that throws
                    // must not leave a message behind to fail every later delivery.
                    entry = std::move(it->second.queue.front());
                    it->second.queue.pop_front();
                    queued_.fetch_sub(1, std::memory_order_relaxed);
                }
                std::exception_ptr caught;
                const bool taken = Hand(entry, owner, caught);
                if (caught && !failure) failure = caught;
                if (!taken) {
                    std::lock_guard lock(mutex_);
                    if (const auto it = owners_.find(owner); it != owners_.end()) {
                        it->second.queue.push_front(std::move(entry));
                        queued_.fetch_add(1, std::memory_order_relaxed);
                    }
                    delivered.declined = true;
                    break;
                }
                if (entry.seq == mine) delivered.took_mine = true;
            }
        }
        if (failure) std::rethrow_exception(failure);
        return delivered;
    }

    Sink sink_;
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, OwnerQueue> owners_;  // the owners alive
    std::deque<Entry> orphans_;
    bool orphans_busy_ = false;
    std::atomic<std::uint64_t> next_seq_{0};
    std::atomic<std::size_t> queued_{0};  // written under the mutex: the messages in the queues
};

thread_local HeldMessages *held_messages = nullptr;
thread_local const DropMessagesOnceGivenUp *innermost_given_up_scope = nullptr;
thread_local const NoteGivenMessages *innermost_note_scope = nullptr;
thread_local const SkipGivenMessages *innermost_skip_scope = nullptr;
thread_local TrackMessages *innermost_track_scope = nullptr;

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

// Owners. A thread's own owner lives as long as the thread, a call's as long
// as its MessageCall; a lent one is another thread's.
std::atomic<std::uint64_t> next_owner{1};

void StartOwner(std::uint64_t owner) {
    LogChannel().AddOwner(owner);
    try {
        WarningChannel().AddOwner(owner);
    } catch (const std::bad_alloc &) {
        LogChannel().EndOwner(owner);
        throw;
    }
}

void EndOwner(std::uint64_t owner) noexcept {
    LogChannel().EndOwner(owner);
    WarningChannel().EndOwner(owner);
}

void EndThreadOwner(void *owner) noexcept { EndOwner(reinterpret_cast<std::uintptr_t>(owner)); }

// Made as the library loads; ends a thread's own owner as the thread ends.
const std::optional<pthread_key_t> thread_owner_key = []() -> std::optional<pthread_key_t> {
    pthread_key_t key{};
    if (pthread_key_create(&key, &EndThreadOwner) != 0) return std::nullopt;
    return key;
}();

// The owner of this thread's own messages, 0 until its first one. Trivially
// destroyed (the key ends the owner): a thread-local with a destructor
// registers it on the thread's first use under the system loader's lock,
// which another library's load holds through its initialisers.
thread_local std::uint64_t thread_owner = 0;
thread_local std::uint64_t call_owner = 0;
thread_local std::uint64_t lent_owner = 0;

// The owner whose messages this thread hands over: its call's, else its own.
std::uint64_t OwnOwner() {
    if (call_owner != 0) return call_owner;
    if (thread_owner == 0) {
        const std::uint64_t id = next_owner.fetch_add(1, std::memory_order_relaxed);
        StartOwner(id);
        if (thread_owner_key)
            pthread_setspecific(*thread_owner_key, reinterpret_cast<void *>(static_cast<std::uintptr_t>(id)));
        thread_owner = id;
    }
    return thread_owner;
}

// Whether this thread hands over its current owner's messages: not while it
// works for another thread's.
bool DeliversHere() noexcept {
    if (lent_owner == 0) return true;
    return lent_owner == (call_owner != 0 ? call_owner : thread_owner);
}

void DropMessagesOf(std::uint64_t owner) noexcept {
    LogChannel().DropOwner(owner);
    WarningChannel().DropOwner(owner);
}

// Whether this thread hands its owner's messages over now: not while it
// holds them back (HoldMessages), when no host code may run.
bool DeliversNow() noexcept { return held_messages == nullptr && DeliversHere(); }

// One message of this thread: held back, queued or handed over. One that was
// held keeps the place it was made in (`seq`) and its track.
template <typename Kind>
bool Emit(Channel<Kind> &channel, bool warning, Kind kind, std::string message, TrackShare track,
          std::optional<std::uint64_t> seq = std::nullopt) {
    // Given-up work skips the channel's lock; Submit decides the rest.
    if (DropMessagesOnceGivenUp::Here()) return false;
    // A held message that is handed over now was seen by the scopes when it was made.
    // A repeat of what the first reading gave was given in substance: its track stands.
    if (!seq && !detail::NewToItsReading(warning, static_cast<int>(kind), message)) {
        track.Settle();
        return false;
    }
    if (HeldMessages *held = held_messages) {
        detail::HoldMessage(*held, warning, static_cast<int>(kind), std::move(message),
                            seq ? *seq : channel.NextSeq(), std::move(track));
        return false;
    }
    const std::uint64_t owner = CurrentMessageOwner();
    const bool deliver = DeliversHere();
    // The messages of ended calls are older: they go first.
    if (deliver) channel.DeliverOrphans(owner);
    return channel.Submit(kind, std::move(message), std::move(track), owner, deliver, seq);
}

bool EmitWarning(WarnCategory category, std::string message) {
    return Emit(WarningChannel(), true, category, std::move(message), detail::TrackNewMessage());
}

// One channel's own delivery as FlushPendingOutputs makes it: an interruption
// leaves at once, the first other failure is kept in `failure`.
template <typename Kind>
bool DeliverOwnKeepingFailure(Channel<Kind> &channel, std::uint64_t owner, bool deliver,
                              std::exception_ptr &failure) {
    try {
        return channel.DeliverOwn(owner, deliver);
    } catch (const DeliveryInterruption &) {
        throw;
    } catch (...) {
        if (std::exception_ptr caught = CaughtException(); !failure) failure = caught;
        return false;
    }
}

// Whether `failure` is an interruption that cut a delivery short.
bool CutADelivery(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const DeliveryInterruption &interruption) {
        return interruption.delivery_cut;
    } catch (...) {
        CaughtException();
    }
    return false;
}

// Runs `deliver`, which rethrows a sink's failure, for a call that fails
// with `failure`; returns what leaves instead of it, or null.
template <typename Deliver>
std::exception_ptr DeliverForFailure(const std::exception_ptr &failure, Deliver deliver) {
    const bool interrupted = IsInterruption(failure);
    try {
        deliver();
    } catch (const DeliveryInterruption &) {
        return std::current_exception();
    } catch (...) {
        std::exception_ptr caught = CaughtException();
        // After an error, the call's own error wins over a sink's.
        if (interrupted) return caught;
    }
    return nullptr;
}

// Drops this owner's queued messages, in both channels; on a thread that
// works for another owner nothing.
void DropOwnMessages() noexcept {
    if (!DeliversHere()) return;
    // A thread that never logged has no owner yet, and nothing to drop.
    const std::uint64_t owner = call_owner != 0 ? call_owner : thread_owner;
    if (owner != 0) DropMessagesOf(owner);
}

}  // namespace

std::uint64_t CurrentMessageOwner() { return lent_owner != 0 ? lent_owner : OwnOwner(); }

MessageOwnerScope::MessageOwnerScope(std::uint64_t owner) noexcept : previous_(std::exchange(lent_owner, owner)) {}

MessageOwnerScope::~MessageOwnerScope() { lent_owner = previous_; }

MessageCall::MessageCall() {
    if (!DeliversHere()) return;
    const std::uint64_t owner = next_owner.fetch_add(1, std::memory_order_relaxed);
    StartOwner(owner);
    owner_ = owner;
    previous_ = std::exchange(call_owner, owner);
    // The call's own work lends this thread nothing while it runs.
    previous_lent_ = std::exchange(lent_owner, 0);
}

MessageCall::~MessageCall() {
    if (owner_ == 0) return;
    call_owner = previous_;
    lent_owner = previous_lent_;
    EndOwner(owner_);
}

void MessageCall::EndParked(void *call) noexcept {
    if (const std::uint64_t owner = static_cast<MessageCall *>(call)->owner_; owner != 0) EndOwner(owner);
}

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

// Lines of a call that has ended have nobody to fail: their sink's failure is
// shown on the standard error stream until the host puts its own report in place.
void DefaultUnclaimedFailureSink(const std::exception_ptr &failure) {
    std::string what = "unknown error";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        what = error.what();
    } catch (...) {
        CaughtException();
    }
    WriteLine(stderr, Format("Exception ignored while delivering a message of a call that has ended: {}", what));
}

LogSink &LoggingOutput = LogChannel().sink();
WarningSink &WarningOutput = WarningChannel().sink();
UnclaimedFailureSink &UnclaimedFailureOutput = UnclaimedFailureChannel();

bool Log(LogLevel level, std::string message) {
    return Emit(LogChannel(), false, level, std::move(message), detail::TrackNewMessage());
}

void HeldMessages::Release() {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        entries.swap(entries_);
    }
    std::exception_ptr failure;
    const auto keep_first = [&failure] {
        if (std::exception_ptr caught = CaughtException(); !failure) failure = caught;
    };
    for (Entry &entry : entries) {
        // Through the usual entries: a caller that itself holds its messages keeps these too.
        try {
            if (entry.warning) {
                Emit(WarningChannel(), true, static_cast<WarnCategory>(entry.kind), std::move(entry.message),
                     std::move(entry.track), entry.seq);
            } else {
                Emit(LogChannel(), false, static_cast<LogLevel>(entry.kind), std::move(entry.message),
                     std::move(entry.track), entry.seq);
            }
        } catch (const DeliveryInterruption &) {
            throw;  // the entries behind it go with `entries`
        } catch (...) {
            keep_first();
        }
    }
    // The outermost hold also hands over what the work's pool tasks queued.
    if (DeliversNow()) {
        try {
            FlushPendingOutputs();
        } catch (const DeliveryInterruption &) {
            throw;
        } catch (...) {
            keep_first();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

std::exception_ptr HeldMessages::ReleaseOnFailure(const std::exception_ptr &failure) {
    if (CutADelivery(failure)) {
        std::lock_guard lock(mutex_);
        entries_.clear();
        return nullptr;
    }
    return DeliverForFailure(failure, [this] { Release(); });
}

HoldMessages::HoldMessages(HeldMessages &held) noexcept : previous_(std::exchange(held_messages, &held)) {}

HoldMessages::~HoldMessages() { held_messages = previous_; }

bool Warn(std::string message) { return EmitWarning(WarnCategory::warning, std::move(message)); }

bool WarnDeprecated(std::string message) {
    return EmitWarning(WarnCategory::deprecation, std::move(message));
}

void WarnFuture(std::string message) { EmitWarning(WarnCategory::future, std::move(message)); }

bool FlushPendingOutputs() {
    if (LogChannel().Idle() && WarningChannel().Idle()) return true;
    const std::uint64_t owner = CurrentMessageOwner();
    const bool deliver = DeliversNow();
    bool empty = true;
    // Those of ended calls are older than this owner's: they go first.
    if (deliver) {
        empty = LogChannel().DeliverOrphans(owner);
        empty = WarningChannel().DeliverOrphans(owner) && empty;
    }
    std::exception_ptr failure;
    // The warnings are delivered even when a log handler failed.
    empty = DeliverOwnKeepingFailure(LogChannel(), owner, deliver, failure) && empty;
    empty = DeliverOwnKeepingFailure(WarningChannel(), owner, deliver, failure) && empty;
    if (failure) std::rethrow_exception(failure);
    return empty;
}

std::exception_ptr DeliverOwnMessagesOnFailure(const std::exception_ptr &failure) {
    if (CutADelivery(failure)) {
        DropOwnMessages();
        return nullptr;
    }
    return DeliverForFailure(failure, [] { FlushPendingOutputs(); });
}

void LeaveWithOwnMessages(const std::exception_ptr &failure) {
    if (std::exception_ptr instead = DeliverOwnMessagesOnFailure(failure)) std::rethrow_exception(instead);
    std::rethrow_exception(failure);
}

TrackMessages::TrackMessages() noexcept : outer_(std::exchange(innermost_track_scope, this)) {}

TrackMessages::~TrackMessages() { innermost_track_scope = outer_; }

DropMessagesOnceGivenUp::DropMessagesOnceGivenUp(const std::atomic<bool> &given_up) noexcept
    : given_up_(given_up), outer_(std::exchange(innermost_given_up_scope, this)) {}

DropMessagesOnceGivenUp::~DropMessagesOnceGivenUp() { innermost_given_up_scope = outer_; }

bool DropMessagesOnceGivenUp::Here() noexcept {
    for (const DropMessagesOnceGivenUp *scope = innermost_given_up_scope; scope != nullptr; scope = scope->outer_) {
        if (scope->given_up_.load(std::memory_order_acquire)) return true;
    }
    return false;
}

NoteGivenMessages::NoteGivenMessages(GivenMessages &given) noexcept
    : given_(given), outer_(std::exchange(innermost_note_scope, this)) {}

NoteGivenMessages::~NoteGivenMessages() { innermost_note_scope = outer_; }

SkipGivenMessages::SkipGivenMessages(GivenMessages &given) noexcept
    : given_(given), outer_(std::exchange(innermost_skip_scope, this)) {}

SkipGivenMessages::~SkipGivenMessages() { innermost_skip_scope = outer_; }

namespace detail {
bool HoldingMessages() noexcept { return held_messages != nullptr; }

bool NewToItsReading(bool warning, int kind, const std::string &message) {
    for (const SkipGivenMessages *scope = innermost_skip_scope; scope != nullptr; scope = scope->outer_) {
        auto &entries = scope->given_.entries_;
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto &entry) {
            return entry.warning == warning && entry.kind == kind && entry.message == message;
        });
        if (it != entries.end()) {
            entries.erase(it);
            return false;
        }
    }
    for (const NoteGivenMessages *scope = innermost_note_scope; scope != nullptr; scope = scope->outer_)
        scope->given_.entries_.push_back({warning, kind, message});
    return true;
}

void HoldMessage(HeldMessages &held, bool warning, int kind, std::string message, std::uint64_t seq,
                 TrackShare track) {
    std::lock_guard lock(held.mutex_);
    held.entries_.push_back({warning, kind, std::move(message), seq, std::move(track)});
}

TrackShare TrackNewMessage() {
    TrackMessages *scope = innermost_track_scope;
    if (scope == nullptr) return {};
    if (!scope->track_) scope->track_ = std::make_shared<MessageTrack>();
    return TrackShare(scope->track_);
}

bool FlushPendingLogs() {
    const std::uint64_t owner = CurrentMessageOwner();
    const bool deliver = DeliversNow();
    const bool empty = !deliver || LogChannel().DeliverOrphans(owner);
    return LogChannel().DeliverOwn(owner, deliver) && empty;
}

bool FlushPendingWarnings() {
    const std::uint64_t owner = CurrentMessageOwner();
    const bool deliver = DeliversNow();
    const bool empty = !deliver || WarningChannel().DeliverOrphans(owner);
    return WarningChannel().DeliverOwn(owner, deliver) && empty;
}
}  // namespace detail

}  // namespace libzel
