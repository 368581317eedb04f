/*
 * Keeps each thread's open job scopes as a linked stack, so a stop can be polled or raised without
 * passing flags along.
 */
#include "libzel/process/job_stop.hpp"

namespace libzel::detail {
namespace {

thread_local const JobStopScope *innermost_job = nullptr;

}  // namespace

JobStopScope::JobStopScope(std::atomic<bool> &stop, JobStopRole role) noexcept
    : stop_(stop), role_(role), outer_(innermost_job) {
    innermost_job = this;
}

JobStopScope::~JobStopScope() { innermost_job = outer_; }

bool JobStopRequested() noexcept {
    for (const JobStopScope *job = innermost_job; job != nullptr; job = job->outer_) {
        if (job->role_ == JobStopRole::obeys && job->stop_.load(std::memory_order_relaxed)) return true;
    }
    return false;
}

void StopJobsOfEnclosingCalls() noexcept {
    // Sets the flag of scopes in every role, though JobStopRequested heeds only those that obey;
    // other threads' scopes are not walked.
    for (const JobStopScope *job = innermost_job; job != nullptr; job = job->outer_) job->stop_.store(true);
}

}  // namespace libzel::detail
