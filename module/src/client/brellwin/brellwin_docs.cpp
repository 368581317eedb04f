/*
 * Supplies three class texts and the setting tables of the older client, whose rows borrow shared
 * texts by address or hold null.
 */
#include "client/brellwin/brellwin_docs.hpp"

namespace vantrel::detail {

const BrellwinClientDocs brellwin_client_docs{
    .client_type = "Client for Brellwin Vantrel Annealing Engine (Vantrel AE) v0, a QUBO solver that runs simulated "
                   "annealing on GPUs. This engine is deprecated. Use :class:`~vantrel.VantrelAEClient` for Vantrel "
                   "AE v1.",
    .parameters_type = "Parameters that the client sends with every request.",
    .result_type = "Raw response that the solver returned.",
};

// Seven of the eight rows use shared texts, so an edit in client_docs.cpp also changes the help of
// this client.
const std::array<SettingHelp, 8> brellwin_setting_help{{
    {"url", &client_docs.url},
    {"token", &client_docs.token},
    {"proxy", &client_docs.proxy},
    {"compression", &client_docs.compression},
    {"objective_format", &client_docs.objective_format},
    {"write_request_data", &client_docs.write_request_data},
    {"write_response_data", &client_docs.write_response_data},
    {"async_threshold", nullptr},
}};

const std::array<SettingHelp, 3> brellwin_parameter_help{{
    {"timeout", nullptr},
    {"num_gpus", nullptr},
    {"penalty_calibration", nullptr},
}};

// These rows are bound to Outputs, the class nested in Parameters. The size is repeated in the
// header.
const std::array<SettingHelp, 6> brellwin_output_help{{
    {"spins", nullptr},
    {"energies", nullptr},
    {"sort", nullptr},
    {"duplicate", nullptr},
    {"feasibilities", nullptr},
    {"num_outputs", nullptr},
}};

}  // namespace vantrel::detail
