#include "libzel/solve/parallel_jobs.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace libzel::detail {
namespace {

// The calls inside a PoolSizeScope of each pool, and the size the pool had
// before the first of them.
struct ScopedPool {
    std::size_t calls = 0;
    std::size_t size_before = 0;
};

std::mutex scoped_pools_mutex;
std::map<const ThreadPool *, ScopedPool> scoped_pools;

// One call leaves; the last one gives the pool its size back. Under the lock.
void LeaveScope(ThreadPool &pool) noexcept {
    auto it = scoped_pools.find(&pool);
    if (--it->second.calls != 0) return;
    const std::size_t size_before = it->second.size_before;
    scoped_pools.erase(it);
    if (pool.worker_count() == size_before) return;
    try {
        pool.Resize(size_before);
    } catch (...) {
        // A pool that cannot start its threads keeps the workers it has.
    }
}

}  // namespace

// Both ends wait for other calls and for the pool's running jobs, which may
// need the host lock to end: they wait without it.
PoolSizeScope::PoolSizeScope(ThreadPool &pool, std::optional<std::size_t> workers) : pool_(pool) {
    BlockingWait wait;
    std::lock_guard lock(scoped_pools_mutex);
    ScopedPool &scoped = scoped_pools[&pool];
    if (scoped.calls++ == 0) scoped.size_before = pool.worker_count();
    if (!workers) return;
    try {
        // Growing leaves the jobs of other calls running; shrinking waits for them.
        if (*workers > pool.worker_count()) {
            pool.Grow(*workers);
        } else {
            pool.Resize(*workers);
        }
    } catch (...) {
        LeaveScope(pool);
        throw;
    }
}

PoolSizeScope::~PoolSizeScope() {
    BlockingWait wait;
    std::lock_guard lock(scoped_pools_mutex);
    LeaveScope(pool_);
}

void JobGate::Submit(ThreadPool::Task task) {
    {
        std::lock_guard lock(mutex_);
        if (running_ >= limit_) {
            held_.push_back(std::move(task));
            return;
        }
        ++running_;
    }
    std::vector<ThreadPool::Task> tasks;
    try {
        tasks.push_back(std::move(task));
        pool_.SubmitTasks(tasks);
    } catch (...) {
        std::lock_guard lock(mutex_);
        --running_;
        throw;
    }
}

void JobGate::JobEnded() {
    std::vector<ThreadPool::Task> tasks;
    {
        std::lock_guard lock(mutex_);
        if (held_.empty()) {
            --running_;
            return;
        }
        tasks.push_back(std::move(held_.front()));
        held_.pop_front();
    }
    try {
        pool_.SubmitTasks(tasks);
    } catch (...) {
        // Out of memory: the job is dropped and its future reports a broken
        // promise; the next job to end starts the one after it.
        std::lock_guard lock(mutex_);
        --running_;
    }
}

std::string JobLengthMessage(std::string_view argument) {
    return std::string(argument) + " must have the same length as that of the model or client";
}

void CheckConcurrency(std::int32_t concurrency) {
    if (concurrency < 0) throw std::invalid_argument("concurrency must be greater than or equal to 0");
}

std::optional<std::size_t> PoolSizeForCall(std::int32_t concurrency, std::size_t jobs, std::size_t current) {
    CheckConcurrency(concurrency);
    if (concurrency > 0) {
        const auto wanted = static_cast<std::size_t>(concurrency);
        return wanted == current ? std::nullopt : std::optional<std::size_t>(wanted);
    }
    const std::size_t wanted = std::min(jobs, 4 * HardwareThreads);
    return current < wanted ? std::optional<std::size_t>(wanted) : std::nullopt;
}

}  // namespace libzel::detail
