// The SQBM+ client as a client kind of the solve road.
#pragma once

#include "libzel/client/toshiba/toshiba_sqbm2_solve_steps.hpp"
#include "solve/client_kind.hpp"

namespace vantrel::detail {

template <>
struct ClientKind<libzel::ToshibaSQBM2Client> : BoundClientKind<libzel::ToshibaSQBM2Client> {
    static constexpr const char *python_name = "ToshibaSQBM2Client";
    static constexpr const char *result_name = "ToshibaSQBM2Client.Result";
};

}  // namespace vantrel::detail
