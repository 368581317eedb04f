// The stop flag of the parallel job that a thread runs, shared by every job
// of its call. Once the call has been interrupted (Ctrl+C, or what the
// program's signal handler raised), the job's interruptible waits end as on
// Ctrl+C: a job on a worker, where no signal handler runs, stops at its next
// wait slice instead of going on after its call.
#pragma once

#include <atomic>

namespace libzel::detail {

// Sets the calling thread's job stop flag for the scope's lifetime. Scopes
// nest: a job of a call made inside another call's job is stopped by either.
class JobStopScope {
  public:
    explicit JobStopScope(std::atomic<bool> &stop) noexcept;
    ~JobStopScope();
    JobStopScope(const JobStopScope &) = delete;
    JobStopScope &operator=(const JobStopScope &) = delete;

  private:
    friend bool JobStopRequested() noexcept;
    friend void StopJobsOfThisCall() noexcept;

    std::atomic<bool> &stop_;
    const JobStopScope *outer_;
};

// Whether a job that the calling thread runs, if any, is to stop.
bool JobStopRequested() noexcept;

// For a wait of the calling thread's job that has seen an interruption:
// every job of its calls stops at its next wait, before this one waits for
// its own work to end (a host-name lookup cannot be cut short). Nothing on
// a thread that runs no job.
void StopJobsOfThisCall() noexcept;

}  // namespace libzel::detail
