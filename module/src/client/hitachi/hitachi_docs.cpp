/*
 * Holds the help texts shown for the Hitachi client and the table that pairs each connection
 * setting with its shared text.
 */
#include "client/hitachi/hitachi_docs.hpp"

namespace vantrel::detail {

const HitachiClientDocs hitachi_client_docs{
    .client_type = "Client for Hitachi Annealing Cloud Web, a CMOS annealing machine whose variables sit on a King's "
                   "graph. Vantrel embeds the model into that graph before it sends the request.",
    .parameters_type = "Parameters that the client sends with every request.",
    .result_type = "Raw response that the solver returned.",
};

// Rows hold addresses into client_docs, not copies, so they stay valid whichever of the two
// objects is initialised first.
const std::array<SettingHelp, 5> hitachi_setting_help{{
    {"url", &client_docs.url},
    {"token", &client_docs.token},
    {"proxy", &client_docs.proxy},
    {"write_request_data", &client_docs.write_request_data},
    {"write_response_data", &client_docs.write_response_data},
}};

}  // namespace vantrel::detail
