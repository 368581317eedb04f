// PolyArray's matrix product a @ b, with a PolyArray or a NumPy array of any
// element type on the other side; the module function matmul's body.
#include "array/polyarray_bindings.hpp"
#include "array/polyarray_docs.hpp"
#include "array_functions/array_functions.hpp"

namespace nb = nanobind;

namespace vantrel::detail {

// An operand of neither kind returns NotImplemented, so Python tries the
// other operand's method. A NumPy array on the left reaches __rmatmul__
// because PolyArray's __array_priority__ is higher.
void BindPolyArrayMatrixProducts(PolyArrayClass &cls) {
    cls.def("__matmul__", &MatMulWithPolyLeft, nb::is_operator(), doc(polyarray_docs.matmul),
            nb::sig("def __matmul__(self, arg: vantrel.PolyArray | ndarray, /) -> Poly | PolyArray[Dim]"));
    cls.def(
        "__rmatmul__", [](const PolyArray &self, const ProductOperand &arg) { return MatMulWithPolyRight(arg, self); },
        nb::arg("arg"), nb::is_operator(), doc(polyarray_docs.matmul),
        nb::sig("def __rmatmul__(self, arg: NDArray | PolyArray) -> Poly | PolyArray[Dim]"));
}

}  // namespace vantrel::detail
