// PolyArray's text forms and its conversions into lists and NumPy arrays.
#include <Python.h>
#include <fmt/format.h>

#include <utility>

#include "array/array_output.hpp"
#include "array/polyarray_bindings.hpp"
#include "array/polyarray_docs.hpp"
#include "libzel/array/printer.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

// The pattern is a fmt::format_string, so a literal that does not fit its arguments fails to
// compile. The text is built in a memory buffer first and turned into one Python string at the
// end.
template <typename... Args>
nb::str ToText(fmt::format_string<Args...> pattern, Args &&...args) {
    fmt::memory_buffer text;
    fmt::format_to(fmt::appender(text), pattern, std::forward<Args>(args)...);
    // The size is passed along because the buffer has no terminating zero. steal takes over the
    // new reference, so it is not counted twice.
    return nb::steal<nb::str>(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

}  // namespace

void BindPolyArrayPrinting(PolyArrayClass &cls) {
    const PolyArrayDocs &d = polyarray_docs;
    cls.def("__str__", [](const PolyArray &self) { return ToText("{}", self); });
    cls.def("__repr__", [](const PolyArray &self) { return ToText("{:r}", self); });
    // IPython looks for a method of this name to show an object as LaTeX. The doubled backslash
    // puts one backslash into the text.
    cls.def("_repr_latex_", [](const PolyArray &self) { return ToText("$\\displaystyle {:l}$", self); },
            doc(d.repr_latex));
}

void BindPolyArrayOutput(PolyArrayClass &cls) {
    const PolyArrayDocs &d = polyarray_docs;
    cls.def("to_list", &ToList, nb::sig("def to_list(self) -> list"), doc(d.to_list));
    cls.def("tolist", &ToList, nb::sig("def tolist(self) -> list"), doc(d.tolist));
    // Both names run the same function, so an element with a variable raises the same RuntimeError
    // under each.
    cls.def("to_numpy", &ToNumpy, doc(d.to_numpy));
    cls.def("tonumpy", &ToNumpy, doc(d.tonumpy));
}

}  // namespace vantrel::detail
