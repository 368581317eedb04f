// The scheduler of parallel_solve: checks and broadcasts the per-job
// arguments, sizes the pool for the call, converts each job's model on the
// calling thread (conversions add variables to the user's allocator), starts
// the jobs and takes their results in job order.
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <future>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "libzel/conversion/convert_model.hpp"
#include "libzel/format.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/thread_pool.hpp"
#include "libzel/solve/parallel_jobs.hpp"
#include "libzel/solve/solve_one.hpp"
#include "solve/solve_scheduler.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Milliseconds;
using libzel::detail::SteadyClock;

template <typename Client>
struct ParallelSolveJob {
    const libzel::Model *model;
    std::future<libzel::SolveTuple<Client>> future;
    std::uint64_t num_solves;
    std::uint32_t num_variables;
    bool filter_solution;
    bool sort_solution;
    Milliseconds conversion_time;
};

using JobVariant =
    std::variant<ParallelSolveJob<libzel::VantrelAEClient>, ParallelSolveJob<libzel::CustomClientWrapper>>;

template <typename T, typename Resolve>
auto ResolveEach(const std::vector<T> &items, Resolve resolve) {
    std::vector<decltype(resolve(items.front()))> resolved;
    resolved.reserve(items.size());
    for (const auto &item : items) resolved.push_back(resolve(item));
    return resolved;
}

std::vector<bool> Flags(const std::vector<ExactBool> &items) {
    std::vector<bool> flags;
    flags.reserve(items.size());
    for (const auto &item : items) flags.push_back(item.value);
    return flags;
}

template <typename T>
std::vector<T> Broadcast(std::vector<T> values, std::size_t n, std::string_view name) {
    return libzel::detail::BroadcastToJobs(std::move(values), n, libzel::detail::JobLengthMessage(name));
}

// Clients that call Python run on the calling thread when taken; the others
// on the pool.
template <typename Client, typename Fn>
auto StartJob(Fn fn) {
    if constexpr (libzel::SolveSteps<Client>::calls_python) {
        return libzel::detail::MakeDeferredJob(std::move(fn));
    } else {
        return libzel::detail::SubmitPoolJob(libzel::GlobalThreadPool, std::move(fn));
    }
}

template <typename Client>
libzel::Result<Client> TakeJobResult(ParallelSolveJob<Client> &job) {
    libzel::SolveTuple<Client> tuple = job.future.get();
    libzel::FlushPendingOutputs();
    // Everything before the take counts as shared time of the job's solves.
    const auto before = std::chrono::duration_cast<SteadyClock::duration>(job.conversion_time + tuple.call_time);
    return libzel::detail::BuildSolveResult(std::move(tuple), *job.model, job.num_variables,
                                            SteadyClock::now() - before, job.filter_solution, job.sort_solution);
}

bool IsDeferred(const JobVariant &job) {
    return std::visit([](const auto &j) { return libzel::detail::IsDeferred(j.future); }, job);
}

}  // namespace

nb::list ParallelSolve(const std::vector<const libzel::Model *> &models_arg, const std::vector<SolveClientArg> &clients_arg,
                       const PerJob<IntegerEncodingArg> &integer_encoding_method,
                       const PerJob<RealEncodingArg> &real_encoding_method,
                       const PerJob<QuadratizationArg> &quadratization_method,
                       const PerJob<double> &substitution_multiplier,
                       const PerJob<EmbeddingMethodArg> &embedding_method,
                       const PerJob<EmbeddingTimeoutArg> &embedding_timeout, const PerJob<double> &chain_strength,
                       const PerJob<ExactBool> &dry_run_arg, const PerJob<std::int64_t> &num_solves_arg,
                       const PerJob<ExactBool> &filter_arg, const PerJob<ExactBool> &sort_arg,
                       std::int32_t concurrency) {
    libzel::detail::CheckConcurrency(concurrency);
    auto integer = ResolveEach(integer_encoding_method.values, [](const auto &o) { return ResolveOption(o); });
    auto real = ResolveEach(real_encoding_method.values, [](const auto &o) { return ResolveOption(o); });
    auto quadratization = ResolveEach(quadratization_method.values, [](const auto &o) { return ResolveOption(o); });
    auto embedding = ResolveEach(embedding_method.values,
                                 [](const auto &o) { return libzel::detail::GetEmbeddingMethod(o); });

    const std::size_t n = std::max(models_arg.size(), clients_arg.size());
    if (n == 0) throw std::invalid_argument("at least one of model, client must be specified");
    constexpr std::string_view kPairing = "model and client must have the same length";
    const auto models = libzel::detail::BroadcastToJobs(models_arg, n, kPairing);
    const auto client_args = libzel::detail::BroadcastToJobs(clients_arg, n, kPairing);
    integer = Broadcast(std::move(integer), n, "integer_encoding_method");
    real = Broadcast(std::move(real), n, "real_encoding_method");
    quadratization = Broadcast(std::move(quadratization), n, "quadratization_method");
    const auto multiplier = Broadcast(substitution_multiplier.values, n, "substitution_multiplier");
    embedding = Broadcast(std::move(embedding), n, "embedding_method");
    // Length checks only: no client kind so far embeds, so nothing reads these.
    Broadcast(embedding_timeout.values, n, "embedding_timeout");
    Broadcast(chain_strength.values, n, "chain_strength");
    const auto dry_run = Broadcast(Flags(dry_run_arg.values), n, "dry_run");
    const auto num_solves = Broadcast(num_solves_arg.values, n, "num_solves");
    const auto filter = Broadcast(Flags(filter_arg.values), n, "filter_solution");
    const auto sort = Broadcast(Flags(sort_arg.values), n, "sort_solution");
    for (const std::int64_t count : num_solves) CheckNumSolves(count);

    std::vector<ClientVariant> clients;
    clients.reserve(n);
    for (const auto &arg : client_args) clients.push_back(ToClientVariant(arg));

    libzel::ThreadPool &pool = libzel::GlobalThreadPool;
    const std::size_t previous_workers = pool.worker_count();
    if (auto workers = libzel::detail::PoolSizeForCall(concurrency, n, previous_workers)) pool.Resize(*workers);

    std::vector<JobVariant> jobs;
    jobs.reserve(n);
    std::vector<std::optional<libzel::ResultVariant>> results(n);
    try {
        for (std::size_t i = 0; i < n; ++i) {
            const auto start = SteadyClock::now();
            const libzel::Model &model = *models[i];
            const std::uint32_t num_variables = libzel::detail::VariableCount(model.GetAllocator());
            const libzel::ConversionOptions options{integer[i], real[i], quadratization[i], multiplier[i]};
            const auto count = static_cast<std::uint64_t>(num_solves[i]);
            std::visit(
                [&](const auto &client) {
                    using Client = std::decay_t<decltype(client)>;
                    using Steps = libzel::SolveSteps<Client>;
                    auto [intermediate, mapping] = libzel::ConvertModel(model, Steps::GetAcceptableDegrees(client),
                                                                       options);
                    const bool dry = dry_run[i];
                    auto future = StartJob<Client>(
                        [intermediate = std::move(intermediate), mapping = std::move(mapping), &client, count,
                         dry]() mutable {
                            if (dry)
                                return libzel::detail::SolveOneDryRun(std::move(intermediate), std::move(mapping),
                                                                      client, count);
                            return libzel::detail::SolveOne(std::move(intermediate), std::move(mapping), client,
                                                            count, false);
                        });
                    jobs.emplace_back(ParallelSolveJob<Client>{&model, std::move(future), count, num_variables,
                                                               filter[i], sort[i], libzel::detail::ElapsedSince(start)});
                },
                clients[i]);
        }

        const auto take = [&](std::size_t i) {
            std::visit(
                [&](auto &job) {
                    auto result = TakeJobResult(job);
                    if (result.num_solves() != 0) results[i].emplace(std::move(result));
                },
                jobs[i]);
        };
        // Deferred jobs run now, one after another, while pool jobs go on.
        for (std::size_t i = 0; i < n; ++i) {
            if (IsDeferred(jobs[i])) take(i);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (std::visit([](auto &j) { return j.future.valid(); }, jobs[i])) take(i);
        }
    } catch (...) {
        // No job may outlive the models and clients it reads.
        for (auto &job : jobs) std::visit([](auto &j) { libzel::detail::WaitIfRunning(j.future); }, job);
        if (pool.worker_count() != previous_workers) pool.Resize(previous_workers);
        throw;
    }

    for (std::size_t i = 0; i < n; ++i) {
        if (!results[i]) {
            libzel::Log(libzel::LogLevel::error,
                        libzel::Format("parallel {}: all solves failed. None will be put in the result.", i));
            continue;
        }
        const auto solved = std::visit([](const auto &r) { return r.num_solves(); }, *results[i]);
        const std::int64_t failed = num_solves[i] - static_cast<std::int64_t>(solved);
        if (failed > 0)
            libzel::Log(libzel::LogLevel::error,
                        libzel::Format("parallel {}: {} cases out of {} tries failed", i, failed, num_solves[i]));
    }
    if (pool.worker_count() != previous_workers) pool.Resize(previous_workers);

    nb::list list;
    for (auto &result : results) {
        if (result) {
            list.append(nb::cast(std::move(*result), nb::rv_policy::move));
        } else {
            list.append(nb::none());
        }
    }
    return list;
}

}  // namespace vantrel::detail
