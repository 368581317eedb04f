// The Gurobi client as a client kind of the solve road.
#pragma once

#include "libzel/client/gurobi/gurobi_solve_steps.hpp"
#include "solve/client_kind.hpp"

namespace vantrel::detail {

template <>
struct ClientKind<libzel::GurobiClient> : BoundClientKind<libzel::GurobiClient> {
    // The solve road's copy shares the client's loaded library, as a direct
    // call's snapshot does: a loaded client loads nothing again, so it never
    // waits for another client's load.
    static libzel::GurobiClient From(nanobind::handle object) {
        return nanobind::cast<const libzel::GurobiClient &>(object).Snapshot();
    }
    static constexpr const char *python_name = "GurobiClient";
    static constexpr const char *result_name = "GurobiClient.Result";
};

}  // namespace vantrel::detail
