// Help texts of VantrelAEClient and its nested classes. The engine client
// keeps texts of its own: the shared client texts name "the solver" where
// these name the engine.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct VantrelAEClientDocs {
    const char *client_type, *parameters_type, *result_type, *solution_type, *status_type, *solver_type;
    // Parameters
    docstring time_limit_ms, num_gpus, penalty_weight_calibration, duplicate_solutions;
    // Result.Solution
    docstring time_stamp_ms, objective, values, status;
    // Result
    docstring solutions, execution_time_ms, queue_time_ms, submitted_at, started_at, result_num_gpus, num_samplings,
        num_flips, warnings, result_version;
    // The client
    docstring url, token, proxy, compression, objective_format, solver, write_request_data, write_response_data,
        async_threshold_ms, parameters, version, acceptable_degrees;
    // solve: A (objective), B (objective, dry run), C (constraint), D (objective and constraint)
    docstring solve_objective, solve_objective_dry_run, solve_constraint, solve_objective_constraint;
};

extern const VantrelAEClientDocs vantrel_ae_client_docs;

}  // namespace vantrel::detail
