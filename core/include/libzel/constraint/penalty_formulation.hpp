// How an inequality becomes a penalty polynomial, with the one table of its
// names. The last three are relaxations: not exact, and their satisfaction
// threshold defaults to 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "libzel/enum_names.hpp"

namespace libzel {

enum class PenaltyFormulation : std::uint8_t {
    Default = 0,
    IntegerVariable = 1,
    RealVariable = 2,
    Relaxation = 3,
    LinearRelaxation = 4,
    QuadraticRelaxation = 5,
};

// Names in value order, as Python members, messages and texts show them.
template <>
struct EnumTable<PenaltyFormulation> {
    using enum PenaltyFormulation;
    static constexpr std::string_view type_name = "PenaltyFormulation";
    static constexpr std::array<std::pair<PenaltyFormulation, std::string_view>, 6> members{
        {{Default, "Default"},
         {IntegerVariable, "IntegerVariable"},
         {RealVariable, "RealVariable"},
         {Relaxation, "Relaxation"},
         {LinearRelaxation, "LinearRelaxation"},
         {QuadraticRelaxation, "QuadraticRelaxation"}}};
};

constexpr bool IsRelaxation(PenaltyFormulation f) {
    return f == PenaltyFormulation::Relaxation || f == PenaltyFormulation::LinearRelaxation ||
           f == PenaltyFormulation::QuadraticRelaxation;
}

namespace detail {

// A member as it is, or one of the names in any ASCII letter case (the whole
// name, no blanks); another name throws std::invalid_argument.
PenaltyFormulation GetPenaltyFormulation(const std::variant<std::string, PenaltyFormulation> &argument);

}  // namespace detail
}  // namespace libzel

// "{}" the name, "{:r}" PenaltyFormulation.<name>.
template <>
struct fmt::formatter<libzel::PenaltyFormulation> : libzel::detail::EnumFormatter<libzel::PenaltyFormulation> {};
