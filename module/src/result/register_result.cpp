#include "registration.hpp"
#include "result/result_bindings.hpp"
#include "result/result_variant.hpp"
#include "solve/solve_entry.hpp"

namespace nb = nanobind;

namespace vantrel {

void register_result(nb::module_ &m) {
    detail::RegisterValues(m);
    nb::class_<libzel::ResultVariant> result(m, "Result", nb::is_generic(),
                                             nb::sig("class Result(typing.Generic[_BaseClient_co])"),
                                             "Container of optimization solutions and conversion/runtime metadata.");
    detail::BindSolution(result);
    detail::BindSolutionLists(result);
    detail::BindModelConversion(result);
    detail::BindGraphConversion(result);
    detail::BindResult(result);
    detail::BindSolveFunctions(m);
}

}  // namespace vantrel
