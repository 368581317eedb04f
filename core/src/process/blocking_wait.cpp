#include "libzel/process/blocking_wait.hpp"

namespace libzel {
namespace {

// The innermost scope of this thread that let go of the host lock.
thread_local BlockingWait *released_here = nullptr;

}  // namespace

WaitHooks HostWaitHooks;

BlockingWait::BlockingWait() noexcept : state_(HostWaitHooks.suspend ? HostWaitHooks.suspend() : nullptr) {
    if (state_ == nullptr) return;
    outer_ = released_here;
    released_here = this;
}

BlockingWait::~BlockingWait() {
    if (released_here == this) released_here = outer_;
    if (HostWaitHooks.resume) HostWaitHooks.resume(state_);
}

std::exception_ptr CheckHostSignalsInWait() noexcept {
    BlockingWait *wait = released_here;
    if (wait == nullptr || HostWaitHooks.check_signals == nullptr) return nullptr;
    // Parks the thread instead of returning when the host is shutting down.
    HostWaitHooks.resume(wait->state_);
    std::exception_ptr raised;
    try {
        HostWaitHooks.check_signals();
    } catch (...) {
        raised = std::current_exception();
    }
    wait->state_ = HostWaitHooks.suspend();
    return raised;
}

}  // namespace libzel
