// Poly's operators with NumPy arrays: products and quotients with numbers of
// any element type, and the logical operators with Boolean masks. Each gives
// a PolyArray of the array's shape.
#include <variant>

#include "poly_bindings.hpp"
#include "vantrel/array/numarray_kernels.hpp"
#include "vantrel/array/operands.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::BoolArrayKernels;
using libzel::NumArrayKernels;
using libzel::Poly;

NumArray<Bool8> MaskOf(const BoolNdArray &mask) {
    return std::get<NumArray<Bool8>>(libzel::detail::ConvertNdArray(NdArrayOperand(mask.array)));
}

}  // namespace

void BindPolyNdArrayOperators(PolyClass &cls) {
    cls.def(
        "__mul__",
        [](const Poly &p, const AnyNdArray &x) {
            return std::visit([&]<typename T>(const NumArray<T> &n) { return NumArrayKernels<T>::Multiply(p, n); },
                              libzel::detail::ConvertNdArray(x.array));
        },
        nb::is_operator());
    cls.def(
        "__rmul__",
        [](const Poly &p, const AnyNdArray &x) {
            return std::visit([&]<typename T>(const NumArray<T> &n) { return NumArrayKernels<T>::Multiply(n, p); },
                              libzel::detail::ConvertNdArray(x.array));
        },
        nb::is_operator());
    cls.def(
        "__truediv__",
        [](const Poly &p, const AnyNdArray &x) {
            return std::visit([&]<typename T>(const NumArray<T> &n) { return NumArrayKernels<T>::Divide(p, n); },
                              libzel::detail::ConvertNdArray(x.array));
        },
        nb::is_operator());

    cls.def("__and__", [](const Poly &p, const BoolNdArray &m) { return BoolArrayKernels::And(p, MaskOf(m)); },
            nb::is_operator());
    cls.def("__rand__", [](const Poly &p, const BoolNdArray &m) { return BoolArrayKernels::And(MaskOf(m), p); },
            nb::is_operator());
    cls.def("__or__", [](const Poly &p, const BoolNdArray &m) { return BoolArrayKernels::Or(p, MaskOf(m)); },
            nb::is_operator());
    cls.def("__ror__", [](const Poly &p, const BoolNdArray &m) { return BoolArrayKernels::Or(MaskOf(m), p); },
            nb::is_operator());
    cls.def("__xor__", [](const Poly &p, const BoolNdArray &m) { return BoolArrayKernels::Xor(p, MaskOf(m)); },
            nb::is_operator());
    cls.def("__rxor__", [](const Poly &p, const BoolNdArray &m) { return BoolArrayKernels::Xor(MaskOf(m), p); },
            nb::is_operator());
}

}  // namespace vantrel::detail
