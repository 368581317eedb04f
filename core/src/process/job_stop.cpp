#include "libzel/process/job_stop.hpp"

namespace libzel::detail {
namespace {

thread_local std::atomic<bool> *job_stop = nullptr;

}  // namespace

JobStopScope::JobStopScope(std::atomic<bool> &stop) noexcept : outer_(job_stop) { job_stop = &stop; }

JobStopScope::~JobStopScope() { job_stop = outer_; }

bool JobStopRequested() noexcept { return job_stop != nullptr && job_stop->load(std::memory_order_relaxed); }

void StopJobsOfThisCall() noexcept {
    if (job_stop != nullptr) job_stop->store(true);
}

}  // namespace libzel::detail
