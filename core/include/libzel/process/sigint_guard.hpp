// Ctrl+C for a wait of the core while no host runs the program's handlers.
//
// Invariants:
// 1. A host that runs its own signal handlers (WaitHooks::check_signals;
//    Python) keeps its SIGINT handling: a guard changes nothing, and a wait
//    ends only with what the program's handler raises.
// 2. Without one (the core alone), while at least one guard lives SIGINT is
//    handled by OnSigint; the first guard saves the handler in place (the
//    whole sigaction record) and the last one puts it back and clears the
//    flag. A fork() child starts with no guard: the saved handler back, the
//    flag clear.
#pragma once

#include <cstdint>

namespace libzel {

// The SIGINT handler while guards live in the core alone: sets the flag,
// nothing else.
void OnSigint(int signal_number) noexcept;

// Scope of one interruptible call or wait.
class SigintGuard {
  public:
    SigintGuard();
    ~SigintGuard();
    SigintGuard(const SigintGuard &) = delete;
    SigintGuard &operator=(const SigintGuard &) = delete;

    static bool Interrupted() noexcept;

  private:
    // The watch this scope counts in, 0 for none (a host that handles
    // SIGINT). A fork() child starts a new watch: a scope from before the
    // fork leaves the child's count alone.
    std::uint64_t watch_ = 0;
};

namespace detail {

// Ctrl+C seen by OnSigint, or the stop of this thread's job.
bool StopRequested() noexcept;

}  // namespace detail
}  // namespace libzel
