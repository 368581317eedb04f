// PolyArray's text forms and its conversions into lists and NumPy arrays.
#include <Python.h>
#include <fmt/format.h>

#include <utility>

#include "array/array_output.hpp"
#include "array/polyarray_bindings.hpp"
#include "docstring/docstring.hpp"
#include "libzel/array/printer.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

const docstring polyarray_repr_latex_doc{.summary = "Return a LaTeX string for rich display in IPython."};
const docstring polyarray_to_list_doc{
    .summary = "Convert the polynomial array to nested Python lists.",
    .description = "For 0D arrays, return the scalar polynomial itself.",
    .returns = "Nested representation of elements, or the scalar polynomial itself for 0D arrays.",
};
const docstring polyarray_tolist_doc{
    .summary = "Alias of :meth:`~vantrel.PolyArray.to_list`.",
    .returns = "Nested representation of elements, or the scalar polynomial itself for 0D arrays.",
};
const docstring polyarray_to_numpy_doc{
    .summary = "Convert the polynomial array to a NumPy ``float64`` ndarray.",
    .returns = "Converted NumPy array.",
};
const docstring polyarray_tonumpy_doc{
    .summary = "Alias of :meth:`~vantrel.PolyArray.to_numpy`.",
    .returns = "Converted NumPy array.",
};

template <typename... Args>
nb::str ToText(fmt::format_string<Args...> pattern, Args &&...args) {
    fmt::memory_buffer text;
    fmt::format_to(fmt::appender(text), pattern, std::forward<Args>(args)...);
    return nb::steal<nb::str>(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

}  // namespace

void BindPolyArrayPrinting(PolyArrayClass &cls) {
    cls.def("__str__", [](const PolyArray &self) { return ToText("{}", self); });
    cls.def("__repr__", [](const PolyArray &self) { return ToText("{:r}", self); });
    cls.def("_repr_latex_", [](const PolyArray &self) { return ToText("$\\displaystyle {:l}$", self); },
            doc(polyarray_repr_latex_doc));
}

void BindPolyArrayOutput(PolyArrayClass &cls) {
    cls.def("to_list", &ToList, nb::sig("def to_list(self) -> vantrel.Poly | list"),
            doc(polyarray_to_list_doc));
    cls.def("tolist", &ToList, nb::sig("def tolist(self) -> vantrel.Poly | list"),
            doc(polyarray_tolist_doc));
    cls.def("to_numpy", &ToNumpy, doc(polyarray_to_numpy_doc));
    cls.def("tonumpy", &ToNumpy, doc(polyarray_tonumpy_doc));
}

}  // namespace vantrel::detail
