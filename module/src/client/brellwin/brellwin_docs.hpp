// Help texts of BrellwinClient and its nested classes: the shared client
// texts throughout; only the class texts are its own.
#pragma once

#include <array>

#include "client/client_docs.hpp"
#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct BrellwinClientDocs {
    const char *client_type, *parameters_type, *result_type;
};

extern const BrellwinClientDocs brellwin_client_docs;

// The help of every row of the settings tables of the client, its Parameters
// and their Outputs; null where a setting has no help text.
extern const std::array<SettingHelp, 8> brellwin_setting_help;
extern const std::array<SettingHelp, 3> brellwin_parameter_help;
extern const std::array<SettingHelp, 6> brellwin_output_help;

}  // namespace vantrel::detail
