// The pieces of the constraint registration, each binding its members in
// table order, and the Python argument forms they share.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

#include <stdexcept>

#include "enumeration/enum_argument.hpp"
#include "libzel/array/poly_array.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/constraint/constraint_list.hpp"
#include "variable/variable.hpp"

namespace vantrel {

// `penalty_formulation`: a member or one of the six names.
using FormulationArgument = MemberOrName<libzel::PenaltyFormulation>;

// The `array` argument of the factories, shown in signatures with the type
// argument of the form it serves: the whole array or its axes.
template <bool PerAxis>
struct ArrayArgument {
    const libzel::PolyArray *array = nullptr;
    const libzel::PolyArray &operator*() const { return *array; }
};

// A mapping of variables to numbers for is_satisfied, read after dispatch.
struct ValueMappingArgument {
    nanobind::handle object;
};

namespace detail {

// The first operand of Python's built-in sum, 0; any other int is refused.
inline void CheckSumStart(const nanobind::int_ &n) {
    int overflow = 0;
    if (PyLong_AsLongLongAndOverflow(n.ptr(), &overflow) != 0 || overflow != 0)
        throw std::invalid_argument("unsupported operand type(s) for +: 'int'");
}

// Binds PenaltyFormulation with its members and texts.
void BindPenaltyFormulation(nanobind::module_ &m);
// Constraint and its members.
void BindConstraint(nanobind::module_ &m);
// ConstraintList, ConstraintList.Iterator and their members.
void BindConstraintList(nanobind::module_ &m);
// equal_to, one_hot, less_equal, greater_equal, clamp and domain_wall.
void BindConstraintFunctions(nanobind::module_ &m);

}  // namespace detail
}  // namespace vantrel

namespace nanobind::detail {

template <bool PerAxis>
struct type_caster<vantrel::ArrayArgument<PerAxis>> {
    NB_TYPE_CASTER(vantrel::ArrayArgument<PerAxis>,
                   const_name<PerAxis>("vantrel.PolyArray[Dim]", "vantrel.PolyArray[_Dim]"))

    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) noexcept {
        if (!array.from_python(src, flags, cleanup)) return false;
        value.array = array.operator libzel::PolyArray *();
        return true;
    }

    make_caster<libzel::PolyArray> array;
};

template <>
struct type_caster<vantrel::ValueMappingArgument> {
    NB_TYPE_CASTER(vantrel::ValueMappingArgument,
                   const_name("collections.abc.Mapping[") + make_caster<libzel::Poly>::Name +
                       const_name(", float | int] | collections.abc.Mapping[") +
                       make_caster<vantrel::VariableWrapper>::Name + const_name(", float | int]"))

    bool from_python(handle src, uint32_t, cleanup_list *) noexcept {
        value.object = src;
        return PyMapping_Check(src.ptr()) == 1;
    }
};

}  // namespace nanobind::detail
