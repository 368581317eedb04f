// Help texts of HitachiClient; the settings, parameters, version, degrees
// and solve use the shared client texts.
#pragma once

#include <array>

#include "client/client_docs.hpp"

namespace vantrel::detail {

struct HitachiClientDocs {
    const char *client_type, *parameters_type, *result_type;
};

extern const HitachiClientDocs hitachi_client_docs;

extern const std::array<SettingHelp, 5> hitachi_setting_help;

}  // namespace vantrel::detail
