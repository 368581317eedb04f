/*
 * Composes the help texts that the bindings attach to the two solve overloads and to
 * parallel_solve. Params joins the texts for model and client with the shared option texts and any
 * extra ones, and the records built from them are stored once, during static initialization, in
 * solve_docs. The parameter texts carry no names, so their order has to follow the arguments in
 * the bindings. The shared list must stay defined above solve_docs, because objects in one source
 * file are initialized in the order of their definitions.
 */
#include "solve/solve_docs.hpp"

#include <string>
#include <vector>

namespace vantrel::detail {
namespace {

// From dry_run to sort_solution: shared by solve and parallel_solve.
const std::vector<std::string> kOptionParams = {
    "When ``True``, perform conversion only (no solver execution).",
    "Algorithm for converting integer variables to binary/Ising variables.",
    "Algorithm for converting real variables to binary/Ising variables.",
    "Algorithm for reducing degree of polynomial.",
    "Multiplier for substitution penalty scaling (used only with "
    ":class:`~vantrel.QuadratizationMethod.Substitute`).",
    "Embedding algorithm.",
    "Embedding timeout in seconds.",
    "Chain strength for embedding.",
    "Number of independent solves.",
    "Whether to filter out infeasible solutions.",
    "Whether to sort solutions by objective value.",
};

// The shared list has eleven texts, so solve ends up with 13 and parallel_solve, whose tail
// describes concurrency, with 14. An option added to the bindings needs its text at the same
// position, or the texts after it shift to the wrong arguments.
std::vector<std::string> Params(std::string model, std::string client, std::vector<std::string> tail = {}) {
    std::vector<std::string> params = {std::move(model), std::move(client)};
    params.insert(params.end(), kOptionParams.begin(), kOptionParams.end());
    params.insert(params.end(), tail.begin(), tail.end());
    return params;
}

docstring SolveRecord() {
    return {
        .summary = "Solve a combinatorial optimization problem.",
        .description = "Pass a model (or model-constructible object) and a solver client.\nThe SDK automatically "
                       "performs model conversion and embedding as needed.\nUse keyword arguments to configure "
                       "conversion and embedding behavior.",
        .params = Params("Optimization problem to solve.", "Client used to solve the problem."),
        .returns = "Optimization output.",
        .returns_detail = "The solutions and the metadata of the run. It is empty when the machine returned no "
                          "solution, or when every solution broke a constraint and ``filter_solution`` is ``True``.",
    };
}

// Taken from the full record so that both overloads keep the same wording. The moves only empty
// the local copy; the fields not named here keep their defaults.
docstring DryRunRecord() {
    docstring full = SolveRecord();
    return {.params = std::move(full.params), .returns = std::move(full.returns)};
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; a const object at
// namespace scope would otherwise be visible in this source file only.
const SolveDocs solve_docs{
    .solve = SolveRecord(),
    .solve_dry_run = DryRunRecord(),
    .parallel_solve = {
        .summary = "Solve multiple problems in parallel.",
        .description = "Solve multiple ``(model, client)`` jobs concurrently. Both ``model`` and ``client`` accept "
                       "either a single object or a sequence.\n- If one of them is a sequence, the single object is "
                       "broadcast to all jobs.\n- If both are sequences, they must have the same length and are "
                       "paired element-wise.\nMost keyword arguments also accept either a single value or a sequence "
                       "and follow the same broadcasting rule.",
        .params = Params("Problems to solve.", "Clients used for solving.",
                         {"Max concurrency (``0`` lets the SDK choose)."}),
        .returns = "Results for each job. An entry can be ``None`` if all solves in that job failed.",
    },
};

}  // namespace vantrel::detail
