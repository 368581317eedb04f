// SolveWithClient: one model and one client to a Result. The model is
// converted once per call, whatever num_solves is; the attempts run on the
// converted model.
#pragma once

#include <cstdint>
#include <utility>

#include "libzel/conversion/convert_model.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "libzel/solve/solve_one.hpp"

namespace libzel {

template <typename Client>
Result<Client> SolveWithClient(const Model &model, const Client &client, bool dry_run,
                               const ConversionOptions &options, std::uint64_t num_solves, bool filter_solution,
                               bool sort_solution, const GraphEmbeddingParameters &embedding = {}) {
    const auto start = detail::SteadyClock::now();
    // A custom client's degrees are Python code, which may add variables.
    const AcceptableDegrees degrees = SolveSteps<Client>::GetAcceptableDegrees(client);
    // The model as solved and scored: Python code runs before the answers
    // are scored (the client, log handlers), and may change the objective.
    const Model solved = detail::WithOwnObjective(model);
    const std::uint32_t num_variables = detail::VariableCount(solved.GetAllocator());
    auto [intermediate, mapping] = ConvertModel(solved, degrees, options);
    // A Ctrl+C that came during the conversion sends no request.
    CheckHostSignals();
    SolveTuple<Client> tuple =
        dry_run ? detail::SolveOneDryRun(std::move(intermediate), std::move(mapping), client, num_solves, embedding)
                : detail::SolveOne(std::move(intermediate), std::move(mapping), client, num_solves, num_solves == 1,
                                   embedding);
    detail::CheckFailedSolves(num_solves, tuple.conversion.values_list().lists().size());
    return detail::BuildSolveResult(std::move(tuple), solved, num_variables, start, filter_solution, sort_solution);
}

}  // namespace libzel
