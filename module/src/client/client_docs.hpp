// Help texts that most client classes share; each client registration copies
// the ones it binds.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct ClientDocs {
    docstring url, token, proxy, compression, objective_format, write_request_data, write_response_data, parameters,
        acceptable_degrees, version_fetched, version_held;
    // solve: the forms by the parameters they describe.
    docstring solve_objective, solve_objective_dry_run, solve_constraint, solve_objective_constraint;
    docstring fujitsu_solve_objective, fujitsu_solve_objective_dry_run, fujitsu_solve_constraint,
        fujitsu_solve_objective_constraint;
};

extern const ClientDocs client_docs;

struct ObjectiveFormatDocs {
    const char *type, *auto_, *dense, *sparse;
};

extern const ObjectiveFormatDocs objective_format_docs;

}  // namespace vantrel::detail
