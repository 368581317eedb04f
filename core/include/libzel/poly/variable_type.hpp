// The variable types and their one table of names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "libzel/enum_names.hpp"

namespace libzel {

enum class VariableType : std::uint32_t { Binary = 0, Ising = 1, Integer = 2, Real = 3 };

inline constexpr std::size_t kVariableTypeCount = 4;

// Messages and printing show these names; lookups by name ignore ASCII case.
template <>
struct EnumTable<VariableType> {
    using enum VariableType;
    static constexpr std::string_view type_name = "VariableType";
    static constexpr std::array<std::pair<VariableType, std::string_view>, kVariableTypeCount> members{
        {{Binary, "Binary"}, {Ising, "Ising"}, {Integer, "Integer"}, {Real, "Real"}}};
};

constexpr std::size_t VariableTypeIndex(VariableType type) { return static_cast<std::size_t>(type); }

}  // namespace libzel

// "{}" the name, "{:r}" VariableType.<name>.
template <>
struct fmt::formatter<libzel::VariableType> : libzel::detail::EnumFormatter<libzel::VariableType> {};
