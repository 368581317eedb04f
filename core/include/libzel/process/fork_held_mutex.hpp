// Process-wide mutexes that a fork() waits for.
//
// A child has only the thread that forked: a mutex that another thread held
// at the fork would stay locked there for good. Every mutex of the library
// that lives beyond one call (process-wide, or in a client that a child may
// use again) is therefore of one of three kinds, told apart by what its
// holders do while they hold it:
//
// 1. Leaf, held across the fork (HoldAcrossFork). Its holders hold it only
//    for a short, bounded time (a table update, a look-up), take no other
//    lock and never wait for the host's lock. fork() takes it in its own
//    hook, with the host lock held by the forking thread, and lets go of it
//    in the parent and in the child. One whose state names other threads (a
//    queue, a table of claims, waiters) has hooks of its own that also clear
//    that state in the child.
// 2. Long-held, taken before the fork (HoldLongAcrossFork). Its holders hold
//    it through something that can last (a library load, a licence check, a
//    compression): they let go of the host lock before they wait for it, never
//    take the host lock back while they hold it, and take no other mutex of
//    kinds 1 or 2 meanwhile. A fork must not wait for it with the host lock
//    held: the host's before-fork hook takes these mutexes first
//    (TakeLongHeldMutexesForFork), letting go of the host lock while it waits
//    so that the host's other threads run, and keeps them through the fork.
//    fork()'s own hook takes them only for a fork that the host did not
//    announce (a C library's), and lets go of them in the parent and in the
//    child.
// 3. Held while its holder runs host code, or waits for the host lock: a
//    fork cannot wait for it at all, since the forking thread holds that
//    lock. It is reset, or renewed, in the child instead (the extension's
//    ForkRenewedMutex).
//
// Which kind a new mutex is, asked of every one of its holders in turn:
// does it run host code, or wait for the host lock, while holding it? Kind 3.
// Else, can it hold it for long (a disk, a network, another library's code,
// a computation that grows with the input)? Kind 2. Else kind 1. A fork
// cannot find every object, so a mutex that lives in a client (which a
// child may use again) is made process-wide, of its kind, or renewed in the
// child. A mutex of one call (its jobs, its exchange) needs none of this:
// the child never reaches another thread's call. A mutex that fits none of
// the kinds (held long while it takes other locks) needs a design of its
// own before it is added. A lock that lives in objects without number (a
// constraint's cache lock, a Gurobi client's loaded library) is a
// ForkStampedLock, free in a child whatever thread held it.
//
// A process-wide mutex states its kind where it is declared:
//   using TheMutex = LeafMutex<struct TheMutexTag>;       // kind 1
//   using TheMutex = LongHeldMutex<struct TheMutexTag>;   // kind 2
// and is taken as `std::lock_guard lock(TheMutex::Get());`.
#pragma once

#include <pthread.h>

#include <mutex>

namespace libzel {

// Takes every long-held mutex for a fork() that this thread is about to
// make, and keeps them: fork()'s hooks let go of them in the parent and in
// the child. Called with the host lock held (the host's before-fork hook);
// lets go of it while it waits. Cannot be given up: the fork follows anyway.
void TakeLongHeldMutexesForFork();

// Lets go of what TakeLongHeldMutexesForFork took when no fork() came after
// it; does nothing once fork()'s hooks did. The host's after-fork hook in
// the parent.
void LetGoLongHeldMutexesAfterFork() noexcept;

namespace detail {

// Registers `mutex()` once, while the library loads: `const bool registered
// = HoldAcrossFork<&TheMutex>();`. The mutex is built then too, so no fork
// can come while another thread builds it.
template <std::mutex &(*mutex)()>
bool HoldAcrossFork() {
    (void)mutex();
    return pthread_atfork([] { mutex().lock(); }, [] { mutex().unlock(); }, [] { mutex().unlock(); }) == 0;
}

bool RegisterLongHeldMutex(std::mutex &(*mutex)());

// The same for a long-held mutex: `const bool registered =
// HoldLongAcrossFork<&TheMutex>();`.
template <std::mutex &(*mutex)()>
bool HoldLongAcrossFork() {
    (void)mutex();
    return RegisterLongHeldMutex(mutex);
}

enum class ForkHold { kLeaf, kLongHeld };

// One process-wide mutex per tag type, of the given kind.
template <ForkHold kind, class Tag>
class ProcessMutex {
  public:
    static std::mutex &Get() noexcept {
        // Names the registration: a mutex that is used is registered while
        // the library loads, before any fork can come.
        (void)&registered_;
        return Mutex();
    }

  private:
    static std::mutex &Mutex() {
        static constinit std::mutex mutex;
        return mutex;
    }

    static bool Register() {
        if constexpr (kind == ForkHold::kLeaf) return HoldAcrossFork<&Mutex>();
        else return HoldLongAcrossFork<&Mutex>();
    }

    static inline const bool registered_ = Register();
};

}  // namespace detail

// A process-wide mutex of kind 1.
template <class Tag>
using LeafMutex = detail::ProcessMutex<detail::ForkHold::kLeaf, Tag>;

// A process-wide mutex of kind 2.
template <class Tag>
using LongHeldMutex = detail::ProcessMutex<detail::ForkHold::kLongHeld, Tag>;

}  // namespace libzel
