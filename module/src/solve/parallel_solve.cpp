// parallel_solve's arguments: checks and broadcasts the per-job arguments,
// converts the clients, hands the jobs to the core's SolveInParallel and
// builds the list of its results.
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "libzel/client/interruptible.hpp"
#include "libzel/solve/parallel_jobs.hpp"
#include "libzel/solve/solve_in_parallel.hpp"
#include "result/result_variant.hpp"
#include "solve/solve_scheduler.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

// Runs resolve once per given entry, in order, and collects what it returns. The callers pass the
// lists before they are broadcast, so a value given once is resolved once however many jobs share
// it.
template <typename T, typename Resolve>
auto ResolveEach(const std::vector<T> &items, Resolve resolve) {
    // The call to front() sits inside decltype and is never evaluated, so an empty list is fine
    // here and gives an empty result.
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

// Called on the list already broadcast to the jobs, so every job gets a ClientVariant of its own,
// even where several jobs name the same client object.
std::vector<ClientVariant> ToClientVariants(const std::vector<SolveClientArg> &args) {
    std::vector<ClientVariant> clients;
    clients.reserve(args.size());
    for (const auto &arg : args) clients.push_back(ToClientVariant(arg));
    return clients;
}

// Takes the values by value: the lists resolved above are moved in, while those read straight from
// a const argument are copied. The name only serves the message for a length that does not fit n.
template <typename T>
std::vector<T> Broadcast(std::vector<T> values, std::size_t n, std::string_view name) {
    return libzel::detail::BroadcastToJobs(std::move(values), n, libzel::detail::JobLengthMessage(name));
}

}  // namespace

// Works in a fixed order: resolve the options, settle the job count n, bring every list to n
// entries, check the counts, convert the clients, then run. A refused argument therefore throws
// before any job starts.
nb::list ParallelSolve(const std::vector<const libzel::Model *> &models_arg, const std::vector<SolveClientArg> &clients_arg,
                       const PerJob<IntegerEncodingArg> &integer_encoding_method,
                       const PerJob<RealEncodingArg> &real_encoding_method,
                       const PerJob<QuadratizationArg> &quadratization_method,
                       const PerJob<double> &substitution_multiplier,
                       const PerJob<EmbeddingMethodArg> &embedding_method,
                       const PerJob<JobTimeoutArg> &embedding_timeout, const PerJob<double> &chain_strength,
                       const PerJob<ExactBool> &dry_run_arg, const PerJob<std::int64_t> &num_solves_arg,
                       const PerJob<ExactBool> &filter_arg, const PerJob<ExactBool> &sort_arg,
                       std::int32_t concurrency) {
    libzel::detail::CheckConcurrency(concurrency);
    auto integer = ResolveEach(integer_encoding_method.values, [](const auto &o) { return ResolveOption(o); });
    auto real = ResolveEach(real_encoding_method.values, [](const auto &o) { return ResolveOption(o); });
    auto quadratization = ResolveEach(quadratization_method.values, [](const auto &o) { return ResolveOption(o); });
    auto embedding = ResolveEach(embedding_method.values,
                                 [](const auto &o) { return libzel::detail::GetEmbeddingMethod(o); });

    // The longer list sets the job count: one model with three clients gives n = 3. n is 0 only
    // when both lists are empty; a single empty list is left to the broadcast below.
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
    const auto timeout = Broadcast(embedding_timeout.values, n, "embedding_timeout");
    const auto strength = Broadcast(chain_strength.values, n, "chain_strength");
    const auto dry_run = Broadcast(Flags(dry_run_arg.values), n, "dry_run");
    const auto num_solves = Broadcast(num_solves_arg.values, n, "num_solves");
    const auto filter = Broadcast(Flags(filter_arg.values), n, "filter_solution");
    const auto sort = Broadcast(Flags(sort_arg.values), n, "sort_solution");
    // Has to come before the cast to std::uint64_t below, which would turn a count of -1 into
    // 18446744073709551615.
    for (const std::int64_t count : num_solves) CheckNumSolves(count);

    // The arguments keep the client objects alive; no job outlives the call.
    const auto clients = ToClientVariants(client_args);

    std::vector<libzel::ParallelJobOptions> options(n);
    // Index i ties together models[i], clients[i] and options[i]. The unchecked indexing relies on
    // every list having been broadcast to n entries above.
    for (std::size_t i = 0; i < n; ++i) {
        options[i] = {.conversion = {integer[i], real[i], quadratization[i], multiplier[i]},
                      .embedding = {embedding[i], timeout[i].seconds, strength[i]},
                      .num_solves = static_cast<std::uint64_t>(num_solves[i]),
                      .dry_run = dry_run[i],
                      .filter_solution = filter[i],
                      .sort_solution = sort[i]};
    }
    auto results = libzel::SolveInParallel(models, clients, options, concurrency, &libzel::SigintGuard::Interrupted);

    nb::list list;
    // An empty result becomes None instead of being skipped, so positions are kept: three results
    // with the second empty give a list of three with None in the middle. The others are moved
    // out, which leaves results spent after the loop.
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
