// The Fujitsu clients as a client kind of the solve road: FujitsuDA3cClient
// is a FujitsuDA4Client whose paths name another API version.
#pragma once

#include "libzel/client/fujitsu/fujitsu_da_solve_steps.hpp"
#include "solve/client_kind.hpp"

namespace vantrel::detail {

template <>
struct ClientKind<libzel::FujitsuDA4Client> : BoundClientKind<libzel::FujitsuDA4Client> {
    static constexpr const char *python_name = "FujitsuDA4Client";
    static constexpr const char *result_name = "FujitsuDA4Client.Result";
};

}  // namespace vantrel::detail
