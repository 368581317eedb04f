// The variable types and their one table of names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace libzel {

enum class VariableType : std::uint32_t { Binary = 0, Ising = 1, Integer = 2, Real = 3 };

inline constexpr std::size_t kVariableTypeCount = 4;

// Indexed by the enumerator's value; messages and printing show these.
inline constexpr std::array<std::string_view, kVariableTypeCount> kVariableTypeNames = {"Binary", "Ising",
                                                                                       "Integer", "Real"};

constexpr std::size_t VariableTypeIndex(VariableType type) { return static_cast<std::size_t>(type); }

// "Binary", "Ising", "Integer" or "Real".
constexpr std::string_view VariableTypeName(VariableType type) { return kVariableTypeNames[VariableTypeIndex(type)]; }

namespace detail {

// A name of the table in any ASCII letter case ("binary", "ISING", ...); any
// other name throws std::invalid_argument.
VariableType GetVariableType(std::string_view name);

}  // namespace detail
}  // namespace libzel
