// The `mapping` argument of substitute: any object that passes the mapping
// check; what it maps is read after dispatch.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

#include "libzel/poly/poly.hpp"
#include "variable/variable.hpp"

namespace vantrel::detail {

// Any object for which PyMapping_Check holds; what it maps is read later.
struct SubstitutionMapping {
    nanobind::handle object;
};

}  // namespace vantrel::detail

namespace nanobind::detail {

template <>
struct type_caster<vantrel::detail::SubstitutionMapping> {
    NB_TYPE_CASTER(vantrel::detail::SubstitutionMapping,
                   const_name("collections.abc.Mapping[") + make_caster<libzel::Poly>::Name + const_name(", ") +
                       make_caster<libzel::Poly>::Name + const_name(" | float | int] | collections.abc.Mapping[") +
                       make_caster<vantrel::VariableWrapper>::Name + const_name(", ") + make_caster<libzel::Poly>::Name +
                       const_name(" | float | int]"))

    bool from_python(handle src, uint32_t, cleanup_list *) noexcept {
        value.object = src;
        return PyMapping_Check(src.ptr()) == 1;
    }
};

}  // namespace nanobind::detail

