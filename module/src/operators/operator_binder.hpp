// The generic binder of the element-wise operator families.
//
// An operator family is an element operation (libzel/array/element_ops.hpp)
// and the rows that bind it. Each row is one overload of a Python operator
// over one operand model (operators/operand.hpp); the binder generates its
// forward (self op x), reflected (x op self) or in-place (self op= x) body:
// the operand is resolved into what the element-wise template takes (a
// Poly, a number, a truth value, an array made from a list, the typed view
// of a NumPy array, or a PolyArray itself) and handed to the template. Rows
// are bound as operators, so an operand that no row of a name takes gives
// NotImplemented; in-place rows hand back self's own object. Numeric results
// (comparisons) reach Python as NumPy arrays (operators/numeric_export.hpp).
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <variant>

#include "libzel/array/elementwise.hpp"
#include "libzel/format.hpp"
#include "operators/numeric_export.hpp"
#include "operators/numpy_import.hpp"
#include "operators/operand.hpp"
#include "operators/sequence.hpp"

namespace vantrel {
namespace detail {

// Calls f with the element-wise operand that `x` stands for.
template <typename F>
decltype(auto) WithOperand(const libzel::Poly *x, F &&f) {
    return f(*x);
}
template <typename F>
decltype(auto) WithOperand(double x, F &&f) {
    return f(x);
}
template <typename F>
decltype(auto) WithOperand(bool x, F &&f) {
    return f(libzel::Bool8{x});
}
template <typename F>
decltype(auto) WithOperand(const PolyList &x, F &&f) {
    const libzel::PolyArray array = ListToPolyArray(x.list);
    return f(array);
}
template <typename F>
decltype(auto) WithOperand(const NumberList &x, F &&f) {
    const auto numbers = ListToNumbers(x.list);
    return f(numbers.view);
}
template <typename F>
decltype(auto) WithOperand(const BoolList &x, F &&f) {
    const auto truths = ListToBools(x.list);
    return f(truths.view);
}
template <typename F>
decltype(auto) WithOperand(const NdArrayOperand &x, F &&f) {
    return VisitNumbers(x, f);
}
template <typename F>
decltype(auto) WithOperand(const BoolNdArrayOperand &x, F &&f) {
    return VisitNumbers(x, f);
}
template <typename F>
decltype(auto) WithOperand(const libzel::PolyArray &x, F &&f) {
    return f(x);
}
template <typename F>
decltype(auto) WithOperand(const libzel::PolyArray *x, F &&f) {
    return f(*x);
}
template <typename... Kinds, typename F>
decltype(auto) WithOperand(const Operand<Kinds...> &x, F &&f) {
    return std::visit([&](const auto &value) -> decltype(auto) { return WithOperand(value, f); }, x.value);
}

// The bodies of the rows of operation Op on a Self (Poly or PolyArray).
template <typename Op, typename Self>
struct OperatorForms {
    template <typename Operand>
    static libzel::ElementwiseResult<Op> Forward(const Self &self, const Operand &x) {
        return WithOperand(x, [&](const auto &v) { return libzel::ApplyElementwise<Op>(self, v); });
    }
    template <typename Operand>
    static libzel::ElementwiseResult<Op> Reflected(const Self &self, const Operand &x) {
        return WithOperand(x, [&](const auto &v) { return libzel::ApplyElementwise<Op>(v, self); });
    }
    template <typename Operand>
    static Self &InPlace(Self &self, const Operand &x) {
        WithOperand(x, [&](const auto &v) { libzel::UpdateElementwise<Op>(self, v); });
        return self;
    }
};

}  // namespace detail

// One row each; `extra` is what nanobind takes besides (help text,
// signature, argument names).
template <typename Op, typename Operand, typename Self, typename... Extra>
void BindForward(nanobind::class_<Self> &cls, const std::string &name, const Extra &...extra) {
    cls.def(name.c_str(), &detail::OperatorForms<Op, Self>::template Forward<Operand>, nanobind::is_operator(),
            extra...);
}
template <typename Op, typename Operand, typename Self, typename... Extra>
void BindReflected(nanobind::class_<Self> &cls, const std::string &name, const Extra &...extra) {
    cls.def(name.c_str(), &detail::OperatorForms<Op, Self>::template Reflected<Operand>, nanobind::is_operator(),
            extra...);
}
template <typename Op, typename Operand, typename Self, typename... Extra>
void BindInPlace(nanobind::class_<Self> &cls, const std::string &name, const Extra &...extra) {
    cls.def(name.c_str(), &detail::OperatorForms<Op, Self>::template InPlace<Operand>, nanobind::is_operator(),
            nanobind::rv_policy::none, extra...);
}

}  // namespace vantrel
