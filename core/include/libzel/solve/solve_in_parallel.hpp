// SolveInParallel: many (model, client) jobs at once, one Result or none per
// job, in job order. The Python-free part of parallel_solve; the module
// converts and broadcasts the arguments and builds the list.
//
// Invariants:
// 1. Every job's model is converted on the calling thread, in job order
//    (conversions add variables to the model's allocator). Once Ctrl+C has
//    come, by the host's pending signal or by the SIGINT watch of a call
//    that waits, no further job is converted or started.
// 2. Jobs of kinds that call Python are deferred: each runs on the calling
//    thread when its result is taken, in job order, before any pool job's
//    result is taken. The other jobs run on the pool, at most the call's
//    limit at once, each on a worker of the call's share (PoolSizeScope); a
//    pool job that no worker has started when its result is wanted runs on
//    the calling thread. Called on a pool worker, every job runs deferred
//    there: no worker waits on the pool.
// 3. The first failure in the order of taking ends the call. The jobs that
//    no worker has started are dropped; the started ones are waited for, in
//    slices: after Ctrl+C (or what the host's signal handlers raise, which
//    then wins over the call's own error) they start no further attempt and
//    stop at their next wait. A job's wait that sees Ctrl+C stops them all
//    before it waits for its own work (StopJobsOfEnclosingCalls), also on the
//    calling thread. A job run there only sets the stop: its client may catch
//    the KeyboardInterrupt and go on, as without a parallel call. No wait
//    happens inside a catch handler.
// 4. Pool jobs reference the clients and models of the call, which outlive
//    every job: no job outlives the call, and no worker touches a Python
//    object.
// 5. Messages are the call's: a deferred job's come out as it logs them,
//    those that pool jobs queue each time a result is taken and in every wait
//    slice, and the rest before the call returns or fails. No job waits for
//    a delivery.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "libzel/conversion/convert_model.hpp"
#include "libzel/format.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/caught.hpp"
#include "libzel/process/job_stop.hpp"
#include "libzel/process/keyboard_interrupt.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/thread_pool.hpp"
#include "libzel/solve/parallel_jobs.hpp"
#include "libzel/solve/solve_one.hpp"

namespace libzel {

// Everything of one job but its model and its client.
struct ParallelJobOptions {
    ConversionOptions conversion;
    GraphEmbeddingParameters embedding;  // read by the kinds that embed
    std::uint64_t num_solves = 1;
    bool dry_run = false;
    bool filter_solution = true;
    bool sort_solution = true;
};

namespace detail {

template <typename Client>
struct ParallelSolveJob {
    Model model;  // as converted: the answers are scored on it, not on the live model
    std::future<SolveTuple<Client>> future;  // a pool job's
    DeferredJob<SolveTuple<Client>> deferred;  // or the job that runs when taken
    bool Pending() const noexcept { return future.valid() || deferred.valid(); }
    std::size_t index;
    std::uint32_t num_variables;
    bool filter_solution;
    bool sort_solution;
    Milliseconds conversion_time;
};

template <typename Client>
inline constexpr bool kDeferredJob = SolveSteps<Client>::calls_python;

// Whether Ctrl+C came by a road that the host's pending signals do not show:
// the SIGINT watch of the interruptible calls, which sit above this layer.
using CtrlCSeen = bool (*)() noexcept;

// The stop of a call's pool jobs: set on Ctrl+C, their waits then end as on
// Ctrl+C (JobStopScope).
using CallStop = std::atomic<bool>;

// Between conversions: Ctrl+C by either road, or seen by a running job,
// interrupts the call.
inline void CheckConversionInterrupted(const CallStop &stop, CtrlCSeen ctrl_c_seen) {
    CheckHostSignals();
    if (stop.load() || (ctrl_c_seen != nullptr && ctrl_c_seen())) throw KeyboardInterrupt("KeyboardInterrupt");
}

// Waits for job `index` on the pool, in slices: between them the queued
// messages come out and the host's signal handlers run; a job that no
// worker has started runs here. A job stopped by Ctrl+C ends the call at once.
template <typename R>
void AwaitPoolJob(const std::future<R> &future, std::size_t index, JobGate &gate, CallStop &stop) {
    AwaitJob(future, [&] {
        if (ThreadPool::Task task = gate.TakeBackQueued(index)) {
            // Run here, the job meets the host's handlers itself: what it
            // stored (the handler's own error, say) is the call's, not the
            // stop that it set on its way out.
            task();
            return;
        }
        // Ctrl+C first: it ends the wait at once; the call hands its queued
        // messages over as it leaves.
        CheckHostSignals();
        if (stop.load()) throw KeyboardInterrupt("KeyboardInterrupt");
        FlushPendingOutputs();
    });
}

template <typename Client>
Result<Client> TakeJobResult(ParallelSolveJob<Client> &job, JobGate &gate, CallStop &stop) {
    SolveTuple<Client> tuple = [&] {
        if (job.deferred.valid()) {
            // Its waits stop the pool jobs as soon as they see Ctrl+C; Ctrl+C
            // reaches the job itself here, so it does not obey the stop.
            const JobStopScope scope(stop, JobStopRole::sets);
            return job.deferred.Take();
        }
        AwaitPoolJob(job.future, job.index, gate, stop);
        return job.future.get();
    }();
    FlushPendingOutputs();
    // Everything before the take counts as shared time of the job's solves.
    const auto before = std::chrono::duration_cast<SteadyClock::duration>(job.conversion_time + tuple.call_time);
    return BuildSolveResult(std::move(tuple), job.model, job.num_variables, SteadyClock::now() - before,
                            job.filter_solution, job.sort_solution);
}

// The conversion of job `index` and its start; `client` outlives the job.
template <typename Client>
ParallelSolveJob<Client> StartParallelJob(std::size_t index, const Model &model, const Client &client,
                                          const ParallelJobOptions &options, CallStop &stop,
                                          const std::shared_ptr<JobGate> &gate, CtrlCSeen ctrl_c_seen) {
    const auto start = SteadyClock::now();
    // A custom client's degrees are Python code, which may add variables.
    const AcceptableDegrees degrees = SolveSteps<Client>::GetAcceptableDegrees(client);
    // A client or another thread may change the model while the jobs run.
    Model converted = WithOwnObjective(model);
    const std::uint32_t num_variables = VariableCount(converted.GetAllocator());
    auto [intermediate, mapping] = ConvertModel(converted, degrees, options.conversion);
    // A Ctrl+C that came during the conversion sends no request.
    CheckConversionInterrupted(stop, ctrl_c_seen);
    const std::uint64_t count = options.num_solves;
    const bool dry = options.dry_run;
    auto solve = [intermediate = std::move(intermediate), mapping = std::move(mapping), &client, count, dry,
                  embedding = options.embedding]() mutable {
        if (dry) return SolveOneDryRun(std::move(intermediate), std::move(mapping), client, count, embedding);
        return SolveOne(std::move(intermediate), std::move(mapping), client, count, false, embedding);
    };
    std::future<SolveTuple<Client>> future;
    DeferredJob<SolveTuple<Client>> deferred;
    if (kDeferredJob<Client> || GlobalThreadPool.IsWorkerThread()) {
        // Its messages come out as it logs them, as in solve.
        deferred = MakeDeferredJob(std::move(solve));
    } else {
        future = SubmitGatedJob(gate, index, [solve = std::move(solve), &stop]() mutable {
            if (stop.load()) throw KeyboardInterrupt("KeyboardInterrupt");
            const JobStopScope scope(stop);
            try {
                return solve();
            } catch (const KeyboardInterrupt &) {
                stop.store(true);
                throw;
            }
        });
    }
    return {std::move(converted), std::move(future), std::move(deferred), index, num_variables, options.filter_solution,
            options.sort_solution, ElapsedSince(start)};
}

// After the call's failure: drops the jobs no worker has started and waits,
// in slices, for the started ones. Ctrl+C meanwhile stops them, and what the
// host's signal handlers raise replaces `failure`.
template <typename Jobs>
void EndJobsAfterFailure(Jobs &jobs, JobGate &gate, CallStop &stop, std::exception_ptr &failure) {
    if (IsInterruption(failure)) stop.store(true);
    gate.Close();
    for (auto &job : jobs) {
        std::visit([&](auto &j) {
            if (!j.future.valid()) return;
            AwaitJob(j.future, [&] {
                try {
                    CheckHostSignals();
                } catch (...) {
                    failure = CaughtException();
                    stop.store(true);
                }
            });
        }, job);
    }
}

// "parallel {}: all solves failed. ..." for a job without a result, else one
// error log of its failed count.
void LogParallelFailures(std::size_t job, std::uint64_t num_solves, std::optional<std::uint64_t> succeeded);

}  // namespace detail

// `models`, `clients` and `options` hold one entry each per job; all of them
// must outlive the call. A job whose solves all failed gives none.
template <typename... Clients>
std::vector<std::optional<std::variant<Result<Clients>...>>> SolveInParallel(
    const std::vector<const Model *> &models, const std::vector<std::variant<Clients...>> &clients,
    const std::vector<ParallelJobOptions> &options, std::int32_t concurrency, detail::CtrlCSeen ctrl_c_seen = nullptr) {
    using JobVariant = std::variant<detail::ParallelSolveJob<Clients>...>;
    const std::size_t n = models.size();
    const std::size_t limit = detail::JobLimitForCall(concurrency, n);
    std::size_t pool_jobs = 0;
    for (const auto &client : clients) {
        std::visit([&]<typename Client>(const Client &) { pool_jobs += detail::kDeferredJob<Client> ? 0 : 1; },
                   client);
    }
    // A worker for each pool job that may run at once. On a pool worker the
    // jobs run there, deferred: the pool keeps its size.
    const std::size_t workers = GlobalThreadPool.IsWorkerThread() ? 0 : std::min(limit, pool_jobs);
    detail::PoolSizeScope pool_size(GlobalThreadPool, workers);
    detail::CallStop stop{false};
    auto gate = std::make_shared<detail::JobGate>(GlobalThreadPool, limit, n);

    std::vector<JobVariant> jobs;
    jobs.reserve(n);
    std::vector<std::optional<std::variant<Result<Clients>...>>> results(n);
    std::exception_ptr failure;
    try {
        for (std::size_t i = 0; i < n; ++i) {
            std::visit([&]<typename Client>(const Client &client) {
                jobs.emplace_back(
                    detail::StartParallelJob<Client>(i, *models[i], client, options[i], stop, gate, ctrl_c_seen));
            }, clients[i]);
        }
        const auto take = [&](std::size_t i) {
            std::visit(
                [&](auto &job) {
                    auto result = detail::TakeJobResult(job, *gate, stop);
                    if (result.num_solves() != 0) results[i].emplace(std::move(result));
                },
                jobs[i]);
        };
        // First the deferred jobs, in job order, while the pool jobs run.
        for (std::size_t i = 0; i < n; ++i) {
            if (std::visit([](auto &j) { return j.deferred.valid(); }, jobs[i])) take(i);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (std::visit([](auto &j) { return j.Pending(); }, jobs[i])) take(i);
        }
    } catch (...) {
        if (!std::current_exception()) {
            // A host that uses the core directly ends this thread
            // (pthread_exit): the pool jobs stop and end before the frame
            // that they read goes.
            stop.store(true);
            gate->Close();
            for (auto &job : jobs) {
                std::visit([](auto &j) {
                    if (j.future.valid()) j.future.wait();
                }, job);
            }
        }
        failure = CaughtException();
    }
    if (failure) {
        detail::EndJobsAfterFailure(jobs, *gate, stop, failure);
        std::rethrow_exception(failure);
    }

    for (std::size_t i = 0; i < n; ++i) {
        std::optional<std::uint64_t> solved;
        if (results[i]) solved = std::visit([](const auto &r) { return r.num_solves(); }, *results[i]);
        detail::LogParallelFailures(i, options[i].num_solves, solved);
    }
    return results;
}

}  // namespace libzel
