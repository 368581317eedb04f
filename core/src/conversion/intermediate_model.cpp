/*
 * Turns a finished conversion state into the output model and refuses a model that holds NaN or
 * infinity. BuildIntermediateModel takes the objective, the mapping and the kept constraints'
 * polynomials out of the state, which is spent afterwards. Operators, bounds, labels and weights
 * come from the source constraints, matched to the state's entries by position. The finiteness
 * check then reuses the results of planning's scan if they are still current, and otherwise walks
 * the coefficients again.
 */
#include "libzel/conversion/intermediate_model.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "libzel/format.hpp"
#include "libzel/poly/quad_csr.hpp"

namespace libzel::detail {
namespace {

// A referred polynomial is copied, an owned one moved out.
Poly TakePoly(PolyValRefVariant &holder) {
    if (holder.index() == 0) return std::move(std::get<0>(holder));
    return Poly(std::get<1>(holder).get());
}

void BuildIntermediateConstraint(ConstraintEntry &entry, const Constraint &source, Model &model) {
    if (entry.form == ConstraintForm::Dropped) return;
    const Conditional &condition = source.conditional();
    // Equal bounds pass, while 3 to 2 throws. A NaN bound compares false here and is left to the
    // finiteness check.
    if (condition.op == ConditionalOperator::BW && condition.lower > condition.right) {
        throw std::invalid_argument("invalid bounds for operator BW; leftmost must be smaller than or equal to right");
    }
    Conditional converted(TakePoly(entry.lhs), condition.op, condition.lower, condition.right);
    auto penalty = std::make_shared<const Poly>(TakePoly(entry.penalty));
    // The source's left-hand side range is not carried over; the new constraint starts with an
    // empty one.
    Constraint constraint(std::move(converted), LhsRange{}, std::move(penalty), source.label(),
                          PenaltyFormulation::Default, source.threshold());
    constraint.SetWeight(source.weight());
    model.constraints().AppendMoved(std::move(constraint));
}

void ThrowNonfiniteObjective() {
    throw std::invalid_argument("The objective function contains NaN or Inf, which Vantrel Model class cannot handle.");
}

void ThrowNonfiniteConstraint(std::size_t index) {
    throw std::invalid_argument(
        Format("The {}th constraint contains NaN or Inf, which Vantrel Model class cannot handle.", index));
}

// The lower bound is tested whatever the operator. Planning's scan covers only coefficients, so
// both model checks need this test.
bool FiniteCondition(const Constraint &constraint) {
    const Conditional &condition = constraint.conditional();
    return std::isfinite(constraint.weight()) && std::isfinite(condition.right) && std::isfinite(condition.lower);
}

// CheckFiniteModel from what planning's scan found of the polynomials; the
// output's constraints are the entries that were not dropped, in order.
void CheckFiniteScannedModel(const ConversionOutput &output, const ConversionState &state) {
    if (!state.objective_finite) ThrowNonfiniteObjective();
    const ConstraintList &constraints = output.model.constraints();
    std::size_t c = 0;
    for (const ConstraintEntry &entry : state.constraints) {
        if (entry.form == ConstraintForm::Dropped) continue;
        // `c` counts constraints of the output, so it can differ from the input position: with
        // entry 1 dropped, a bad entry 2 is reported as 1.
        if (!entry.finite || !FiniteCondition(*constraints[c])) ThrowNonfiniteConstraint(c);
        ++c;
    }
}

}  // namespace

ConversionOutput BuildIntermediateModel(ConversionState &state, const ConstraintList &input) {
    ConversionOutput output{Model(TakePoly(state.objective), ConstraintList{}), std::move(state.mapping)};
    // A moved-from body has no guaranteed content, so a fresh one is assigned to leave the mapping
    // empty.
    state.mapping = IntermediateMappingBody{};
    const std::size_t n = input.size();
    for (std::size_t i = 0; i < n; ++i) BuildIntermediateConstraint(state.constraints[i], *input[i], output.model);
    std::size_t k = 0;
    for (const Constraint &added : state.added_constraints) {
        // Entries hold the n input constraints first and the added ones after them: with n = 3,
        // the first added constraint uses entry 3.
        BuildIntermediateConstraint(state.constraints[n + k], added, output.model);
        ++k;
    }
    if (state.scan_current) {
        CheckFiniteScannedModel(output, state);
    } else {
        CheckFiniteModel(output);
    }
    return output;
}

bool AllCoefficientsFinite(const Poly &poly) {
    // A sparse form is tested on its packed values, without going through terms.
    if (const auto &form = poly.sparse_form()) {
        return std::all_of(form->values.begin(), form->values.end(), [](double v) { return std::isfinite(v); });
    }
    return std::all_of(poly.terms().begin(), poly.terms().end(), [](const auto &term) {
        return std::isfinite(term.second);
    });
}

// Stops at the first offender, objective before constraints, with the same numbering as the
// scanned check.
void CheckFiniteModel(ConversionOutput &output) {
    if (!AllCoefficientsFinite(*output.model.objective())) ThrowNonfiniteObjective();
    std::size_t c = 0;
    for (const std::shared_ptr<Constraint> &constraint : output.model.constraints()) {
        const bool finite = FiniteCondition(*constraint) && AllCoefficientsFinite(constraint->conditional().left) &&
                            AllCoefficientsFinite(constraint->GetPenalty());
        if (!finite) ThrowNonfiniteConstraint(c);
        ++c;
    }
}

}  // namespace libzel::detail
