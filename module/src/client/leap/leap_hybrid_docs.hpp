// Help texts of the Leap hybrid clients' nested Parameters; the settings and
// solve methods use the shared client texts.
#pragma once

#include <array>

#include "client/client_docs.hpp"
#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct LeapHybridDocs {
    const char *parameters_type;
    docstring time_limit_setter;
};

extern const LeapHybridDocs leap_hybrid_docs;

// The rows of the parameter table: `label` has no text, `time_limit` one on its setter.
extern const std::array<SettingHelp, 2> leap_hybrid_parameter_help;

}  // namespace vantrel::detail
