// Deciding, before any polynomial is rewritten, how each constraint takes part
// in a conversion, which stages run and whether the model ends Binary or
// Ising.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "libzel/constraint/constraint_list.hpp"
#include "libzel/conversion/conversion_state.hpp"
#include "libzel/model/conversion_options.hpp"

namespace libzel::detail {

inline constexpr char kConversionDocsUrl[] = "https://vantrel.readthedocs.io/en/latest/model_conversion.html";

// "Model conversion failed: {reason}. For details ..." with the address.
std::string ConversionFailureMessage(std::string_view reason);

DegreeArray ToDegreeArray(const AcceptableDegrees::PerVariableType &degrees);

// A plan, or the complete failure message.
using PlanResult = std::variant<DegreeDecision, std::string>;

// The plan of one polynomial of the given degrees against the accepted ones
// of its kind.
PlanResult PlanPolyConversion(const DegreeArray &degrees, const DegreeArray &accepted, QuadratizationMethod method,
                              bool for_objective);

// The state of a conversion of this objective and these constraints; throws
// std::invalid_argument with the failure message. May generate and cache
// constraint penalties.
ConversionState PlanConversion(const Poly &objective, const ConstraintList &constraints,
                               const AcceptableDegrees &degrees, const ConversionOptions &options);

}  // namespace libzel::detail
