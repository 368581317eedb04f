#include "libzel/process/thread_holds.hpp"

#include <pthread.h>

namespace libzel {
namespace {

// The newest entry of this thread's record. Entries live in the frames that
// hold them, which a parked thread never leaves.
thread_local ThreadHold *newest_hold = nullptr;

}  // namespace

ThreadHold::ThreadHold(Release release, void *held) noexcept
    : release_(release), held_(held), outer_(newest_hold) {
    newest_hold = this;
}

ThreadHold::~ThreadHold() { newest_hold = outer_; }

void LetGoOfThreadHolds() noexcept {
    for (ThreadHold *hold = newest_hold; hold != nullptr; hold = hold->outer_) hold->release_(hold->held_);
    newest_hold = nullptr;
}

CancelsDeferred::CancelsDeferred() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }

CancelsDeferred::~CancelsDeferred() { pthread_setcancelstate(previous_, nullptr); }

void TakePendingCancel() { pthread_testcancel(); }

}  // namespace libzel
