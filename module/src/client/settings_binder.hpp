// The Python properties of a settings table (libzel/client/settings_table.hpp):
// one read-write property per row, in row order, named after the row; the
// getter reads the values struct, the setter converts and writes through the
// row's validator, so a refused value leaves the old one.
//
// The Python form of each value type is a SettingConversion:
//   std::string, bool: as nanobind converts them;
//   std::optional<T>: T or None;
//   libzel::OptionalMilliseconds: a float or a datetime.timedelta in, a
//     timedelta or None out;
//   libzel::OptionalWholeMilliseconds: an int (milliseconds), a float
//     (seconds) or a datetime.timedelta in, a timedelta or None out;
//   an enumeration with an EnumTable (ObjectiveFormat, a client's own): a
//     member or its name in any case.
// A setting that None unsets shows its type without None in the setter
// (client_settings.hpp).
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/client_docs.hpp"
#include "client/client_settings.hpp"
#include "client/record_conversions.hpp"
#include "docstring/docstring.hpp"
#include "enumeration/enum_argument.hpp"
#include "libzel/client/objective_format.hpp"
#include "libzel/client/settings_table.hpp"
#include "libzel/format.hpp"

namespace vantrel::detail {

// The setter's argument `Arg`, turned into the value by FromArg; ToPython
// gives the getter's value. A conversion that None unsets shows the type of
// ToPython's optional, or its `result` where ToPython gives a plain object,
// and the setter the type of `Arg` without None.
template <typename T>
struct SettingConversion {
    using Arg = T;
    static constexpr bool accepts_none = false;
    static T FromArg(const Arg &arg) { return arg; }
    static T ToPython(const T &value) { return value; }
};

template <typename T>
struct SettingConversion<std::optional<T>> {
    using Arg = std::optional<T>;
    static constexpr bool accepts_none = true;
    static Arg FromArg(const Arg &arg) { return arg; }
    static Arg ToPython(const Arg &value) { return value; }
};

template <>
struct SettingConversion<libzel::OptionalMilliseconds> {
    using Arg = DurationArg;
    static constexpr bool accepts_none = true;
    static constexpr auto result = nanobind::detail::const_name("datetime.timedelta");
    static libzel::OptionalMilliseconds FromArg(const Arg &arg) { return arg.value; }
    static nanobind::object ToPython(const libzel::OptionalMilliseconds &value) { return DurationToPython(value); }
};

// Whole milliseconds: FromArg takes the setting's name for its messages.
// Durations in seconds: a float or an int of seconds, or a timedelta.
template <>
struct SettingConversion<std::optional<std::chrono::duration<double>>> {
    using Value = std::optional<std::chrono::duration<double>>;
    using Arg = DurationArgIn<std::chrono::duration<double>>;
    static constexpr bool accepts_none = true;
    static constexpr auto result = nanobind::detail::const_name("datetime.timedelta");
    static Value FromArg(const Arg &arg) { return arg.value; }
    static nanobind::object ToPython(const Value &value) { return SecondsToPython(value); }
};

template <>
struct SettingConversion<libzel::OptionalWholeMilliseconds> {
    using Arg = WholeDurationArg;
    static constexpr bool accepts_none = true;
    static constexpr auto result = nanobind::detail::const_name("datetime.timedelta");
    static libzel::OptionalWholeMilliseconds FromArg(const Arg &arg, std::string_view name) {
        return WholeDurationValue(arg, name);
    }
    static nanobind::object ToPython(const libzel::OptionalWholeMilliseconds &value) {
        return WholeDurationToPython(value);
    }
};

// An enumeration with a table: a member or its name.
template <typename E>
    requires requires { libzel::EnumTable<E>::members; }
struct SettingConversion<E> {
    using Arg = MemberOrName<E>;
    static constexpr bool accepts_none = false;
    static E FromArg(const Arg &arg) { return ResolveOption(arg); }
    static E ToPython(E value) { return value; }
};

// The signatures of a setting that None unsets, by its conversion.
template <typename Conversion, typename Value>
SettingSignatures ConversionSignatures() {
    namespace nbd = nanobind::detail;
    const auto &argument = nbd::make_caster<typename ShownValue<typename Conversion::Arg>::type>::Name;
    if constexpr (requires { Conversion::result; }) {
        return UnsettableSignatures(Conversion::result, argument);
    } else {
        using Result = decltype(Conversion::ToPython(std::declval<const Value &>()));
        static_assert(ShownValue<Result>::optional, "a conversion whose getter gives a plain object names its result");
        return UnsettableSignatures(nbd::make_caster<typename ShownValue<Result>::type>::Name, argument);
    }
}

// Without help the property carries no docstring: only its signature shows.
template <typename Owner, typename Row, typename... Options>
void DefSettingRow(nanobind::class_<Owner, Options...> &cls, const Row &row, const docstring *help,
                   bool setter_only = false) {
    namespace nb = nanobind;
    using Conversion = SettingConversion<typename Row::Type>;
    const char *name = KeepText(std::string(row.name));
    auto get = [row](const Owner &owner) { return Conversion::ToPython(row.Get(owner.settings())); };
    auto set = [row](Owner &owner, const typename Conversion::Arg &value) {
        if constexpr (requires { Conversion::FromArg(value, row.name); }) {
            owner.SetSetting(row, Conversion::FromArg(value, row.name));
        } else {
            owner.SetSetting(row, Conversion::FromArg(value));
        }
    };
    auto bind = [&](const auto &...signatures) {
        if (help == nullptr) {
            cls.def_prop_rw(name, get, set, signatures...);
        } else if (setter_only) {
            cls.def_prop_rw(name, get, set, signatures..., nb::for_setter(doc(*help)));
        } else {
            cls.def_prop_rw(name, get, set, signatures..., doc(*help));
        }
    };
    if constexpr (Conversion::accepts_none) {
        const SettingSignatures signatures = ConversionSignatures<Conversion, typename Row::Type>();
        bind(nb::for_getter(nb::sig(signatures.getter)), nb::for_setter(nb::sig(signatures.setter)),
             nb::for_setter(nb::arg().none()));
    } else {
        bind();
    }
}

// Binds every row of the owner's settings table with its help record, in
// the order of the help entries: the order the class shows its properties.
// Every row is listed; an entry whose help is null binds a property without
// help text. A row not listed, or an entry naming no row, is a fault of the
// registration and fails the import.
template <typename Owner, typename... Options>
void BindSettingsTable(nanobind::class_<Owner, Options...> &cls, std::span<const SettingHelp> help) {
    using Values = typename Owner::Values;
    std::size_t rows = 0;
    libzel::ForEachSetting<Values>([&](const auto &row) {
        const bool listed =
            std::any_of(help.begin(), help.end(), [&](const SettingHelp &e) { return e.name == row.name; });
        if (!listed) throw std::logic_error(libzel::Format("no help text for the setting {}", row.name));
        ++rows;
    });
    if (rows != help.size()) throw std::logic_error("help texts for settings that do not exist");
    for (const SettingHelp &entry : help) {
        std::size_t bound = 0;
        libzel::ForEachSetting<Values>([&](const auto &row) {
            if (row.name != entry.name) return;
            DefSettingRow(cls, row, entry.help, entry.setter_only);
            ++bound;
        });
        if (bound != 1) throw std::logic_error(libzel::Format("help text for no single setting {}", entry.name));
    }
}

}  // namespace vantrel::detail
