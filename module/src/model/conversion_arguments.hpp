// Conversion options given as an enumeration member or as the member's name.
// The name is kept as given and resolved by the caller, so a wrong name fails
// with the library's message, in the order the caller resolves its options.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>
#include <variant>

#include "libzel/model/conversion_options.hpp"

namespace vantrel::detail {

template <typename E>
using ConversionOption = std::variant<std::string, E>;

template <typename E>
struct ConversionOptionNames;
template <>
struct ConversionOptionNames<libzel::IntegerEncodingMethod> {
    static constexpr auto literal =
        nanobind::detail::const_name("typing.Literal['Unary', 'Linear', 'Binary', 'Default']");
};
template <>
struct ConversionOptionNames<libzel::RealEncodingMethod> {
    static constexpr auto literal =
        nanobind::detail::const_name("typing.Literal['Random4', 'Random8', 'Random16', 'Random32']");
};
template <>
struct ConversionOptionNames<libzel::QuadratizationMethod> {
    static constexpr auto literal = nanobind::detail::const_name("typing.Literal['IshikawaKZFD', 'Substitute']");
};

inline libzel::IntegerEncodingMethod ResolveOption(const ConversionOption<libzel::IntegerEncodingMethod> &v) {
    if (const auto *name = std::get_if<std::string>(&v)) return libzel::detail::GetIntegerEncodingMethod(*name);
    return std::get<1>(v);
}
inline libzel::RealEncodingMethod ResolveOption(const ConversionOption<libzel::RealEncodingMethod> &v) {
    if (const auto *name = std::get_if<std::string>(&v)) return libzel::detail::GetRealEncodingMethod(*name);
    return std::get<1>(v);
}
inline libzel::QuadratizationMethod ResolveOption(const ConversionOption<libzel::QuadratizationMethod> &v) {
    return libzel::detail::GetQuadratizationMethod(v);
}

}  // namespace vantrel::detail

namespace nanobind::detail {

template <typename E>
    requires requires { vantrel::detail::ConversionOptionNames<E>::literal; }
struct type_caster<std::variant<std::string, E>> {
    NB_TYPE_CASTER(vantrel::detail::ConversionOption<E>,
                   vantrel::detail::ConversionOptionNames<E>::literal + const_name(" | ") + make_caster<E>::Name)

    bool from_python(handle src, uint8_t flags, cleanup_list *cleanup) noexcept {
        if (PyUnicode_Check(src.ptr())) {
            Py_ssize_t size = 0;
            const char *text = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
            if (text == nullptr) {
                PyErr_Clear();
                return false;
            }
            value = std::string(text, static_cast<std::size_t>(size));
            return true;
        }
        make_caster<E> member;
        if (!member.from_python(src, flags, cleanup)) return false;
        value = member.operator cast_t<E>();
        return true;
    }

    static handle from_cpp(const vantrel::detail::ConversionOption<E> &v, rv_policy policy,
                           cleanup_list *cleanup) noexcept {
        if (const auto *name = std::get_if<std::string>(&v)) {
            return make_caster<std::string>::from_cpp(*name, policy, cleanup);
        }
        return make_caster<E>::from_cpp(std::get<1>(v), policy, cleanup);
    }
};

}  // namespace nanobind::detail
