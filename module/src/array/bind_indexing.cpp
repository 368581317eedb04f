// __getitem__ and __setitem__: an element is handed out in place (no copy),
// anything else as a view that shares the array's elements.
#include <nanobind/stl/variant.h>

#include <utility>

#include "array/index.hpp"
#include "array/item_assign.hpp"
#include "array/polyarray_bindings.hpp"
#include "array/polyarray_docs.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

// ParseIndex sorts the argument into a variant. Alternative 2 is the ViewIndex; the others name a
// single element, which ElementAt finds.
nb::object GetItem(PolyArray &self, const IndexArgument &index) {
    ParsedIndex parsed = ParseIndex(self, index);
    // The reference policy wraps the element where it lies in the array, so changing the returned
    // polynomial changes the array too. Python does not own it, which is why the binding needs
    // keep_alive.
    if (parsed.index() != 2) return nb::cast(&ElementAt(self, parsed), nb::rv_policy::reference);
    return nb::cast(libzel::CreateView(self, std::get<libzel::ViewIndex>(parsed)), nb::rv_policy::move);
}

}  // namespace

void BindPolyArrayIndexing(PolyArrayClass &cls) {
    const PolyArrayDocs &d = polyarray_docs;
    // None is let through as an index and left to ParseIndex. keep_alive<0, 1> keeps the array
    // alive as long as the returned element or view.
    cls.def("__getitem__", &GetItem, nb::arg().none(), nb::keep_alive<0, 1>(),
            nb::sig("def __getitem__(self: vantrel.PolyArray[Dim], arg: tuple | slice | types.EllipsisType | int, /) "
                    "-> vantrel.PolyArray[Dim]"),
            doc(d.getitem));
    // Here None is accepted for the index only; the second, plain nb::arg() makes nanobind refuse
    // None as the value.
    cls.def("__setitem__", &SetItem, nb::arg().none(), nb::arg(),
            nb::sig("def __setitem__(self, arg: tuple | slice | types.EllipsisType | int, "
                    "value: vantrel.Poly | float | int | list | ndarray | vantrel.PolyArray, /) -> None"),
            doc(d.setitem));
}

}  // namespace vantrel::detail
