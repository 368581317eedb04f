/*
 * Holds the class docstrings of the Fujitsu clients and the tables that give each setting its help
 * text. A row takes the address of a shared text in client_docs, or nullptr where the setting has
 * none, so a change to a shared text shows up here without an edit.
 */
#include "client/fujitsu/fujitsu_da_docs.hpp"

namespace vantrel::detail {

// Designated initialisers must keep the order in which the struct declares its members.
const FujitsuDAClientDocs fujitsu_da_client_docs{
    .da4_type = "Client for the Fujitsu Digital Annealer DA4 solver. It takes a job asynchronously, so the client "
                "polls the service until the job ends.",
    .da3c_type = "Client for the Fujitsu Digital Annealer DA3c solver. It has the same interface as "
                 ":class:`~vantrel.FujitsuDA4Client` and it reaches another endpoint.",
    .result_type = "Raw response that the solver returned.",
    .parameters_type = "Parameters that the client sends with every request.",
};

// The row count is part of the type: a new setting needs its row here and the new count in the
// header as well.
const std::array<SettingHelp, 10> fujitsu_da_setting_help{{
    {"url", &client_docs.url},
    {"token", &client_docs.token},
    {"type_id", nullptr},
    {"proxy", &client_docs.proxy},
    {"write_request_data", &client_docs.write_request_data},
    {"write_response_data", &client_docs.write_response_data},
    {"set_penalty_binary_polynomial", nullptr},
    {"set_one_way_one_hot_groups", nullptr},
    {"set_two_way_one_hot_groups", nullptr},
    {"set_inequalities", nullptr},
}};

// With fewer rows than the count, the array would still compile and end in empty entries.
const std::array<SettingHelp, 14> fujitsu_da_parameter_help{{
    {"time_limit_sec", nullptr},
    {"target_energy", nullptr},
    {"num_run", nullptr},
    {"num_group", nullptr},
    {"num_output_solution", nullptr},
    {"gs_level", nullptr},
    {"gs_cutoff", nullptr},
    {"one_hot_level", nullptr},
    {"one_hot_cutoff", nullptr},
    {"internal_penalty", nullptr},
    {"penalty_auto_mode", nullptr},
    {"penalty_coef", nullptr},
    {"penalty_inc_rate", nullptr},
    {"max_penalty_coef", nullptr},
}};

}  // namespace vantrel::detail
