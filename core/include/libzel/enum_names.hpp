// Enumerations that carry a table of member names: lookup of a member by name
// in any ASCII letter case, and the printed forms "{}" (the member name) and
// "{:r}" (the type name, a full stop and the member name).
//
// An enumeration opts in by specialising EnumTable with `type_name` and
// `members`, its (value, name) pairs in value order, beside the enumeration
// itself; its formatter derives from detail::EnumFormatter. A value missing
// from the table has the empty name; values need not be consecutive.
#pragma once

#include <optional>
#include <string_view>

#include "libzel/ascii_case.hpp"
#include "libzel/format.hpp"

namespace libzel {

template <typename E>
struct EnumTable;

// "" for a value the table does not name.
template <typename E>
constexpr std::string_view EnumMemberName(E value) noexcept {
    for (const auto &[member, name] : EnumTable<E>::members) {
        if (member == value) return name;
    }
    return {};
}

namespace detail {

// The member whose name equals `name` up to ASCII letter case; nothing for any
// other text (no trimming, no prefixes).
template <typename E>
constexpr std::optional<E> FindEnumMember(std::string_view name) noexcept {
    for (const auto &[member, name_of_member] : EnumTable<E>::members) {
        if (EqualIgnoringAsciiCase(name, name_of_member)) return member;
    }
    return std::nullopt;
}

// std::invalid_argument "conversion from string {} to enum type {} failed"
// with the name as given and the enumeration's name.
[[noreturn]] void ThrowUnknownEnumName(std::string_view name, std::string_view type_name);

// The member of that name as FindEnumMember finds it; any other name throws.
template <typename E>
constexpr E GetEnumMember(std::string_view name) {
    if (auto member = FindEnumMember<E>(name)) return *member;
    ThrowUnknownEnumName(name, EnumTable<E>::type_name);
}

template <typename E>
struct EnumFormatter : PrintFormatSpec<false> {
    auto format(E value, fmt::format_context &ctx) const -> fmt::format_context::iterator {
        if (form == PrintFormat::Repr)
            return fmt::format_to(ctx.out(), "{}.{}", EnumTable<E>::type_name, EnumMemberName(value));
        return fmt::format_to(ctx.out(), "{}", EnumMemberName(value));
    }
};

}  // namespace detail
}  // namespace libzel
