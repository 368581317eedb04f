#include "libzel/constraint/penalty_formulation.hpp"

#include <stdexcept>

#include "libzel/ascii_case.hpp"

namespace libzel::detail {

PenaltyFormulation PenaltyFormulationFromName(std::string_view name) {
    for (std::size_t i = 0; i < kPenaltyFormulationCount; ++i) {
        if (EqualIgnoringAsciiCase(name, kPenaltyFormulationNames[i])) return static_cast<PenaltyFormulation>(i);
    }
    throw std::invalid_argument(
        Format("conversion from string {} to enum type {} failed", std::string(name), "PenaltyFormulation"));
}

PenaltyFormulation GetPenaltyFormulation(const std::variant<std::string, PenaltyFormulation> &argument) {
    if (const auto *member = std::get_if<PenaltyFormulation>(&argument)) return *member;
    return PenaltyFormulationFromName(std::get<std::string>(argument));
}

}  // namespace libzel::detail
