// Help texts of Result and its nested classes.
#include "result/result_docs.hpp"

namespace vantrel::detail {

// Holds the help texts that the binding functions pass to doc() when they attach members to the
// Python classes. There is one constant table for each documented class, and Result's getitem text
// also serves Result.SplitView. The entries are designated initialisers, so they must keep the
// order in which the header declares the fields, and a part that is left out takes its default.
// The extern declarations in the header give these constants external linkage; without them a
// namespace-scope const would be private to this source.
const ResultDocs result_docs{
    .getitem = {
        .summary = "Return the element at the index.",
        .description = "A negative index counts from the end, as in a Python list.",
        .params = {"self", "The index of the element."},
        .raises = {{"IndexError", "The index is out of range."}},
    },
    .sort = {.summary = "Sort solutions by feasibility and objective value."},
    .best = {
        .summary = "Best solution in the result set.",
        .description = "The best solution is the feasible solution with the smallest objective value. When "
                       ":attr:`~vantrel.Result.filter_solution` is ``True``, the result holds only the feasible "
                       "solutions, so this property raises as soon as the result is empty.",
        .returns_detail = "The solution that has the smallest objective value among the feasible solutions.",
        .raises = {{"RuntimeError", "The result holds no solution, or it holds no feasible solution."}},
    },
    .solutions = {.summary = "View of all solutions."},
    .filter_solution = {.summary = "Whether to filter out infeasible solutions."},
    .num_solves = {.summary = "Number of solve executions aggregated."},
    .split = {.summary = "Split view for each independent solve."},
    .intermediate = {.summary = "Model conversion information."},
    .embedding = {.summary = "Graph embedding information."},
    .client_result = {
        .summary = "Solver/client result.",
        .description = "The raw response of the machine. Its type depends on the client that solved the model. It "
                       "is ``None`` when the solve kept no client result, as after a conversion only run.",
    },
    .total_time = {.summary = "Total time including conversion and solve."},
    .execution_time = {.summary = "The time the solver used to solve the problem."},
    .response_time = {.summary = "The time between sending the request and receiving the response from the solver."},
};

// BindSolution reads these. The time here belongs to a single solution, unlike the three times in
// result_docs, which cover whole solves.
const SolutionDocs solution_docs{
    .values = {.summary = "Variable assignments of the solution."},
    .feasible = {.summary = "Whether all constraints are satisfied."},
    .objective = {.summary = "Objective function value."},
    .time = {.summary = "Time at which the solver found this solution."},
};

// Describes the model between the input and the client. values_list holds assignments of that
// model's variables, not of the input variables.
const ModelConversionDocs model_conversion_docs{
    .model = {.summary = "Intermediate model."},
    .mapping = {.summary = "Mapping from input variables to intermediate expressions."},
    .values_list = {.summary = "Intermediate variable assignments for each solve."},
    .num_variables = {.summary = "Number of variables in the intermediate model."},
};

// The counterpart for the embedded graph. num_variables counts physical variables, so a logical
// variable whose chain spans three of them accounts for three here.
const GraphConversionDocs graph_conversion_docs{
    .src_graph = {.summary = "Source (input polynomial) graph for embedding."},
    .dst_graph = {.summary = "Destination (physical) graph used for embedding."},
    .chains = {.summary = "Embedding chains for each logical variable."},
    .poly = {.summary = "Embedded polynomial."},
    .values_list = {.summary = "Physical variable assignments for each solve."},
    .chain_break_fractions = {.summary = "Chain break fraction for each solve."},
    .num_variables = {.summary = "Number of physical variables used after embedding."},
};

}  // namespace vantrel::detail
