// Help texts of GurobiClient.
#include "client/gurobi/gurobi_docs.hpp"

namespace vantrel::detail {

// Takes the summary and params of the shared solve text and puts its own description between them,
// so a change to those two in client_docs shows here too. The static is built once, even if
// several threads make the first call together.
const GurobiClientDocs &GurobiDocs() {
    static const GurobiClientDocs docs{
    .client_type = "Client for the Gurobi Optimizer, a mathematical programming solver. The client loads the Gurobi "
                   "library of the machine, so it sends no request over the network and it needs a license.",
    .parameters_type = "Parameters that the client sends with every request.",
    .result_type = "Raw response that the solver returned.",
    .solve_objective = {.summary = client_docs.solve_objective.summary,
                        .description = "This method takes the polynomial that the solver accepts, so it runs no "
                                       "conversion of the model. Use :func:`~vantrel.solve` to solve a model that "
                                       "needs a conversion. It returns the raw response of the solver.",
                        .params = client_docs.solve_objective.params},
    };
    return docs;
}

// Only the addresses of shared texts are stored, not their contents, so this table does not depend
// on client_docs being initialized first.
const std::array<SettingHelp, 3> gurobi_setting_help{{
    {"library_path", nullptr},
    {"write_request_data", &client_docs.write_request_data},
    {"write_response_data", &client_docs.write_response_data},
}};

}  // namespace vantrel::detail
