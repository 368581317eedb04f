/*
 * Holds the help texts of the annealing engine client and the two tables that link setting names
 * to them. The tables store addresses, either of texts in vantrel_ae_client_docs or of shared ones
 * in client_docs, so a text is written once and a change shows wherever it is linked. The
 * registration code reads the struct directly for classes, result properties and solve forms, and
 * passes the tables to the settings binder. All of it is constant data that must stay in place as
 * long as the tables are used.
 */
#include "client/ae/vantrel_ae_docs.hpp"

namespace vantrel::detail {
namespace {

// Says "engine" where the text of the same name in client_docs.cpp says "solver", which is why
// this file keeps its own.
constexpr const char *kObjective = "The objective function that the engine minimizes.";
// An alias of the shared text, as is the dry run text below, so these arguments read the same here
// and in the shared solve forms.
constexpr const char *kConstraint = kSolveConstraintText;
constexpr const char *kDryRun = kSolveDryRunText;
// Shared by the three settings that list a ValueError: time_limit_ms, num_gpus and
// async_threshold_ms.
constexpr const char *kNegative = "The value is negative.";

}  // namespace

// Designated initialisers must follow the order of the fields in the header, and a field that is
// left out gets its default without an error. The params lists carry no argument names, so their
// order has to follow the arguments: self, objective, dry_run for one form, and self, objective,
// constraint, dry_run for another. The constraint-only form has no entry because the binder takes
// the shared one. result_num_gpus and result_version are bound in Python as num_gpus and version;
// the prefix keeps the first apart from the parameter of the same name.
const VantrelAEClientDocs vantrel_ae_client_docs{
    .client_type = "Client of the Vantrel Annealing Engine. It sends the model to the service of Brellwin and "
                   "returns the solutions that the engine found.",
    .parameters_type = "Parameters that the client sends with every request.",
    .result_type = "Raw response of the Vantrel Annealing Engine.",
    .solution_type = "One solution in the response.",
    .status_type = "Whether a solution satisfies the constraints of the request.",
    .solver_type = "Solver of the Vantrel Annealing Engine that runs the request.",

    .time_limit_ms = {.summary = "Limit of the execution time, in milliseconds.",
                      .description = "The setter also takes a `datetime.timedelta`. The engine uses 10000 "
                                     "milliseconds when this parameter is ``None``.",
                      .raises = {{"ValueError", kNegative}}},
    .num_gpus = {.summary = "Number of the GPUs that the engine uses.",
                 .description = "The engine uses one GPU by default. ``0`` lets it use every GPU that the machine "
                                "has. ``None`` leaves the choice to the engine.",
                 .raises = {{"ValueError", kNegative}}},
    .penalty_weight_calibration = {.summary = "Whether the engine calibrates the weight of every penalty function.",
                                   .description = "The engine calibrates by default. It reads this parameter only "
                                                  "when :attr:`~vantrel.VantrelAEClient.solver` is ``Pubo`` or "
                                                  "``Qubo``. The ``Constraint`` solver, which is the default, "
                                                  "ignores it and gives a warning."},
    .duplicate_solutions = {.summary = "Whether the response holds the duplicate solutions.",
                            .description = "The engine drops the duplicates by default."},

    .time_stamp_ms = {.summary = "Time at which the engine found the solution, in milliseconds.",
                      .description = "The time starts when the run starts."},
    .objective = {.summary = "Value of the objective function of the solution."},
    .values = {.summary = "Values of the variables of the solution.",
               .description = "The order follows the variables of the request, not the variables of the input "
                              "model."},
    .status = {.summary = "Whether the solution satisfies the constraints."},

    .solutions = {.summary = "Solutions that the engine found."},
    .execution_time_ms = {.summary = "Time that the engine spent on the request, in milliseconds."},
    .queue_time_ms = {.summary = "Time that the request waited in the queue, in milliseconds."},
    .submitted_at = {.summary = "Time at which the service received the request."},
    .started_at = {.summary = "Time at which the engine started to run the request."},
    .result_num_gpus = {.summary = "Number of the GPUs that the engine used."},
    .num_samplings = {.summary = "Number of the solutions that the run gave.",
                      .description = "A GPU returns the best state that a group of the flips found. That step is one "
                                     "sampling."},
    .num_flips = {.summary = "Number of the flips that all the GPUs ran, in total.",
                  .description = "A flip makes the next state from the current one."},
    .warnings = {.summary = "Warnings that the service returned with the response."},
    .result_version = {.summary = "Version of the engine that ran the request."},

    .compression = {.summary = "Whether the client compresses the body of the request.",
                    .description = "The client compresses by default. Compression costs CPU time and it makes the "
                                   "request smaller."},
    .solver = {.summary = "Solver of the engine that runs the request. See :class:`Solver`."},
    .async_threshold_ms = {.summary = "Time above which the client sends the request asynchronously, in "
                                      "milliseconds.",
                           .description = "The client polls the service when :attr:`Parameters.time_limit_ms` is "
                                          "above this value, and it waits for one response otherwise. The setter "
                                          "also takes a `datetime.timedelta`.",
                           .raises = {{"ValueError", kNegative}}},
    .acceptable_degrees = {.summary = "Degrees of the polynomial that the engine accepts.",
                           .description = ":func:`~vantrel.solve` reads it to decide the conversion of the model."},

    .solve_objective = {.summary = "Send the objective function and the constraints to the engine.",
                        .description = "This method takes the polynomial that the engine accepts, so it runs no "
                                       "conversion of the model. Use :func:`~vantrel.solve` to solve a model that "
                                       "needs a conversion. It returns the raw response of the engine. When "
                                       "``dry_run`` is ``True``, the client only asks the service to check the "
                                       "request, and it returns ``None``.",
                        .params = {"self", kObjective, kDryRun}},
    .solve_objective_dry_run = {.params = {"self", kObjective, kDryRun}},
    .solve_objective_constraint = {.params = {"self", kObjective, kConstraint, kDryRun}},
};

// Six rows point at shared texts; compression, solver and async_threshold_ms point at texts above.
// Only addresses are taken, so it doesn't matter whether client_docs, defined in another file, has
// been initialised yet. The size is repeated in the header and both must change together. With a
// size larger than the number of rows, the array would end in an empty row instead of failing to
// compile.
const std::array<SettingHelp, 9> vantrel_ae_setting_help{{
    {"url", &client_docs.url},
    {"token", &client_docs.token},
    {"proxy", &client_docs.proxy},
    {"compression", &vantrel_ae_client_docs.compression},
    {"objective_format", &client_docs.objective_format},
    {"solver", &vantrel_ae_client_docs.solver},
    {"write_request_data", &client_docs.write_request_data},
    {"write_response_data", &client_docs.write_response_data},
    {"async_threshold_ms", &vantrel_ae_client_docs.async_threshold_ms},
}};

// These rows belong to the nested Parameters class, not to the client, and all four use texts from
// this file. A new parameter needs a docstring field in the header, its text above, a row here and
// the new size in both files.
const std::array<SettingHelp, 4> vantrel_ae_parameter_help{{
    {"time_limit_ms", &vantrel_ae_client_docs.time_limit_ms},
    {"num_gpus", &vantrel_ae_client_docs.num_gpus},
    {"penalty_weight_calibration", &vantrel_ae_client_docs.penalty_weight_calibration},
    {"duplicate_solutions", &vantrel_ae_client_docs.duplicate_solutions},
}};

}  // namespace vantrel::detail
