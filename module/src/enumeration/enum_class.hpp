// Python enumerations bound from their tables (libzel/enum_names.hpp).
//
// The members, their order and their names come from EnumTable<E>; the
// EnumDocs record adds the help texts and the second names
// (enumeration/enum_docs.hpp). `__str__` and `__repr__` are the library's
// "{}" and "{:r}" forms, so a second name prints as the member it stands for.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstddef>

#include "enumeration/enum_docs.hpp"
#include "libzel/enum_names.hpp"
#include "libzel/format.hpp"

namespace vantrel::detail {

// Binds E in `scope` as a Python enum.Enum named `name` (the table's type
// name unless given).
template <typename E>
nanobind::enum_<E> BindEnum(nanobind::handle scope, const EnumDocs<E> &docs,
                            const char *name = libzel::EnumTable<E>::type_name.data()) {
    nanobind::enum_<E> cls(scope, name, docs.type);
    std::size_t k = 0;
    for (const auto &[member, member_name] : libzel::EnumTable<E>::members)
        cls.value(member_name.data(), member, docs.members[k++]);
    for (const EnumAlias<E> &alias : docs.aliases) cls.value(alias.name, alias.member, alias.help);
    cls.def("__str__", [](E value) { return libzel::Format("{}", value); })
        .def("__repr__", [](E value) { return libzel::Format("{:r}", value); });
    return cls;
}

}  // namespace vantrel::detail
