// Python properties over the client settings holders (libzel::ClientProperty):
// the getter reads through Get, the setter converts and stores through Set,
// so validators run and a refused value leaves the old one.
//
// Conversions: std::string <-> str; std::optional<std::string> <-> str | None;
// std::optional<std::filesystem::path> from str | os.PathLike | None, back as
// pathlib.Path | None; ObjectiveFormat from a member or its name in any case.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <deque>
#include <string>
#include <utility>

#include "docstring/docstring.hpp"
#include "enumeration/enum_argument.hpp"
#include "libzel/client/client_property.hpp"
#include "libzel/client/objective_format.hpp"
#include "libzel/enum_names.hpp"

namespace vantrel::detail {

template <typename Owner, typename T, typename... Options>
void DefSetting(nanobind::class_<Owner, Options...> &cls, const char *name, libzel::ClientProperty<T> Owner::*member,
                const docstring &record) {
    cls.def_prop_rw(
        name, [member](const Owner &owner) -> T { return (owner.*member).Get(); },
        [member](Owner &owner, const T &value) { (owner.*member).Set(value); }, doc(record));
}

// nanobind keeps a pointer to a signature text: the text lives as long as
// the module.
inline const char *KeepText(std::string text) {
    static std::deque<std::string> texts;
    return texts.emplace_back(std::move(text)).c_str();
}

// The setter of an enumeration setting names the accepted member names, then
// the class by its qualified name without the module (the class is bound
// before its settings; the table's type name stands in otherwise).
template <typename E>
const char *EnumSetterSignature(const char *name) {
    const nanobind::handle type = nanobind::type<E>();
    const std::string type_name = type.is_valid() ? nanobind::cast<std::string>(type.attr("__qualname__"))
                                                  : std::string(libzel::EnumTable<E>::type_name);
    return KeepText(std::string("def ") + name + "(self, arg: " + kEnumLiteral<E>.text + " | " + type_name +
                    ", /) -> None");
}

template <typename Owner, typename... Options>
void DefObjectiveFormatSetting(nanobind::class_<Owner, Options...> &cls, const char *name,
                               libzel::ClientProperty<libzel::ObjectiveFormat> Owner::*member,
                               const docstring &record) {
    cls.def_prop_rw(
        name, [member](const Owner &owner) { return (owner.*member).Get(); },
        [member](Owner &owner, const MemberOrName<libzel::ObjectiveFormat> &value) {
            (owner.*member).Set(ResolveOption(value));
        },
        nanobind::for_setter(nanobind::sig(EnumSetterSignature<libzel::ObjectiveFormat>(name))),
        doc(record));
}

}  // namespace vantrel::detail
