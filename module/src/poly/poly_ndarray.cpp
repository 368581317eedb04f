// Poly's operators with NumPy arrays: sums, differences, products and
// quotients with numbers of any element type, and the logical operators
// with Boolean masks. Each gives a PolyArray of the array's shape.
#include <string>

#include "libzel/format.hpp"
#include "operators/operator_binder.hpp"
#include "poly/poly_bindings.hpp"

namespace vantrel::detail {

namespace {

// The sums and differences show their result as an array of unknown rank.
std::string ArraySumSignature(const char *name) {
    return libzel::Format("def {}(self, arg: ndarray, /) -> vantrel.PolyArray[Dim]", name);
}

}  // namespace

void BindPolyNdArrayOperators(PolyClass &cls) {
    namespace nb = nanobind;
    BindForward<libzel::Plus, AnyNdArray>(cls, "__add__", nb::sig(ArraySumSignature("__add__").c_str()));
    BindReflected<libzel::Plus, AnyNdArray>(cls, "__radd__", nb::sig(ArraySumSignature("__radd__").c_str()));
    BindForward<libzel::Minus, AnyNdArray>(cls, "__sub__", nb::sig(ArraySumSignature("__sub__").c_str()));
    BindReflected<libzel::Minus, AnyNdArray>(cls, "__rsub__", nb::sig(ArraySumSignature("__rsub__").c_str()));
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
