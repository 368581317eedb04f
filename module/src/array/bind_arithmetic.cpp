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

}  // namespace

void BindPolyArrayArithmetic(PolyArrayClass &cls) {
    BindArithmetic<libzel::Plus>(cls, "add");
    BindArithmetic<libzel::Minus>(cls, "sub");
    BindArithmetic<libzel::Times>(cls, "mul");
}

}  // namespace vantrel::detail
