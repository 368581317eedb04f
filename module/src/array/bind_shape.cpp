// size, ndim, shape and the flattening accessors flat and ravel.
#include <nanobind/stl/variant.h>

#include <Python.h>

#include "array/polyarray_bindings.hpp"
#include "array/polyarray_docs.hpp"
#include "array/shape_argument.hpp"
#include "libzel/array/reshape.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

// Builds the tuple through the C API at its final length: shape {2, 3} gives (2, 3), and a 0-d
// array gives ().
nb::tuple Shape(const PolyArray &self) {
    PyObject *tuple = PyTuple_New(static_cast<Py_ssize_t>(self.dimension()));
    if (!tuple) throw nb::value_error("failed to create tuple object");
    // Ownership is taken before the tuple is filled, so a failure in the loop frees the tuple
    // along with the extents already stored.
    nb::tuple result = nb::steal<nb::tuple>(tuple);
    for (std::size_t k = 0; k < self.dimension(); ++k) {
        PyObject *extent = PyLong_FromUnsignedLongLong(self.shape()[k]);
        if (!extent) throw nb::python_error();
        // PyTuple_SET_ITEM takes over the reference to extent, so it must not be released here. It
        // may only be used on a new tuple that no other code has seen yet.
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(k), extent);
    }
    return result;
}

// The elements keep their buffer and owner: views taken earlier stay valid.
void SetShape(PolyArray &self, const ShapeArgument &shape) {
    // The shape is completed before self is assigned, so a refused shape leaves the array as it
    // was.
    std::vector<int> entries = CompleteShape(self, shape);
    // The flag is false here while Reshape passes true: assigning a shape must not replace the
    // elements by a copy, which earlier views would no longer share.
    self = libzel::ReshapeView(self, entries, false);
}

// A view when one stride reaches every element in row-major order,
// otherwise a copy.
PolyArray Flatten1D(const PolyArray &self) {
    // The span below points at this local, so it is valid only during the call. Shape (2, 3) gives
    // n = 6 and so the new shape (6).
    const std::size_t n = self.size();
    return libzel::ReshapeView(self, std::span<const std::size_t>(&n, 1));
}

}  // namespace

void BindPolyArrayShape(PolyArrayClass &cls) {
    const PolyArrayDocs &d = polyarray_docs;
    cls.def_prop_ro("size", [](const PolyArray &self) { return static_cast<unsigned long long>(self.size()); },
                    doc(d.size));
    cls.def_prop_ro("ndim", [](const PolyArray &self) { return self.dimension(); }, doc(d.ndim));
    // The result may share the array's elements, so it keeps the array alive. ravel below binds
    // the same function under the same rule.
    cls.def_prop_ro("flat", &Flatten1D, nb::keep_alive<0, 1>(),
                    nb::sig("def flat(self) -> vantrel.PolyArray[Dim1]"), doc(d.flat));
    cls.def_prop_rw("shape", &Shape, &SetShape, nb::for_getter(nb::sig("def shape(self) -> tuple[int, ...]")),
                    nb::for_setter(nb::sig("def shape(self, arg: int | tuple[int, ...], /) -> None")), doc(d.shape));
}

// Used for copy, __copy__ and unary plus. The flag false keeps the shape; flatten calls the same
// library function with true.
PolyArray CopyArray(const PolyArray &self) { return libzel::CopyPolyArray(self, false); }

void BindPolyArrayCopies(PolyArrayClass &cls) {
    const PolyArrayDocs &d = polyarray_docs;
    cls.def("copy", &CopyArray,
            nb::sig("def copy(self) -> vantrel.PolyArray[_Dim]"), doc(d.copy));
    cls.def("ravel", &Flatten1D, nb::keep_alive<0, 1>(), nb::sig("def ravel(self) -> vantrel.PolyArray[Dim1]"),
            doc(d.ravel));
}

}  // namespace vantrel::detail
