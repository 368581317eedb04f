// Help texts of VantrelAEClient and its nested classes: the shared client
// texts where they fit, texts of its own where the engine is named or it says
// more (compression, acceptable degrees, solve).
#pragma once

#include <array>

#include "client/client_docs.hpp"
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
    // The client, beside the shared texts
    docstring compression, solver, async_threshold_ms, acceptable_degrees;
    // solve: A (objective), B (objective, dry run), C (constraint), D (objective and constraint)
    // (C uses the shared client text.)
    docstring solve_objective, solve_objective_dry_run, solve_objective_constraint;
};

extern const VantrelAEClientDocs vantrel_ae_client_docs;

// The help of every row of the client's and the Parameters' settings tables.
extern const std::array<SettingHelp, 9> vantrel_ae_setting_help;
extern const std::array<SettingHelp, 4> vantrel_ae_parameter_help;

}  // namespace vantrel::detail
