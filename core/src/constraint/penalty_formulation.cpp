/*
 * Accepts a penalty formulation as an enum member or as its name, and looks a name up through
 * GetEnumMember.
 */
#include "libzel/constraint/penalty_formulation.hpp"

namespace libzel::detail {

PenaltyFormulation GetPenaltyFormulation(const std::variant<std::string, PenaltyFormulation> &argument) {
    if (const auto *member = std::get_if<PenaltyFormulation>(&argument)) return *member;
    return GetEnumMember<PenaltyFormulation>(std::get<std::string>(argument));
}

}  // namespace libzel::detail
