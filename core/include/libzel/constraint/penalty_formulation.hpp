// How an inequality becomes a penalty polynomial, with the one table of its
// names. The last three are relaxations: not exact, and their satisfaction
// threshold defaults to 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "libzel/format.hpp"

namespace libzel {

enum class PenaltyFormulation : std::uint8_t {
    Default = 0,
    IntegerVariable = 1,
    RealVariable = 2,
    Relaxation = 3,
    LinearRelaxation = 4,
    QuadraticRelaxation = 5,
};

inline constexpr std::size_t kPenaltyFormulationCount = 6;

// Indexed by the enumerator's value.
inline constexpr std::array<std::string_view, kPenaltyFormulationCount> kPenaltyFormulationNames = {
    "Default", "IntegerVariable", "RealVariable", "Relaxation", "LinearRelaxation", "QuadraticRelaxation"};

// The member's name; empty for a value outside the table.
constexpr std::string_view PenaltyFormulationName(PenaltyFormulation f) {
    const auto index = static_cast<std::size_t>(f);
    return index < kPenaltyFormulationCount ? kPenaltyFormulationNames[index] : std::string_view{};
}

constexpr bool IsRelaxation(PenaltyFormulation f) {
    return f == PenaltyFormulation::Relaxation || f == PenaltyFormulation::LinearRelaxation ||
           f == PenaltyFormulation::QuadraticRelaxation;
}

namespace detail {

// One of the names in any ASCII letter case (the whole name, no blanks);
// another name throws std::invalid_argument.
PenaltyFormulation PenaltyFormulationFromName(std::string_view name);
// A member as it is, or a name as above.
PenaltyFormulation GetPenaltyFormulation(const std::variant<std::string, PenaltyFormulation> &argument);

}  // namespace detail
}  // namespace libzel

// "{}" the name, "{:r}" PenaltyFormulation.<name>.
template <>
struct fmt::formatter<libzel::PenaltyFormulation> : libzel::detail::PrintFormatSpec<false> {
    auto format(libzel::PenaltyFormulation f, format_context &ctx) const -> decltype(ctx.out()) {
        if (form == libzel::detail::PrintFormat::Repr)
            return fmt::format_to(ctx.out(), "{}.{}", "PenaltyFormulation", libzel::PenaltyFormulationName(f));
        return fmt::format_to(ctx.out(), "{}", libzel::PenaltyFormulationName(f));
    }
};
