// PolyArray's element-wise operators. Each arithmetic operator has its rows
// in a fixed order (number or polynomial, list or ndarray, PolyArray).
#include "array/polyarray_bindings.hpp"
#include "array/polyarray_docs.hpp"
#include "operators/operator_binder.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Format;

// __{stem}__, __r{stem}__ and __i{stem}__ of an arithmetic family.
template <typename Op>
void BindArithmetic(PolyArrayClass &cls, const char *stem) {
    // For the stem "add" these are __add__, __radd__ and __iadd__.
    const std::string forward = Format("__{}__", stem);
    const std::string reflected = Format("__r{}__", stem);
    const std::string inplace = Format("__i{}__", stem);
    // Builds the Python signature text: "__add__" with the list operand and "Dim" gives "def
    // __add__(self, arg: list | ndarray, /) -> vantrel.PolyArray[Dim]". "_Dim" marks a result
    // typed with the array's own dimension parameter.
    auto sig = [](const std::string &name, const char *operand, const char *result) {
        return Format("def {}(self, arg: {}, /) -> vantrel.PolyArray[{}]", name, operand, result);
    };
    constexpr const char *scalar = "vantrel.Poly | float | int";
    constexpr const char *list = "list | ndarray";

    // The order of these calls matters: nanobind tries overloads in the order they were
    // registered. The temporary string behind c_str() lives until the end of the full expression,
    // so it outlasts the registration.
    BindForward<Op, ScalarOperand>(cls, forward, doc(polyarray_docs.arithmetic),
                                           nb::sig(sig(forward, scalar, "_Dim").c_str()));
    BindForward<Op, ListOrNdArray>(cls, forward, nb::sig(sig(forward, list, "Dim").c_str()));
    BindForward<Op, PolyArray>(
        cls, forward, nb::arg("arg"),
        nb::sig(Format("def {}(self, arg: vantrel.PolyArray[Dim]) -> vantrel.PolyArray[Dim]", forward).c_str()));

    // There is no PolyArray row among the reflected forms, since with two PolyArrays the left
    // operand's forward method already takes the pair.
    BindReflected<Op, ScalarOperand>(cls, reflected, doc(polyarray_docs.arithmetic),
                                             nb::sig(sig(reflected, scalar, "_Dim").c_str()));
    BindReflected<Op, ListOrNdArray>(cls, reflected, nb::sig(sig(reflected, list, "Dim").c_str()));

    BindInPlace<Op, ScalarOperand>(cls, inplace, doc(polyarray_docs.inplace_arithmetic),
                                           nb::sig(sig(inplace, scalar, "_Dim").c_str()));
    BindInPlace<Op, ListOrNdArray>(cls, inplace, nb::sig(sig(inplace, list, "_Dim").c_str()));
    // The two operands have separate dimension parameters, and the result keeps that of self: an
    // in-place operation does not change the type of its left side.
    BindInPlace<Op, PolyArray>(
        cls, inplace, nb::arg("arg"),
        nb::sig(Format("def {}(self: vantrel.PolyArray[Dim], arg: vantrel.PolyArray[__Dim]) -> "
                       "vantrel.PolyArray[Dim]",
                       inplace)
                    .c_str()));
}

}  // namespace

void BindPolyArrayElementwise(PolyArrayClass &cls) { BindArithmetic<libzel::Plus>(cls, "add"); }

}  // namespace vantrel::detail
