// PolyArray's element-wise operators. Each operator has its forms in a fixed
// order (number or polynomial, list or ndarray, PolyArray) and is bound as
// an operator, so an operand that no form takes gives NotImplemented.
#include <variant>

#include "vantrel/array/bindings.hpp"
#include "vantrel/array/numarray_kernels.hpp"
#include "vantrel/array/operands.hpp"
#include "vantrel/array/operator_docs.hpp"
#include "vantrel/array/polyarray_kernels.hpp"
#include "vantrel/array/sequence.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

using libzel::NumArrayKernels;
using libzel::Poly;
using libzel::PolyArrayKernels;

PolyArray ListToArray(const nb::list &list) { return nb_range_to_xtarray<Poly, nb::list>(list); }

PolyArray Add(const PolyArray &a, const ScalarOperand &x) {
    if (const auto *p = std::get_if<0>(&x)) return PolyArrayKernels::Add(a, **p);
    if (const auto *d = std::get_if<1>(&x)) return PolyArrayKernels::Add(a, *d);
    return PolyArrayKernels::Add(a, static_cast<double>(std::get<2>(x)));
}

PolyArray ReflectedAdd(const PolyArray &a, const ScalarOperand &x) {
    if (const auto *p = std::get_if<0>(&x)) return PolyArrayKernels::Add(**p, a);
    return Add(a, x);
}

PolyArray Add(const PolyArray &a, const ListOrNdArray &x) {
    if (const auto *list = std::get_if<nb::list>(&x)) return PolyArrayKernels::Add(a, ListToArray(*list));
    return std::visit([&]<typename T>(const NumArray<T> &n) { return NumArrayKernels<T>::Add(a, n); },
                      libzel::detail::ConvertNdArray(std::get<NdArrayOperand>(x)));
}

PolyArray ReflectedAdd(const PolyArray &a, const ListOrNdArray &x) {
    if (const auto *list = std::get_if<nb::list>(&x)) return PolyArrayKernels::Add(ListToArray(*list), a);
    return std::visit([&]<typename T>(const NumArray<T> &n) { return NumArrayKernels<T>::Add(n, a); },
                      libzel::detail::ConvertNdArray(std::get<NdArrayOperand>(x)));
}

PolyArray &AddInPlace(PolyArray &a, const ScalarOperand &x) {
    if (const auto *p = std::get_if<0>(&x)) {
        PolyArrayKernels::AddInPlace(a, **p);
    } else if (const auto *d = std::get_if<1>(&x)) {
        PolyArrayKernels::AddInPlace(a, *d);
    } else {
        PolyArrayKernels::AddInPlace(a, static_cast<double>(std::get<2>(x)));
    }
    return a;
}

PolyArray &AddInPlace(PolyArray &a, const ListOrNdArray &x) {
    if (const auto *list = std::get_if<nb::list>(&x)) {
        PolyArrayKernels::AddInPlace(a, ListToArray(*list));
    } else {
        std::visit([&]<typename T>(const NumArray<T> &n) { NumArrayKernels<T>::AddInPlace(a, n); },
                   libzel::detail::ConvertNdArray(std::get<NdArrayOperand>(x)));
    }
    return a;
}

PolyArray &AddInPlace(PolyArray &a, const PolyArray &b) {
    PolyArrayKernels::AddInPlace(a, b);
    return a;
}

}  // namespace

void bind_polyarray_elementwise(nb::module_ &, PolyArrayClass &cls) {
    using ScalarForm = PolyArray (*)(const PolyArray &, const ScalarOperand &);
    using ListForm = PolyArray (*)(const PolyArray &, const ListOrNdArray &);
    using ArrayForm = PolyArray (*)(const PolyArray &, const PolyArray &);
    using ScalarUpdate = PolyArray &(*)(PolyArray &, const ScalarOperand &);
    using ListUpdate = PolyArray &(*)(PolyArray &, const ListOrNdArray &);
    using ArrayUpdate = PolyArray &(*)(PolyArray &, const PolyArray &);
    // The in-place forms hand back self's own object.
    constexpr auto self_policy = nb::rv_policy::none;

    cls.def("__add__", static_cast<ScalarForm>(&Add), nb::is_operator(), doc(polyarray_arithmetic_doc),
            nb::sig("def __add__(self, arg: vantrel.Poly | float | int, /) -> vantrel.PolyArray[_Dim]"));
    cls.def("__add__", static_cast<ListForm>(&Add), nb::is_operator(),
            nb::sig("def __add__(self, arg: list | ndarray, /) -> vantrel.PolyArray[Dim]"));
    cls.def("__add__", static_cast<ArrayForm>(&PolyArrayKernels::Add), nb::is_operator(), nb::arg("arg"),
            nb::sig("def __add__(self, arg: vantrel.PolyArray[Dim]) -> vantrel.PolyArray[Dim]"));

    cls.def("__radd__", static_cast<ScalarForm>(&ReflectedAdd), nb::is_operator(), doc(polyarray_arithmetic_doc),
            nb::sig("def __radd__(self, arg: vantrel.Poly | float | int, /) -> vantrel.PolyArray[_Dim]"));
    cls.def("__radd__", static_cast<ListForm>(&ReflectedAdd), nb::is_operator(),
            nb::sig("def __radd__(self, arg: list | ndarray, /) -> vantrel.PolyArray[Dim]"));

    cls.def("__iadd__", static_cast<ScalarUpdate>(&AddInPlace), nb::is_operator(), self_policy,
            doc(polyarray_inplace_arithmetic_doc),
            nb::sig("def __iadd__(self, arg: vantrel.Poly | float | int, /) -> vantrel.PolyArray[_Dim]"));
    cls.def("__iadd__", static_cast<ListUpdate>(&AddInPlace), nb::is_operator(), self_policy,
            nb::sig("def __iadd__(self, arg: list | ndarray, /) -> vantrel.PolyArray[_Dim]"));
    cls.def("__iadd__", static_cast<ArrayUpdate>(&AddInPlace), nb::is_operator(), self_policy, nb::arg("arg"),
            nb::sig("def __iadd__(self: vantrel.PolyArray[Dim], arg: vantrel.PolyArray[__Dim]) -> "
                    "vantrel.PolyArray[Dim]"));
}

}  // namespace vantrel
