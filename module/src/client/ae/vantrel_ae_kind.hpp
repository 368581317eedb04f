// The engine client as a client kind of the solve road.
#pragma once

#include "libzel/client/ae/vantrel_ae_solve_steps.hpp"
#include "solve/client_kind.hpp"

namespace vantrel::detail {

template <>
struct ClientKind<libzel::VantrelAEClient> : BoundClientKind<libzel::VantrelAEClient> {
    static constexpr const char *python_name = "VantrelAEClient";
    static constexpr const char *result_name = "VantrelAEClient.Result";
};

}  // namespace vantrel::detail
