// The Hitachi client as a client kind of the solve road.
#pragma once

#include "libzel/client/hitachi/hitachi_solve_steps.hpp"
#include "solve/client_kind.hpp"

namespace vantrel::detail {

template <>
struct ClientKind<libzel::HitachiClient> : BoundClientKind<libzel::HitachiClient> {
    static constexpr const char *python_name = "HitachiClient";
    static constexpr const char *result_name = "HitachiClient.Result";
};

}  // namespace vantrel::detail
