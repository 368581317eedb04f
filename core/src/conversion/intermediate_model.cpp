#include "libzel/conversion/intermediate_model.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "libzel/format.hpp"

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
    if (condition.op == ConditionalOperator::BW && condition.lower > condition.right) {
        throw std::invalid_argument("invalid bounds for operator BW; leftmost must be smaller than or equal to right");
    }
    Conditional converted(TakePoly(entry.lhs), condition.op, condition.lower, condition.right);
    auto penalty = std::make_shared<const Poly>(TakePoly(entry.penalty));
    Constraint constraint(std::move(converted), LhsRange{}, std::move(penalty), source.label(),
                          PenaltyFormulation::Default, source.threshold());
    constraint.SetWeight(source.weight());
    model.constraints().AppendMoved(std::move(constraint));
}

}  // namespace

ConversionOutput BuildIntermediateModel(ConversionState &state, const ConstraintList &input) {
    ConversionOutput output{Model(TakePoly(state.objective), ConstraintList{}), std::move(state.mapping)};
    state.mapping = IntermediateMappingBody{};
    const std::size_t n = input.size();
    for (std::size_t i = 0; i < n; ++i) BuildIntermediateConstraint(state.constraints[i], *input[i], output.model);
    std::size_t k = 0;
    for (const Constraint &added : state.added_constraints) {
        BuildIntermediateConstraint(state.constraints[n + k], added, output.model);
        ++k;
    }
    CheckFiniteModel(output);
    return output;
}

bool AllCoefficientsFinite(const Poly &poly) {
    for (const auto &[key, c] : poly) {
        if (!std::isfinite(c)) return false;
    }
    return true;
}

void CheckFiniteModel(ConversionOutput &output) {
    if (!AllCoefficientsFinite(*output.model.objective())) {
        throw std::invalid_argument(
            "The objective function contains NaN or Inf, which Vantrel Model class cannot handle.");
    }
    std::size_t c = 0;
    for (const std::shared_ptr<Constraint> &constraint : output.model.constraints()) {
        const Conditional &condition = constraint->conditional();
        const bool finite = std::isfinite(constraint->weight()) && AllCoefficientsFinite(condition.left) &&
                            std::isfinite(condition.right) && std::isfinite(condition.lower) &&
                            AllCoefficientsFinite(constraint->GetPenalty());
        if (!finite) {
            throw std::invalid_argument(
                Format("The {}th constraint contains NaN or Inf, which Vantrel Model class cannot handle.", c));
        }
        ++c;
    }
}

}  // namespace libzel::detail
