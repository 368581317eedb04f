#include <Python.h>

#include <variant>

#include "registration.hpp"
#include "result/result_bindings.hpp"
#include "result/result_variant.hpp"
#include "solve/solve_entry.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

// What a custom client's solve returned stays in the Result as its
// client_result; when that object refers back to the Result (a reply that
// keeps its result), the two form a cycle through C++ that the collector
// sees only through these slots. An object whose holder a split Result
// shares is left out: a reference may be reported once only, and the split
// still uses it.
template <typename F>
void ForEachOwnedClientResult(libzel::ResultVariant &result, F &&f) {
    auto *custom = std::get_if<libzel::Result<libzel::CustomClientWrapper>>(&result);
    if (!custom) return;
    for (const auto &entry : custom->client_results())
        if (entry && entry.use_count() == 1 && entry->result.is_valid()) f(entry->result);
}

int TraverseResult(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    int status = 0;
    ForEachOwnedClientResult(*nb::inst_ptr<libzel::ResultVariant>(self), [&](nb::object &object) {
        if (status == 0) status = visit(object.ptr(), arg);
    });
    return status;
}

int ClearResult(PyObject *self) {
    if (nb::inst_ready(self))
        ForEachOwnedClientResult(*nb::inst_ptr<libzel::ResultVariant>(self),
                                 [](nb::object &object) { object = nb::none(); });
    return 0;
}

PyType_Slot kResultSlots[] = {{Py_tp_traverse, reinterpret_cast<void *>(&TraverseResult)},
                              {Py_tp_clear, reinterpret_cast<void *>(&ClearResult)},
                              {0, nullptr}};

}  // namespace

void register_result(nb::module_ &m) {
    detail::RegisterValues(m);
    nb::class_<libzel::ResultVariant> result(m, "Result", nb::is_generic(),
                                             nb::sig("class Result(typing.Generic[_BaseClient_co])"),
                                             nb::type_slots(kResultSlots),
                                             "Container of optimization solutions and conversion/runtime metadata.");
    detail::BindSolution(result);
    detail::BindSolutionLists(result);
    detail::BindModelConversion(result);
    detail::BindGraphConversion(result);
    detail::BindResult(result);
    detail::BindSolveFunctions(m);
}

}  // namespace vantrel
