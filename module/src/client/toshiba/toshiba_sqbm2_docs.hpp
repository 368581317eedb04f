// Help texts of ToshibaSQBM2Client and its nested classes; the settings and
// solve methods use the shared client texts.
#pragma once

#include <array>

#include "client/client_docs.hpp"
#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct ToshibaSQBM2ClientDocs {
    const char *client_type, *parameters_type, *result_type;
    // Rows without a help text of their own (the solver and the parameters).
    docstring none;
};

extern const ToshibaSQBM2ClientDocs toshiba_sqbm2_client_docs;

extern const std::array<SettingHelp, 8> toshiba_sqbm2_setting_help;

}  // namespace vantrel::detail
