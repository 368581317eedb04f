// The Gurobi client as a client kind of the solve road.
#pragma once

#include "libzel/client/gurobi/gurobi_solve_steps.hpp"
#include "solve/client_kind.hpp"

namespace vantrel::detail {

template <>
struct ClientKind<libzel::GurobiClient> : BoundClientKind<libzel::GurobiClient> {
    static constexpr const char *python_name = "GurobiClient";
    static constexpr const char *result_name = "GurobiClient.Result";
};

}  // namespace vantrel::detail
