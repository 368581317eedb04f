#include "libzel/client/leap/leap_hybrid_checks.hpp"

#include <algorithm>
#include <stdexcept>

#include "libzel/client/client_base.hpp"
#include "libzel/client/request_checks.hpp"
#include "libzel/constraint/conditional.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/poly/poly.hpp"

namespace libzel::detail {
namespace {

constexpr const char *kHybridTypeMessage =
    "unsupported variable type is detected. The binary quadratic polynomial is required.";
// The constrained-model road's own wording, kept as its users see it.
constexpr const char *kConstrainedTypeMessage =
    "unsupported variable type is detected. The binary quaratic polynomial is required.";

std::size_t Index(VariableType type) { return static_cast<std::size_t>(type); }

}  // namespace

HybridRequestForm CheckHybridPolynomial(const Poly &poly, bool prechecked) {
    const DegreeArray degrees = GetDegreePerVariableType(poly);
    if (!prechecked) {
        if (HoldsNoVariable(poly))
            throw TrivialModelError("LeapHybridSamplerClient cannot treat a polynomial with no variables");
        for (std::size_t t = 0; t < degrees.size(); ++t) {
            if (degrees[t] > kHybridDegreeLimits[t]) throw std::invalid_argument(kHybridTypeMessage);
        }
        if (degrees[Index(VariableType::Binary)] > 0 && degrees[Index(VariableType::Ising)] > 0)
            throw std::invalid_argument("polynomials that contain both binary and Ising variables is not allowed");
    }
    return degrees[Index(VariableType::Binary)] > 0 ? HybridRequestForm::Qubo : HybridRequestForm::Ising;
}

void CheckConstrainedModel(const Poly &objective, const ConstraintList &constraints) {
    if (HoldsNoVariable(objective) &&
        std::all_of(constraints.begin(), constraints.end(), [](const auto &c) { return AlwaysSatisfied(*c); }))
        throw TrivialModelError("LeapHybridCQMSamplerClient cannot treat a model with no variables");
    if (!WithinDegrees(objective, kConstrainedModelDegreeLimits))
        throw std::invalid_argument(kConstrainedTypeMessage);
    CheckOneAllocator(objective, constraints);
}

void CheckConstrainedObjective(const Poly &objective) {
    if (HoldsNoVariable(objective))
        throw TrivialModelError("LeapHybridCQMSamplerClient cannot treat a polynomial with no variables");
    if (!WithinDegrees(objective, kConstrainedModelDegreeLimits))
        throw std::invalid_argument(kConstrainedTypeMessage);
}

SentConstraints GetSentConstraints(const Constraint &constraint) {
    const Conditional &c = constraint.conditional();
    SentConstraints out;
    if (!WithinDegrees(c.left, kConstrainedModelDegreeLimits)) return out;
    switch (c.op) {
        case ConditionalOperator::EQ: out.sent[out.count++] = {"==", c.right}; break;
        case ConditionalOperator::LE: out.sent[out.count++] = {"<=", c.right}; break;
        case ConditionalOperator::GE: out.sent[out.count++] = {">=", c.right}; break;
        case ConditionalOperator::BW:
            out.sent[out.count++] = {">=", c.lower};
            out.sent[out.count++] = {"<=", c.right};
            break;
        case ConditionalOperator::LT:
        case ConditionalOperator::GT: throw std::invalid_argument("Unsupported constraint operator");
    }
    return out;
}

}  // namespace libzel::detail
