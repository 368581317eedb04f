// The legacy client as a client kind of the solve road.
#pragma once

#include "libzel/client/brellwin/brellwin_solve_steps.hpp"
#include "solve/client_kind.hpp"

namespace vantrel::detail {

template <>
struct ClientKind<libzel::BrellwinClient> : BoundClientKind<libzel::BrellwinClient> {
    static constexpr const char *python_name = "BrellwinClient";
    static constexpr const char *result_name = "BrellwinClient.Result";
};

}  // namespace vantrel::detail
