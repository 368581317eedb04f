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
#include <nanobind/stl/variant.h>

#include <deque>
#include <string>
#include <utility>
#include <variant>

#include "docstring/docstring.hpp"
#include "libzel/client/client_property.hpp"
#include "libzel/client/objective_format.hpp"

namespace vantrel::detail {

template <typename Owner, typename T, typename... Options>
void DefSetting(nanobind::class_<Owner, Options...> &cls, const char *name, libzel::ClientProperty<T> Owner::*member,
                const docstring &record) {
    cls.def_prop_rw(
        name, [member](const Owner &owner) -> T { return (owner.*member).Get(); },
        [member](Owner &owner, const T &value) { (owner.*member).Set(value); }, doc(record));
}

inline libzel::ObjectiveFormat ToObjectiveFormat(const std::variant<libzel::ObjectiveFormat, std::string> &value) {
    if (const auto *member = std::get_if<libzel::ObjectiveFormat>(&value)) return *member;
    return libzel::detail::GetObjectiveFormat(std::get<std::string>(value));
}

// nanobind keeps a pointer to a signature text: the text lives as long as
// the module.
inline const char *KeepText(std::string text) {
    static std::deque<std::string> texts;
    return texts.emplace_back(std::move(text)).c_str();
}

// The setter's signature names the accepted member names.
inline const char *ObjectiveFormatSetterSignature(const char *name) {
    return KeepText(std::string("def ") + name +
                    "(self, arg: typing.Literal['Auto', 'Dense', 'Sparse'] | ObjectiveFormat, /) -> None");
}

template <typename Owner, typename... Options>
void DefObjectiveFormatSetting(nanobind::class_<Owner, Options...> &cls, const char *name,
                               libzel::ClientProperty<libzel::ObjectiveFormat> Owner::*member,
                               const docstring &record) {
    cls.def_prop_rw(
        name, [member](const Owner &owner) { return (owner.*member).Get(); },
        [member](Owner &owner, const std::variant<libzel::ObjectiveFormat, std::string> &value) {
            (owner.*member).Set(ToObjectiveFormat(value));
        },
        nanobind::for_setter(nanobind::sig(ObjectiveFormatSetterSignature(name))),
        doc(record));
}

}  // namespace vantrel::detail
