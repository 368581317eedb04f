/*
 * Defines the help texts that the SQBM+ client binding shows in Python: its own texts for the
 * nested types, and a table that pairs each setting name with the address of a shared client text.
 */
#include "client/toshiba/toshiba_sqbm2_docs.hpp"

namespace vantrel::detail {

const ToshibaSQBM2ClientDocs toshiba_sqbm2_client_docs{
    .client_type = "Client for TOSHIBA SQBM+, a solver that runs the Simulated Bifurcation Machine algorithm.",
    .parameters_type = "Parameters that the client sends with every request.",
    .result_type = "Raw response that the solver returned.",
    .none = {},
};

// Only addresses are taken, so the table does not depend on client_docs being initialized first.
// The size is repeated in the header, and a row too few would leave a null entry at the end.
const std::array<SettingHelp, 8> toshiba_sqbm2_setting_help{{
    {"url", &client_docs.url},
    {"token", &client_docs.token},
    {"proxy", &client_docs.proxy},
    {"compression", &client_docs.compression},
    {"objective_format", &client_docs.objective_format},
    {"solver", &toshiba_sqbm2_client_docs.none},
    {"write_request_data", &client_docs.write_request_data},
    {"write_response_data", &client_docs.write_response_data},
}};

}  // namespace vantrel::detail
