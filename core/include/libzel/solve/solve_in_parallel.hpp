// SolveInParallel: many (model, client) jobs at once, one Result or none per
// job, in job order. The Python-free part of parallel_solve; the module
// converts and broadcasts the arguments and builds the list.
//
// Invariants:
// 1. Every job's model is converted on the calling thread, in job order
//    (conversions add variables to the model's allocator).
// 2. Jobs of kinds that call Python run deferred, on the calling thread, when
//    taken; every other job runs on the pool. Deferred jobs are taken first,
//    so they run while the pool jobs go on.
// 3. The pool is sized for the call by a PoolSizeScope: however the call
//    ends, the pool returns to its size once the last concurrent call ends.
// 4. A failing call waits for every started pool job before it leaves, so no
//    job outlives the models and clients it reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <variant>
#include <vector>

#include "libzel/conversion/convert_model.hpp"
#include "libzel/format.hpp"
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
    const Model *model;
    std::future<SolveTuple<Client>> future;
    std::uint32_t num_variables;
    bool filter_solution;
    bool sort_solution;
    Milliseconds conversion_time;
};

template <typename Client, typename Fn>
auto StartJob(Fn fn) {
    if constexpr (SolveSteps<Client>::calls_python) {
        return MakeDeferredJob(std::move(fn));
    } else {
        return SubmitPoolJob(GlobalThreadPool, std::move(fn));
    }
}

template <typename Client>
Result<Client> TakeJobResult(ParallelSolveJob<Client> &job) {
    AwaitJob(job.future);
    SolveTuple<Client> tuple = job.future.get();
    FlushPendingOutputs();
    // Everything before the take counts as shared time of the job's solves.
    const auto before = std::chrono::duration_cast<SteadyClock::duration>(job.conversion_time + tuple.call_time);
    return BuildSolveResult(std::move(tuple), *job.model, job.num_variables, SteadyClock::now() - before,
                            job.filter_solution, job.sort_solution);
}

// The conversion of one job and its start.
template <typename Client>
ParallelSolveJob<Client> StartParallelJob(const Model &model, const Client &client,
                                          const ParallelJobOptions &options) {
    const auto start = SteadyClock::now();
    const std::uint32_t num_variables = VariableCount(model.GetAllocator());
    auto [intermediate, mapping] =
        ConvertModel(model, SolveSteps<Client>::GetAcceptableDegrees(client), options.conversion);
    const std::uint64_t count = options.num_solves;
    const bool dry = options.dry_run;
    auto future = StartJob<Client>(
        [intermediate = std::move(intermediate), mapping = std::move(mapping), &client, count, dry,
         embedding = options.embedding]() mutable {
            if (dry) return SolveOneDryRun(std::move(intermediate), std::move(mapping), client, count, embedding);
            return SolveOne(std::move(intermediate), std::move(mapping), client, count, false, embedding);
        });
    return {&model, std::move(future), num_variables, options.filter_solution, options.sort_solution,
            ElapsedSince(start)};
}

// "parallel {}: all solves failed. ..." for a job without a result, else one
// error log of its failed count.
void LogParallelFailures(std::size_t job, std::uint64_t num_solves, std::optional<std::uint64_t> succeeded);

}  // namespace detail

// `models`, `clients` and `options` hold one entry each per job; the models
// and clients must outlive the call. A job whose solves all failed gives none.
template <typename... Clients>
std::vector<std::optional<std::variant<Result<Clients>...>>> SolveInParallel(
    const std::vector<const Model *> &models, const std::vector<std::variant<Clients...>> &clients,
    const std::vector<ParallelJobOptions> &options, std::int32_t concurrency) {
    using JobVariant = std::variant<detail::ParallelSolveJob<Clients>...>;
    const std::size_t n = models.size();
    detail::PoolSizeScope pool_size(GlobalThreadPool,
                                    detail::PoolSizeForCall(concurrency, n, GlobalThreadPool.worker_count()));

    std::vector<JobVariant> jobs;
    jobs.reserve(n);
    std::vector<std::optional<std::variant<Result<Clients>...>>> results(n);
    try {
        for (std::size_t i = 0; i < n; ++i) {
            std::visit([&](const auto &client) { jobs.emplace_back(detail::StartParallelJob(*models[i], client,
                                                                                             options[i])); },
                       clients[i]);
        }
        const auto take = [&](std::size_t i) {
            std::visit(
                [&](auto &job) {
                    auto result = detail::TakeJobResult(job);
                    if (result.num_solves() != 0) results[i].emplace(std::move(result));
                },
                jobs[i]);
        };
        for (std::size_t i = 0; i < n; ++i) {
            if (std::visit([](const auto &j) { return detail::IsDeferred(j.future); }, jobs[i])) take(i);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (std::visit([](auto &j) { return j.future.valid(); }, jobs[i])) take(i);
        }
    } catch (...) {
        for (auto &job : jobs) std::visit([](auto &j) { detail::WaitIfRunning(j.future); }, job);
        throw;
    }

    for (std::size_t i = 0; i < n; ++i) {
        std::optional<std::uint64_t> solved;
        if (results[i]) solved = std::visit([](const auto &r) { return r.num_solves(); }, *results[i]);
        detail::LogParallelFailures(i, options[i].num_solves, solved);
    }
    return results;
}

}  // namespace libzel
