// Help texts that most client classes share.
#include "client/client_docs.hpp"

#include <string>
#include <vector>

namespace vantrel::detail {
namespace {

// The neutral wording for any solver; vantrel_ae_docs.cpp has its own version for its engine.
constexpr const char *kObjective = "The objective function that the solver minimizes.";
constexpr const char *kConstraint = kSolveConstraintText;
constexpr const char *kDryRun = kSolveDryRunText;
// This text and the next are used only in the fujitsu_ lists below, where they are the last two
// entries and in this order.
constexpr const char *kRetryAfterDelete =
    "When ``True``, delete a job that already finished and send the request again after the service refuses a new "
    "job. When ``False``, raise the error of the service instead.";
constexpr const char *kDeleteAfterSolve =
    "When ``True``, delete the job from the service after the client reads the answer.";

// Building the struct in a function lets two texts be copied from one field to another after the
// initialiser, while the finished object can still be const.
ClientDocs MakeClientDocs() {
    // The fields must be named in the order in which ClientDocs declares them. Of the two version
    // texts, version_fetched is for a client whose property asks the service, as both
    // registrations that use CallSnapshot do, and version_held is for one that only returns a
    // stored text. The params lists are positional: the plain objective form has three entries,
    // and its fujitsu_ counterpart has five because of the two delete options.
    ClientDocs d{
        .url = {.summary = "URL of the service that the client sends to."},
        .token = {.summary = "API token of the user.",
                  .description = "The client needs it for every request. Its text never appears in the output of "
                                 "``repr()``."},
        .proxy = {.summary = "URL of the proxy that the client goes through, or ``None`` for no proxy."},
        .compression = {.summary = "Whether the client compresses the body of the request.",
                        .description = "Compression costs CPU time and it makes the request smaller."},
        .objective_format = {.summary = "Format of the objective function in the request.",
                             .description = "See :class:`~vantrel.ObjectiveFormat`."},
        .write_request_data = {.summary = "Path of the file that receives a copy of the request, or ``None`` to "
                                          "write none.",
                               .description = "Use it to inspect what the client sends."},
        .write_response_data = {.summary = "Path of the file that receives a copy of the response, or ``None`` to "
                                           "write none."},
        .parameters = {.summary = "Parameters that the client sends with every request."},
        .acceptable_degrees = {.summary = "Degrees of the polynomial that the solver accepts.",
                               .description = ":func:`~vantrel.solve` reads it to decide the conversion of the "
                                              "model."},
        .version_fetched = {.summary = "Version of the service.",
                            .description = "Reading this property sends a request to the service."},
        .version_held = {.summary = "Version of the API that the client speaks.",
                         .description = "The client holds this text, so reading it sends no request."},
        .solve_objective =
            {.summary = "Send the objective function and the constraints to the solver.",
             .description = "This method takes the polynomial that the solver accepts, so it runs no conversion of "
                            "the model. Use :func:`~vantrel.solve` to solve a model that needs a conversion. It "
                            "returns the raw response of the solver.",
             .params = {"self", kObjective, kDryRun}},
        .solve_objective_dry_run = {.params = {"self", kObjective, kDryRun}},
        .solve_constraint = {.params = {"self", kConstraint, kDryRun}},
        .solve_objective_constraint = {.params = {"self", kObjective, kConstraint, kDryRun}},
        .fujitsu_solve_objective = {.params = {"self", kObjective, kDryRun, kRetryAfterDelete, kDeleteAfterSolve}},
        .fujitsu_solve_objective_dry_run = {.params = {"self", kObjective, kDryRun, kRetryAfterDelete,
                                                       kDeleteAfterSolve}},
        .fujitsu_solve_constraint = {.params = {"self", kConstraint, kDryRun, kRetryAfterDelete,
                                                kDeleteAfterSolve}},
        .fujitsu_solve_objective_constraint = {.params = {"self", kObjective, kConstraint, kDryRun,
                                                          kRetryAfterDelete, kDeleteAfterSolve}},
    };
    // The Fujitsu clients' solve reads like every other client's.
    d.fujitsu_solve_objective.summary = d.solve_objective.summary;
    // Only the objective form gets a summary and description. The other forms carry just their
    // argument texts, so an edit to solve_objective above reaches both families of clients.
    d.fujitsu_solve_objective.description = d.solve_objective.description;
    return d;
}

}  // namespace

// May be filled at load time, in no fixed order relative to other files. The setting tables
// elsewhere only take addresses of its fields, so they are unaffected, but a static initialiser in
// another file must not read the texts. Registration code can, since it runs after loading.
const ClientDocs client_docs = MakeClientDocs();

// The trailing underscore in auto_ is needed because auto is a C++ keyword.
const ObjectiveFormatDocs objective_format_docs{
    .type = "Format of the objective function that a client sends to a solver.",
    .auto_ = "Send the smaller of the two formats. This is the default.",
    .dense = "Send a dense matrix. The client warns you and sends a sparse format when it cannot send a dense one.",
    .sparse = "Send a list of the terms.",
};

}  // namespace vantrel::detail
