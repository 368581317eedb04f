// The stop flag of the parallel job that a thread runs, shared by every job
// of its call. Once the call has been interrupted (Ctrl+C, or what the
// program's signal handler raised), the job's interruptible waits end as on
// Ctrl+C: a job on a worker, where no signal handler runs, stops at its next
// wait slice instead of going on after its call.
#pragma once

#include <atomic>

namespace libzel::detail {

// What a job does with its call's stop.
enum class JobStopRole : bool {
    // A pool job: its waits end once the stop is set.
    obeys,
    // A job on the calling thread: Ctrl+C reaches it there, so its waits
    // only set the stop; a KeyboardInterrupt that its client caught does not
    // end its later waits.
    sets,
};

// Sets the calling thread's job stop flag for the scope's lifetime. Scopes
// nest: a job of a call made inside another call's job is stopped by either.
class JobStopScope {
  public:
    explicit JobStopScope(std::atomic<bool> &stop, JobStopRole role = JobStopRole::obeys) noexcept;
    ~JobStopScope();
    JobStopScope(const JobStopScope &) = delete;
    JobStopScope &operator=(const JobStopScope &) = delete;

  private:
    friend bool JobStopRequested() noexcept;
    friend void StopJobsOfEnclosingCalls() noexcept;

    std::atomic<bool> &stop_;
    JobStopRole role_;
    const JobStopScope *outer_;
};

// Whether a job that the calling thread runs, if any, is to stop: the stop
// of a call whose job it obeys is set.
bool JobStopRequested() noexcept;

// For a wait of the calling thread that has seen an interruption: the jobs
// of every call that it runs a job of stop at their next wait, before this
// one waits for its own work to end (a host-name lookup cannot be cut
// short). Nothing on a thread that runs no job.
void StopJobsOfEnclosingCalls() noexcept;

}  // namespace libzel::detail
