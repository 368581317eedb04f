// Help texts of GurobiClient and its nested classes; the shared client texts
// where they fit.
#pragma once

#include <array>

#include "client/client_docs.hpp"
#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct GurobiClientDocs {
    const char *client_type, *parameters_type, *result_type;
    docstring solve_objective;
};

// Made at first use: it copies shared texts of another unit.
const GurobiClientDocs &GurobiDocs();

// The help of every row of the client's settings table.
extern const std::array<SettingHelp, 3> gurobi_setting_help;

}  // namespace vantrel::detail
