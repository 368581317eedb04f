// A wait without the host lock that no cancel ends: for a call into code that
// holds locks of its own meanwhile (a library's, one of ours) or that the
// exit waits for.
//
// The order of its two scopes is the point (thread_holds.hpp, invariant 2):
// - in a call, cancels are deferred inside the wait, so a pending one still
//   acts as the host lock is let go or taken back, where the thread holds
//   nothing;
// - in a destructor, or in what runs as objects are destroyed, which no
//   cancel may end, the deferral encloses the wait: a pending cancel acts at
//   a later cancellation point.
#pragma once

#include <optional>

#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/thread_holds.hpp"

namespace libzel {

class UncancellableWait {
  public:
    enum Place { kInCall, kInDestructor };

    explicit UncancellableWait(Place place = kInCall) noexcept
        : enclosing_(place == kInDestructor ? std::optional<CancelsDeferred>(std::in_place) : std::nullopt) {}
    UncancellableWait(const UncancellableWait &) = delete;
    UncancellableWait &operator=(const UncancellableWait &) = delete;

  private:
    // Made in this order and ended in the reverse one.
    const std::optional<CancelsDeferred> enclosing_;
    const BlockingWait wait_;
    const CancelsDeferred inside_;
};

}  // namespace libzel
