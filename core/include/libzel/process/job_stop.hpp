// The stop flag of the parallel job that a thread runs. Once the job's call
// has left on Ctrl+C, the job's interruptible waits end as on Ctrl+C: no job
// goes on holding SIGINT after its call, where it would take the next Ctrl+C.
#pragma once

#include <atomic>

namespace libzel::detail {

// Sets the calling thread's job stop flag for the scope's lifetime; scopes nest.
class JobStopScope {
  public:
    explicit JobStopScope(const std::atomic<bool> &stop) noexcept;
    ~JobStopScope();
    JobStopScope(const JobStopScope &) = delete;
    JobStopScope &operator=(const JobStopScope &) = delete;

  private:
    const std::atomic<bool> *outer_;
};

// Whether the job that the calling thread runs, if any, is to stop.
bool JobStopRequested() noexcept;

}  // namespace libzel::detail
