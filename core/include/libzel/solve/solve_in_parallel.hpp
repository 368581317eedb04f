// SolveInParallel: many (model, client) jobs at once, one Result or none per
// job, in job order. The Python-free part of parallel_solve; the module
// converts and broadcasts the arguments and builds the list.
//
// Invariants:
// 1. Every job's model is converted on the calling thread, in job order
//    (conversions add variables to the model's allocator). Once Ctrl+C has
//    come, by the host's pending signal or by the SIGINT watch of a call
//    that waits, no further job is converted or started.
// 2. At most the call's limit of its jobs are in flight at once (JobGate).
//    Jobs of kinds that call Python run on threads of the call's own, whose
//    steps take the interpreter lock around each call, so clients that let
//    go of it overlap; the other jobs run on the pool, which is grown for
//    them and never shrunk under the call (PoolSizeScope). Called on a pool
//    worker, the jobs run deferred on that worker when taken: no worker
//    waits on the pool.
// 3. Jobs of kinds that call Python are taken first, in job order, so the
//    first failure among them is the one the call raises; each one's log
//    messages and warnings are held back until it is taken, so they come out
//    in job order. Those after a failed one, or all once the call fails, do
//    not run unless they have started (FailedJobs).
// 4. A call that ends normally joins its threads, without the interpreter
//    lock; one that fails waits for every started job and joins them too,
//    but for Ctrl+C (or whatever the host's signal handlers raise): then no
//    further job starts, and the running ones start no further attempt and
//    make no further call into Python (their stop flag); those that call no
//    Python stop at their next wait and are waited for, and the call's
//    threads still inside a Python client are left to end on their own,
//    their results and errors dropped. Jobs own all they read (their
//    converted model and a share of the clients), so they may outlive the
//    call. Either way it delivers what the jobs queued: no message outlives
//    its call.
#pragma once

#include <atomic>
#include <chrono>
#include <cxxabi.h>
#include <cstdint>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "libzel/conversion/convert_model.hpp"
#include "libzel/format.hpp"
#include "libzel/process/blocking_wait.hpp"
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
    std::future<SolveTuple<Client>> future;
    std::shared_ptr<std::atomic<bool>> started;  // set once the job runs on the pool
    std::shared_ptr<HeldMessages> messages;  // kinds that call Python only
    std::uint32_t num_variables;
    bool filter_solution;
    bool sort_solution;
    Milliseconds conversion_time;
};

template <typename Fn>
auto StartJob(const std::shared_ptr<JobGate> &gate, JobRoad road, Fn fn) {
    if (GlobalThreadPool.IsWorkerThread()) return MakeDeferredJob(std::move(fn));
    return SubmitGatedJob(gate, std::move(fn), road);
}

// The lowest job of a kind that calls Python to fail, or all of them once the
// call itself fails: the jobs of those kinds after it that have not started
// end without running (invariant 3). Every job before it runs, so the error
// the call raises is always a real one.
class FailedJobs {
  public:
    bool Abandons(std::size_t job) const noexcept { return static_cast<std::int64_t>(job) > first_.load(); }
    void JobFailed(std::size_t job) noexcept {
        const auto index = static_cast<std::int64_t>(job);
        std::int64_t first = first_.load();
        while (index < first && !first_.compare_exchange_weak(first, index)) {
        }
    }
    void CallFailed() noexcept { first_.store(-1); }

    // Ctrl+C: no job of any kind starts any more, and the call leaves at once.
    bool Interrupted() const noexcept { return interrupted_.load(); }
    void Interrupt() noexcept { interrupted_.store(true); }
    const std::atomic<bool> &InterruptedFlag() const noexcept { return interrupted_; }

  private:
    std::atomic<std::int64_t> first_{std::numeric_limits<std::int64_t>::max()};
    std::atomic<bool> interrupted_{false};
};

// The host's pending signals; what their handlers raise interrupts the call.
inline void CheckCallSignals(FailedJobs &failed) {
    try {
        CheckHostSignals();
    } catch (...) {
        failed.Interrupt();
        throw;
    }
}

// Whether Ctrl+C came by a road that the host's pending signals do not show:
// the SIGINT watch of the interruptible calls, which sit above this layer.
using CtrlCSeen = bool (*)() noexcept;

// Between conversions: Ctrl+C by either road, or seen by a running job,
// interrupts the call.
inline void CheckConversionInterrupted(FailedJobs &failed, CtrlCSeen ctrl_c_seen) {
    CheckCallSignals(failed);
    if (failed.Interrupted() || (ctrl_c_seen != nullptr && ctrl_c_seen())) {
        failed.Interrupt();
        throw KeyboardInterrupt("KeyboardInterrupt");
    }
}

struct AbandonedJob : std::exception {
    const char *what() const noexcept override { return "the call failed before the job started"; }
};

// The job's tuple once it has ended; its held messages come first, then its
// failure.
template <typename Client>
SolveTuple<Client> TakeJobTuple(ParallelSolveJob<Client> &job, FailedJobs &failed) {
    // A job that Ctrl+C stopped ends the call at once, whichever job it is.
    AwaitJob(job.future, [&failed] {
        CheckCallSignals(failed);
        if (failed.Interrupted()) throw KeyboardInterrupt("KeyboardInterrupt");
    });
    std::optional<SolveTuple<Client>> tuple;
    std::exception_ptr failure;
    try {
        tuple.emplace(job.future.get());
    } catch (...) {
        failure = std::current_exception();
    }
    if (job.messages) job.messages->Release();
    if (failure) std::rethrow_exception(failure);
    return std::move(*tuple);
}

template <typename Client>
Result<Client> TakeJobResult(ParallelSolveJob<Client> &job, FailedJobs &failed) {
    SolveTuple<Client> tuple = TakeJobTuple(job, failed);
    FlushPendingOutputs();
    // Everything before the take counts as shared time of the job's solves.
    const auto before = std::chrono::duration_cast<SteadyClock::duration>(job.conversion_time + tuple.call_time);
    return BuildSolveResult(std::move(tuple), job.model, job.num_variables, SteadyClock::now() - before,
                            job.filter_solution, job.sort_solution);
}

// The conversion of one job and its start. `clients` holds the job's client
// at `index`; the job keeps a share of them.
template <typename Client, typename Clients>
ParallelSolveJob<Client> StartParallelJob(std::size_t index, const Model &model,
                                          const std::shared_ptr<const Clients> &clients,
                                          const ParallelJobOptions &options,
                                          const std::shared_ptr<FailedJobs> &failed,
                                          const std::shared_ptr<JobGate> &gate, CtrlCSeen ctrl_c_seen) {
    const Client &client = std::get<Client>((*clients)[index]);
    const auto start = SteadyClock::now();
    // A client or another thread may change the model while the jobs run.
    Model converted = model;
    const std::uint32_t num_variables = VariableCount(converted.GetAllocator());
    auto [intermediate, mapping] =
        ConvertModel(converted, SolveSteps<Client>::GetAcceptableDegrees(client), options.conversion);
    const std::uint64_t count = options.num_solves;
    const bool dry = options.dry_run;
    std::shared_ptr<HeldMessages> messages;
    if constexpr (SolveSteps<Client>::calls_python) messages = std::make_shared<HeldMessages>();
    // A Ctrl+C that came during the conversion sends no request.
    CheckConversionInterrupted(*failed, ctrl_c_seen);
    auto started = std::make_shared<std::atomic<bool>>(false);
    constexpr JobRoad road = SolveSteps<Client>::calls_python ? JobRoad::own_thread : JobRoad::pool;
    auto future = StartJob(gate, road,
        [intermediate = std::move(intermediate), mapping = std::move(mapping), clients, &client, count, dry,
         embedding = options.embedding, index, failed, messages, started]() mutable {
            started->store(true);
            if (failed->Interrupted()) throw AbandonedJob();
            const JobStopScope stop(failed->InterruptedFlag());
            std::optional<HoldMessages> hold;
            if constexpr (SolveSteps<Client>::calls_python) {
                if (failed->Abandons(index)) throw AbandonedJob();
                hold.emplace(*messages);
            }
            try {
                if (dry) return SolveOneDryRun(std::move(intermediate), std::move(mapping), client, count, embedding);
                return SolveOne(std::move(intermediate), std::move(mapping), client, count, false, embedding);
            } catch (const KeyboardInterrupt &) {
                failed->Interrupt();
                throw;
            } catch (...) {
                if constexpr (SolveSteps<Client>::calls_python) failed->JobFailed(index);
                throw;
            }
        });
    return {std::move(converted), std::move(future), std::move(started), std::move(messages), num_variables,
            options.filter_solution, options.sort_solution, ElapsedSince(start)};
}

// "parallel {}: all solves failed. ..." for a job without a result, else one
// error log of its failed count.
void LogParallelFailures(std::size_t job, std::uint64_t num_solves, std::optional<std::uint64_t> succeeded);

}  // namespace detail

// `models`, `clients` and `options` hold one entry each per job; the models
// must outlive the call, the clients are kept by the jobs that use them. A
// job whose solves all failed gives none.
template <typename... Clients>
std::vector<std::optional<std::variant<Result<Clients>...>>> SolveInParallel(
    const std::vector<const Model *> &models, const std::shared_ptr<const std::vector<std::variant<Clients...>>> &clients,
    const std::vector<ParallelJobOptions> &options, std::int32_t concurrency, detail::CtrlCSeen ctrl_c_seen = nullptr) {
    using JobVariant = std::variant<detail::ParallelSolveJob<Clients>...>;
    const std::size_t n = models.size();
    const std::size_t limit = detail::JobLimitForCall(concurrency, n);
    std::size_t pool_jobs = 0;
    for (const auto &client : *clients) {
        std::visit([&]<typename Client>(const Client &) { pool_jobs += SolveSteps<Client>::calls_python ? 0 : 1; },
                   client);
    }
    // On a pool worker the jobs run there, deferred: the pool keeps its size.
    const std::size_t pool_workers = GlobalThreadPool.IsWorkerThread() ? 0 : std::min(limit, pool_jobs);
    detail::PoolSizeScope pool_size(GlobalThreadPool, pool_workers);
    auto failed = std::make_shared<detail::FailedJobs>();
    auto gate = std::make_shared<detail::JobGate>(GlobalThreadPool, limit);

    std::vector<JobVariant> jobs;
    jobs.reserve(n);
    std::vector<std::optional<std::variant<Result<Clients>...>>> results(n);
    std::exception_ptr failure;
    try {
        for (std::size_t i = 0; i < n; ++i) {
            std::visit([&]<typename Client>(const Client &) {
                jobs.emplace_back(
                    detail::StartParallelJob<Client>(i, *models[i], clients, options[i], failed, gate, ctrl_c_seen));
            }, (*clients)[i]);
        }
        const auto take = [&](std::size_t i) {
            std::visit(
                [&](auto &job) {
                    auto result = detail::TakeJobResult(job, *failed);
                    if (result.num_solves() != 0) results[i].emplace(std::move(result));
                },
                jobs[i]);
        };
        for (std::size_t i = 0; i < n; ++i) {
            if (std::visit([]<typename Client>(const detail::ParallelSolveJob<Client> &) {
                    return SolveSteps<Client>::calls_python;
                }, jobs[i]))
                take(i);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (std::visit([](auto &j) { return j.future.valid(); }, jobs[i])) take(i);
        }
    } catch (...) {
        // Ctrl+C may also come as what the client's code on this thread raised.
        try {
            throw;
        } catch (const KeyboardInterrupt &) {
            failed->Interrupt();
        } catch (abi::__forced_unwind &) {
            throw;
        } catch (...) {
        }
        failed->CallFailed();
        gate->Close();
        // On Ctrl+C the jobs that run no Python stop at their next wait slice
        // (JobStopScope) and are waited for, so none holds SIGINT after the
        // call; a job inside a Python client may run on for long.
        const bool interrupted = failed->Interrupted();
        for (auto &job : jobs) {
            std::visit([interrupted]<typename Client>(detail::ParallelSolveJob<Client> &j) {
                if (!interrupted || (!SolveSteps<Client>::calls_python && j.started->load())) {
                    detail::WaitIfRunning(j.future);
                }
            }, job);
        }
        if (interrupted) {
            gate->LeaveThreads();
        } else {
            gate->JoinThreads();
        }
        failure = std::current_exception();
    }
    if (failure) {
        // What the jobs queued comes out with this call, not with the next one.
        if (std::exception_ptr interruption = DeliverOwnMessagesOnFailure(failure)) {
            std::rethrow_exception(interruption);
        }
        std::rethrow_exception(failure);
    }
    gate->JoinThreads();

    for (std::size_t i = 0; i < n; ++i) {
        std::optional<std::uint64_t> solved;
        if (results[i]) solved = std::visit([](const auto &r) { return r.num_solves(); }, *results[i]);
        detail::LogParallelFailures(i, options[i].num_solves, solved);
    }
    DeliverOwnMessages();
    return results;
}

}  // namespace libzel
