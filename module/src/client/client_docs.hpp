// Help texts that most client classes share; each client's help uses them by
// reference, so a shared text is written once.
#pragma once

#include <string_view>

#include "docstring/docstring.hpp"

namespace vantrel::detail {

// Parameter texts of the solve methods that most clients share.
inline constexpr const char *kSolveConstraintText = "The constraints that the solution must satisfy.";
inline constexpr const char *kSolveDryRunText =
    "When ``True``, ask the service to check the request, and return ``None``.";

struct ClientDocs {
    docstring url, token, proxy, compression, objective_format, write_request_data, write_response_data, parameters,
        acceptable_degrees, version_fetched, version_held;
    // solve: the forms by the parameters they describe.
    docstring solve_objective, solve_objective_dry_run, solve_constraint, solve_objective_constraint;
    docstring fujitsu_solve_objective, fujitsu_solve_objective_dry_run, fujitsu_solve_constraint,
        fujitsu_solve_objective_constraint;
};

extern const ClientDocs client_docs;

// The help record of one setting, by the name of its settings-table row;
// null for a setting without help text. With `setter_only` the text goes to
// the setter alone (it says what the setter accepts).
struct SettingHelp {
    std::string_view name;
    const docstring *help;
    bool setter_only = false;
};

struct ObjectiveFormatDocs {
    const char *type, *auto_, *dense, *sparse;
};

extern const ObjectiveFormatDocs objective_format_docs;

}  // namespace vantrel::detail
