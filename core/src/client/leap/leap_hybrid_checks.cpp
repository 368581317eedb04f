/*
 * Decides what the hybrid solvers accept and in which form constraints go out. The degree limits
 * are turned into AcceptableDegrees for callers that ask, while the checks compare polynomials
 * with the same limits directly. A model or objective is first tested for being trivial, then for
 * its degrees, and the two cases throw different exception types. GetSentConstraints then turns
 * one constraint into the comparisons that stand for it.
 */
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

// The constrained-model road's own wording, kept as its users see it.
constexpr const char *kConstrainedTypeMessage =
    "unsupported variable type is detected. The binary quaratic polynomial is required.";

// The cast takes each limit as the Degree of the same numeric value, one per variable type, so the
// enum's numbering must agree with the limits.
AcceptableDegrees::PerVariableType ToDegrees(const DegreeArray &limits) {
    AcceptableDegrees::PerVariableType out{};
    for (std::size_t t = 0; t < limits.size(); ++t) out[t] = static_cast<Degree>(limits[t]);
    return out;
}

}  // namespace

AcceptableDegrees GetHybridAcceptableDegrees() {
    // Only the objective gets degrees above zero here.
    const AcceptableDegrees::PerVariableType none{Degree::Zero, Degree::Zero, Degree::Zero, Degree::Zero};
    return {ToDegrees(kHybridDegreeLimits), none, none};
}

AcceptableDegrees GetConstrainedModelAcceptableDegrees() {
    const auto degrees = ToDegrees(kConstrainedModelDegreeLimits);
    return {degrees, degrees, degrees};
}

void CheckConstrainedModel(const Poly &objective, const ConstraintList &constraints) {
    // all_of also holds for an empty list, so a constant objective without constraints is trivial.
    // One constraint that is not always satisfied is enough to let a constant objective go on.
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

// Yields zero, one or two comparisons, with `count` telling how many entries of `sent` are filled.
SentConstraints GetSentConstraints(const Constraint &constraint) {
    const Conditional &c = constraint.conditional();
    SentConstraints out;
    // A left side beyond the limits gives count 0 rather than an exception. This comes before the
    // switch, so even LT and GT return empty here.
    if (!WithinDegrees(c.left, kConstrainedModelDegreeLimits)) return out;
    switch (c.op) {
        case ConditionalOperator::EQ: out.sent[out.count++] = {"==", c.right}; break;
        case ConditionalOperator::LE: out.sent[out.count++] = {"<=", c.right}; break;
        case ConditionalOperator::GE: out.sent[out.count++] = {">=", c.right}; break;
        // A range has no operator of its own and becomes two comparisons over the same left side:
        // bounds 1 and 3 are sent as ">=" 1 and "<=" 3.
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
