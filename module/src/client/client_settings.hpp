// Python properties over the client settings holders (libzel::ClientProperty):
// the getter reads through Get, the setter converts and stores through Set,
// so validators run and a refused value leaves the old one.
//
// Conversions: std::string <-> str; std::optional<std::string> <-> str | None;
// std::optional<std::filesystem::path> from str | os.PathLike | None, back as
// pathlib.Path | None; ObjectiveFormat from a member or its name in any case.
//
// Signatures of a setting that None unsets: the getter shows "T | None", the
// setter's argument only T (None is no value of the setting, though the
// setter takes it). nanobind would add None to the argument, so these two
// are given as texts, rendered from the type descriptors as nanobind renders
// them.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "docstring/docstring.hpp"
#include "enumeration/enum_argument.hpp"
#include "libzel/client/client_property.hpp"
#include "libzel/client/objective_format.hpp"

namespace vantrel::detail {

// nanobind keeps a pointer to a signature text: the text lives as long as
// the module.
inline const char *KeepText(std::string text) {
    static std::deque<std::string> texts;
    return texts.emplace_back(std::move(text)).c_str();
}

// The type a setting shows beside its None: an optional's value type.
template <typename T>
struct ShownValue {
    using type = T;
    static constexpr bool optional = false;
};
template <typename T>
struct ShownValue<std::optional<T>> {
    using type = T;
    static constexpr bool optional = true;
};

enum class TypeSide { Argument, Result };

// A type descriptor as nanobind renders it on one side: of an
// "@argument@result@" pair the side's text, each % its class's qualified
// name. The classes are bound before the settings that show them.
template <std::size_t N, typename... Classes>
std::string RenderType(const nanobind::detail::descr<N, Classes...> &descr, TypeSide side) {
    const nanobind::handle classes[] = {nanobind::type<Classes>()..., nanobind::handle()};
    std::string text;
    std::size_t next_class = 0;
    int pair_part = 0;  // 0 outside a pair, 1 its argument text, 2 its result text
    for (const char *c = descr.text; *c != '\0'; ++c) {
        if (*c == '@') {
            pair_part = (pair_part + 1) % 3;
            continue;
        }
        const bool shown = pair_part == 0 || (pair_part == 1) == (side == TypeSide::Argument);
        if (*c == '%') {
            const nanobind::handle cls = classes[next_class++];
            if (!shown) continue;
            if (!cls.is_valid()) throw std::logic_error("a setting shows a class that is not bound");
            text += nanobind::cast<std::string>(cls.attr("__module__")) + "." +
                    nanobind::cast<std::string>(cls.attr("__qualname__"));
        } else if (shown) {
            text += *c;
        }
    }
    return text;
}

struct SettingSignatures {
    const char *getter, *setter;
};

// The signatures of a setting that None unsets, given the types its getter
// and its setter show.
template <typename ResultDescr, typename ArgumentDescr>
SettingSignatures UnsettableSignatures(const ResultDescr &result, const ArgumentDescr &argument) {
    return {KeepText("def (self) -> " + RenderType(result, TypeSide::Result) + " | None"),
            KeepText("def (self, arg: " + RenderType(argument, TypeSide::Argument) + ", /) -> None")};
}

// One property over a holder; a setting that None unsets shows its value
// type alone in the setter.
template <typename Owner, typename T, typename... Options>
void DefSetting(nanobind::class_<Owner, Options...> &cls, const char *name, libzel::ClientProperty<T> Owner::*member,
                const docstring &record) {
    namespace nb = nanobind;
    auto get = [member](const Owner &owner) -> T { return (owner.*member).Get(); };
    auto set = [member](Owner &owner, const T &value) { (owner.*member).Set(value); };
    if constexpr (ShownValue<T>::optional) {
        const auto &shown = nb::detail::make_caster<typename ShownValue<T>::type>::Name;
        const SettingSignatures signatures = UnsettableSignatures(shown, shown);
        cls.def_prop_rw(name, get, set, nb::for_getter(nb::sig(signatures.getter)),
                        nb::for_setter(nb::sig(signatures.setter)), nb::for_setter(nb::arg().none()), doc(record));
    } else {
        cls.def_prop_rw(name, get, set, doc(record));
    }
}

// The setter shows the member names as a typing.Literal, then the class.
template <typename Owner, typename... Options>
void DefObjectiveFormatSetting(nanobind::class_<Owner, Options...> &cls, const char *name,
                               libzel::ClientProperty<libzel::ObjectiveFormat> Owner::*member,
                               const docstring &record) {
    cls.def_prop_rw(
        name, [member](const Owner &owner) { return (owner.*member).Get(); },
        [member](Owner &owner, const MemberOrName<libzel::ObjectiveFormat> &value) {
            (owner.*member).Set(ResolveOption(value));
        },
        doc(record));
}

}  // namespace vantrel::detail
