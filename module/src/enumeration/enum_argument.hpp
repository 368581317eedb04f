// An enumeration argument given as a member or as the member's name.
//
// The argument converts to MemberOrName<E>: a str is kept as given and
// resolved by ResolveOption, so a wrong name fails with the library's
// message ("conversion from string {} to enum type {} failed") where the
// caller resolves its arguments, after the other arguments are read. Any
// other object goes to nanobind's conversion of the enumeration. The
// signature shows the table's names as a typing.Literal, then the class.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "libzel/enum_names.hpp"
#include "libzel/poly/variable_type.hpp"

namespace vantrel {

template <typename E>
using MemberOrName = std::variant<std::string, E>;

// Whether an int equal to a member's value stands for the member, as
// nanobind's conversion of enumerations allows when it may convert. A
// variable type never does: VariableGenerator's overloads keep an int for
// the shape.
template <typename E>
inline constexpr bool kMemberValueAccepted = true;
template <>
inline constexpr bool kMemberValueAccepted<libzel::VariableType> = false;

template <typename E>
E ResolveOption(const MemberOrName<E> &option) {
    if (const auto *name = std::get_if<std::string>(&option)) return libzel::detail::GetEnumMember<E>(*name);
    return std::get<E>(option);
}

namespace detail {

// "typing.Literal['A', 'B', ...]" of the table's names.
template <typename E>
constexpr std::size_t EnumLiteralSize() {
    constexpr std::string_view open = "typing.Literal[";
    std::size_t size = open.size() + 1;
    for (const auto &[member, name] : libzel::EnumTable<E>::members) size += name.size() + 2;
    return size + 2 * (libzel::EnumTable<E>::members.size() - 1);
}

template <typename E>
constexpr std::array<char, EnumLiteralSize<E>()> EnumLiteralText() {
    std::array<char, EnumLiteralSize<E>()> text{};
    std::size_t k = 0;
    auto put = [&](std::string_view part) {
        for (char c : part) text[k++] = c;
    };
    put("typing.Literal[");
    bool first = true;
    for (const auto &[member, name] : libzel::EnumTable<E>::members) {
        if (!first) put(", ");
        first = false;
        put("'");
        put(name);
        put("'");
    }
    put("]");
    return text;
}

template <typename E, std::size_t... I>
constexpr auto EnumLiteralName(std::index_sequence<I...>) {
    constexpr std::array<char, sizeof...(I)> text = EnumLiteralText<E>();
    return nanobind::detail::descr<sizeof...(I)>(text[I]...);
}

template <typename E>
inline constexpr auto kEnumLiteral = EnumLiteralName<E>(std::make_index_sequence<EnumLiteralSize<E>()>());

}  // namespace detail
}  // namespace vantrel

namespace nanobind::detail {

template <typename E>
    requires requires { libzel::EnumTable<E>::members; }
struct type_caster<std::variant<std::string, E>> {
    NB_TYPE_CASTER(vantrel::MemberOrName<E>,
                   vantrel::detail::kEnumLiteral<E> + const_name(" | ") + make_caster<E>::Name)

    bool from_python(handle src, uint32_t flags, cleanup_list *cleanup) {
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
        if constexpr (!vantrel::kMemberValueAccepted<E>) flags &= ~static_cast<uint32_t>(cast_flags::convert);
        make_caster<E> member;
        if (!member.from_python(src, flags, cleanup)) return false;
        value = member.operator cast_t<E>();
        return true;
    }

    static handle from_cpp(const vantrel::MemberOrName<E> &v, rv_policy policy, cleanup_list *cleanup) noexcept {
        if (const auto *name = std::get_if<std::string>(&v))
            return make_caster<std::string>::from_cpp(*name, policy, cleanup);
        return make_caster<E>::from_cpp(std::get<E>(v), policy, cleanup);
    }
};

}  // namespace nanobind::detail
