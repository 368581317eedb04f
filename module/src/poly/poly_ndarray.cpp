// Poly's operators with NumPy arrays: sums, differences, products and
// quotients with numbers of any element type, and the logical operators
// with Boolean masks. Each gives a PolyArray of the array's shape.
#include "operators/operator_binder.hpp"
#include "poly/poly_bindings.hpp"

namespace vantrel::detail {

void BindPolyNdArrayOperators(PolyClass &cls) {
    BindForward<libzel::Plus, AnyNdArray>(cls, "__add__");
    BindReflected<libzel::Plus, AnyNdArray>(cls, "__radd__");
    BindForward<libzel::Minus, AnyNdArray>(cls, "__sub__");
    BindReflected<libzel::Minus, AnyNdArray>(cls, "__rsub__");
    BindForward<libzel::Times, AnyNdArray>(cls, "__mul__");
    BindReflected<libzel::Times, AnyNdArray>(cls, "__rmul__");
    BindForward<libzel::DivideByNumber, AnyNdArray>(cls, "__truediv__");

    BindForward<libzel::And, BoolNdArray>(cls, "__and__");
    BindReflected<libzel::And, BoolNdArray>(cls, "__rand__");
    BindForward<libzel::Or, BoolNdArray>(cls, "__or__");
    BindReflected<libzel::Or, BoolNdArray>(cls, "__ror__");
    BindForward<libzel::Xor, BoolNdArray>(cls, "__xor__");
    BindReflected<libzel::Xor, BoolNdArray>(cls, "__rxor__");
}

}  // namespace vantrel::detail
