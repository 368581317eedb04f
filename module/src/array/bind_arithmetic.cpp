// PolyArray's arithmetic operators: +, -, * and / with their reflected and
// in-place forms. Each of +, - and * has its rows in a fixed order (number
// or polynomial, list or ndarray, PolyArray); division takes numbers only.
#include "array/bind_family.hpp"
#include "array/polyarray_docs.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

template <typename Op>
void BindArithmetic(PolyArrayClass &cls, const char *stem) {
    const PolyArrayDocs &d = polyarray_docs;
    BindFamily<Op, Op, ScalarOperand, ListOrNdArray>(
        cls, {stem, "vantrel.Poly | float | int", "list | ndarray", d.arithmetic, d.inplace_arithmetic});
}

// a / x and a /= x: the divisor is always numbers (a constant Poly, or a
// one-element array of a constant, through its float conversion). The
// in-place form hands back a new object over the same elements.
void BindDivision(PolyArrayClass &cls) {
    using Division = OperatorForms<libzel::DivideByNumber, PolyArray>;
    BindForward<libzel::DivideByNumber, ArrayNumberOperand>(
        cls, "__truediv__", doc(polyarray_docs.arithmetic),
        nb::sig("def __truediv__(self, arg: float | int, /) -> vantrel.PolyArray[_Dim]"));
    BindForward<libzel::DivideByNumber, NumberListOrNdArray>(
        cls, "__truediv__", nb::sig("def __truediv__(self, arg: list | ndarray, /) -> vantrel.PolyArray[Dim]"));
    cls.def(
        "__itruediv__",
        [](PolyArray &self, const Divisor &x) {
            Division::InPlace(self, x);
            return PolyArray(self);
        },
        nb::is_operator(),
        nb::sig("def __itruediv__(self, arg: float | int | list | ndarray, /) -> vantrel.PolyArray[_Dim]"));
}

}  // namespace

void BindPolyArrayArithmetic(PolyArrayClass &cls) {
    BindArithmetic<libzel::Plus>(cls, "add");
    BindArithmetic<libzel::Minus>(cls, "sub");
    BindArithmetic<libzel::Times>(cls, "mul");
    BindDivision(cls);
}

}  // namespace vantrel::detail
