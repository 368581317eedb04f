/*
 * Turns polynomials and bounds into constraints without a penalty, which is left to the first
 * request. Clamp reduces its bounds to one of the simpler factories where it can, and
 * MakeConstraintPerElement applies a given maker across an array.
 */
#include "libzel/constraint/factories.hpp"

#include <stdexcept>
#include <utility>

#include "libzel/poly/tolerance.hpp"

namespace libzel {
namespace {

// The null penalty defers the build, and passing no range makes the constructor estimate one.
Constraint FromCondition(Conditional &&condition, const std::string &label, PenaltyFormulation formulation) {
    return Constraint(std::move(condition), nullptr, label, formulation);
}

}  // namespace

Constraint EqualTo(Poly poly, double right, const std::string &label) {
    return FromCondition(Conditional(std::move(poly), ConditionalOperator::EQ, right), label,
                         PenaltyFormulation::Default);
}

Constraint LessEqual(Poly poly, double right, const std::string &label, PenaltyFormulation formulation) {
    return FromCondition(Conditional(std::move(poly), ConditionalOperator::LE, right), label, formulation);
}

Constraint GreaterEqual(Poly poly, double right, const std::string &label, PenaltyFormulation formulation) {
    return FromCondition(Conditional(std::move(poly), ConditionalOperator::GE, right), label, formulation);
}

// No lower bound and upper 5 gives poly <= 5, bounds (2, 2) give poly == 2, and (0, 5) stays
// two-sided, the one case that uses the formulation.
Constraint Clamp(Poly poly, std::optional<double> lower, std::optional<double> upper, const std::string &label,
                 PenaltyFormulation formulation) {
    if (!lower && !upper) throw std::invalid_argument("the given bounds are not valid");
    CheckBoundsNotNaN(lower, upper);
    // One-sided bounds keep the default formulation whatever was asked.
    if (!lower) return LessEqual(std::move(poly), *upper, label, PenaltyFormulation::Default);
    if (!upper) return GreaterEqual(std::move(poly), *lower, label, PenaltyFormulation::Default);
    if (IsNear(*upper, *lower)) return EqualTo(std::move(poly), *lower, label);
    return FromCondition(Conditional(std::move(poly), ConditionalOperator::BW, *lower, *upper), label, formulation);
}

// Moves the elements out, so the array should not be read afterwards. Label "row" becomes row0,
// row1 and so on; an empty label stays empty.
ConstraintList MakeConstraintPerElement(PolyArray &sums, const std::string &label, const ConstraintMaker &make) {
    ConstraintList list;
    list.reserve(sums.size());
    std::size_t k = 0;
    for (Poly &element : sums) {
        list.AppendMoved(make(std::move(element), label.empty() ? label : Format("{}{}", label, k)));
        ++k;
    }
    return list;
}

}  // namespace libzel
