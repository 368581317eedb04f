// Sets the thread limit and the global pool's size for one test, and puts
// both back afterwards.
#pragma once

#include <cstddef>

#include "libzel/process/thread_pool.hpp"

namespace libzel::testing {

class ScopedThreads {
  public:
    ScopedThreads(std::size_t num_threads, std::size_t workers)
        : saved_limit_(NumThreads), saved_workers_(GlobalThreadPool.worker_count()) {
        NumThreads = num_threads;
        GlobalThreadPool.Resize(workers);
    }
    explicit ScopedThreads(std::size_t threads) : ScopedThreads(threads, threads) {}
    ~ScopedThreads() {
        NumThreads = saved_limit_;
        GlobalThreadPool.Resize(saved_workers_);
    }
    ScopedThreads(const ScopedThreads &) = delete;
    ScopedThreads &operator=(const ScopedThreads &) = delete;

  private:
    std::size_t saved_limit_;
    std::size_t saved_workers_;
};

}  // namespace libzel::testing
