// Help texts of the Fujitsu clients and their nested classes: the shared
// client texts where a setting has one; the route identifier, the request
// switches and the parameters have none.
#pragma once

#include <array>

#include "client/client_docs.hpp"

namespace vantrel::detail {

struct FujitsuDAClientDocs {
    const char *da4_type, *da3c_type, *result_type, *parameters_type;
};

extern const FujitsuDAClientDocs fujitsu_da_client_docs;

// The help of every row of the client's and the Parameters' settings tables.
extern const std::array<SettingHelp, 10> fujitsu_da_setting_help;
extern const std::array<SettingHelp, 14> fujitsu_da_parameter_help;

}  // namespace vantrel::detail
