/*
 * Decides, before any polynomial is rewritten, which conversions a model needs to meet the
 * accepted degrees. PlanConversion scans the objective and then each constraint, asks
 * PlanPolyConversion for a decision on each degree array, and merges the decisions into one set of
 * flags and two fits, one for a binary target and one for an Ising target. A constraint whose
 * left-hand side cannot be planned falls back to its penalty, which is judged by the objective's
 * table. The final direction between binary and Ising is chosen only after the merge, because one
 * polynomial can rule out a target for the whole model.
 */
#include "libzel/conversion/planning.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "libzel/conversion/poly_scan.hpp"
#include "libzel/format.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::detail {
namespace {

// Slots of a DegreeArray: binary, Ising, integer and real.
constexpr std::size_t kB = 0, kS = 1, kI = 2, kR = 3;

TargetFit Larger(TargetFit a, TargetFit b) { return std::max(a, b); }

// Flags only turn on and fits only move to the greater value, so the order in which polynomials
// are merged does not matter. This relies on the order of TargetFit's enumerators.
void Merge(ConversionState &state, const DegreeDecision &d) {
    state.flags.integer_to_binary |= d.integer_to_binary;
    state.flags.real_to_binary |= d.real_to_binary;
    state.flags.reduce_degree |= d.reduce_degree;
    state.binary_fit = Larger(state.binary_fit, d.binary_fit);
    state.ising_fit = Larger(state.ising_fit, d.ising_fit);
}

// Whether the estimated range alone decides the constraint, either way.
bool DecidedByRange(const Conditional &c, double lo, double hi) {
    const double b = c.right;
    switch (c.op) {
        case ConditionalOperator::EQ: {
            // Both ends must lie within the tolerance for the equality to count as met; the test
            // for never being met uses none.
            const bool always = b - kZeroTolerance <= lo && lo <= b + kZeroTolerance && b - kZeroTolerance <= hi &&
                                hi <= b + kZeroTolerance;
            return always || lo > b || b > hi;
        }
        case ConditionalOperator::LE:
            // With a right side of 5, the range 0 to 4 always holds and 6 to 9 never does, so both
            // give true; 3 to 7 stays open.
            return b >= hi || lo > b;
        case ConditionalOperator::GE:
            return lo >= b || b > hi;
        case ConditionalOperator::LT:
            return b > hi || lo >= b;
        case ConditionalOperator::GT:
            return lo > b || b >= hi;
        case ConditionalOperator::BW:
            return (lo >= c.lower && hi <= b) || c.lower > hi || lo > b;
    }
    return false;
}

// A penalty that adds nothing to minimise: no term, or only a constant.
bool IsConstantPenalty(const Poly &p) { return p.size() == 0 || (p.size() == 1 && p.FrontTerm().first.empty()); }

// A penalty entry keeps its left-hand side in the intermediate model,
// unreduced, so its variables must end in the types the model ends in, also
// those that square away in the penalty ((q s)^2 = q): the types it holds
// count towards the plan, its degree does not.
DegreeDecision PlanKeptLeftSide(const DegreeArray &degrees, const DegreeArray &accepted) {
    DegreeDecision d;
    d.real_to_binary = degrees[kR] > accepted[kR];
    d.integer_to_binary = degrees[kI] > accepted[kI];
    const bool binary = degrees[kB] > 0 || d.real_to_binary || d.integer_to_binary;
    // Impossible is never given here, because the degree is not judged; only a type that differs
    // from the target asks for conversion.
    d.binary_fit = degrees[kS] > 0 ? TargetFit::NeedsConversion : TargetFit::Fits;
    d.ising_fit = binary ? TargetFit::NeedsConversion : TargetFit::Fits;
    return d;
}


}  // namespace

std::string ConversionFailureMessage(std::string_view reason) {
    return Format("Model conversion failed: {}. For details of model conversion, please see {}", reason,
                  kConversionDocsUrl);
}

// The numeric value of each enumerator is used as the degree, and the slots keep their positions.
DegreeArray ToDegreeArray(const AcceptableDegrees::PerVariableType &degrees) {
    DegreeArray out{};
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<int>(degrees[k]);
    return out;
}

// Works on degrees alone and changes no state. It returns a message instead of a decision when the
// needed reduction is not available, and the caller decides whether that is fatal. Example: binary
// 1 and integer 3 against accepted binary 2 and nothing else, without IshikawaKZFD, gives binary
// degree 3 after encoding, then a reduction to 2; binary fits and Ising is impossible.
PlanResult PlanPolyConversion(const DegreeArray &degrees, const DegreeArray &accepted, QuadratizationMethod method,
                              bool for_objective) {
    DegreeDecision d;
    int binary = degrees[kB];
    const int ising = degrees[kS];
    if (degrees[kR] > accepted[kR]) {
        d.real_to_binary = true;
        // Encoded variables are counted as binaries of the same degree, so an integer degree of 3
        // weighs as binary degree 3.
        binary = std::max(binary, degrees[kR]);
    }
    if (degrees[kI] > accepted[kI]) {
        d.integer_to_binary = true;
        binary = std::max(binary, degrees[kI]);
    }
    const int top = std::max(accepted[kB], accepted[kS]);
    int planned_binary = binary;
    int planned_ising = ising;
    if (std::max(binary, ising) > top) {
        d.reduce_degree = true;
        if (top <= 1) return ConversionFailureMessage("degree reduction to less than quadratic is not supported");
        if (method != QuadratizationMethod::IshikawaKZFD) {
            // These methods are planned as ending in binary variables at the highest accepted
            // degree, even if the input was Ising.
            planned_binary = top;
            planned_ising = 0;
        } else {
            if (!for_objective) {
                return ConversionFailureMessage("degree reduction of constraints using IshikawaKZFD is not supported");
            }
            // IshikawaKZFD ends at degree two. The plan is binary as soon as a binary variable
            // takes part, and Ising only if none does.
            planned_binary = binary > 0 ? 2 : 0;
            planned_ising = binary > 0 ? 0 : 2;
        }
    }
    const int m = std::max(planned_binary, planned_ising);
    // Too high a degree outranks a mere type difference. A planned binary degree of 2 with binary
    // 1 and Ising 2 accepted makes binary impossible and leaves Ising needing conversion.
    d.binary_fit = m > accepted[kB]    ? TargetFit::Impossible
                   : planned_ising > 0 ? TargetFit::NeedsConversion
                                       : TargetFit::Fits;
    d.ising_fit = m > accepted[kS]      ? TargetFit::Impossible
                  : planned_binary > 0 ? TargetFit::NeedsConversion
                                       : TargetFit::Fits;
    return d;
}

ConversionState PlanConversion(const Poly &objective, const ConstraintList &constraints,
                               const AcceptableDegrees &degrees, const ConversionOptions &options) {
    const QuadratizationMethod method = options.quadratization_method;
    const DegreeArray objective_table = ToDegreeArray(degrees.objective);
    const DegreeArray equality_table = ToDegreeArray(degrees.equality_constraints);
    const DegreeArray inequality_table = ToDegreeArray(degrees.inequality_constraints);

    ConversionState state;
    // The state refers to the caller's polynomials rather than copying them, so the objective and
    // constraints must outlive it until a stage replaces the references.
    state.objective = std::cref(objective);
    const PolyScan objective_scan = ScanPoly(objective, &state.used);
    state.objective_degrees = objective_scan.degrees;
    state.objective_finite = objective_scan.finite;
    PlanResult plan = PlanPolyConversion(state.objective_degrees, objective_table, method, true);
    // The objective has no fallback, so a failed plan ends the conversion here.
    if (auto *message = std::get_if<std::string>(&plan)) throw std::invalid_argument(*message);
    const DegreeDecision &first = std::get<DegreeDecision>(plan);
    state.flags = {first.integer_to_binary, first.real_to_binary, first.reduce_degree, false, false};
    state.binary_fit = first.binary_fit;
    state.ising_fit = first.ising_fit;

    bool lhs_flags_exact = true;
    state.constraints.reserve(constraints.size());
    for (const std::shared_ptr<Constraint> &constraint : constraints) {
        // One entry is added per constraint, even for those skipped below, because later stages
        // match entries to constraints by index.
        ConstraintEntry &entry = state.constraints.emplace_back();
        entry.weight = constraint->weight();
        entry.lhs = Poly();
        entry.penalty = Poly();
        const Conditional &condition = constraint->conditional();
        // Tested before the scan, so the variables of a decided constraint are not flagged as used
        // on its account.
        if (const LhsRange &range = constraint->lhs_range();
            range && DecidedByRange(condition, range->first, range->second)) {
            continue;
        }
        const bool equality = condition.op == ConditionalOperator::EQ;
        const PolyScan lhs_scan = ScanPoly(condition.left, &state.used);
        const DegreeArray &lhs_degrees = lhs_scan.degrees;
        entry.finite = lhs_scan.finite;
        PlanResult lhs_plan =
            PlanPolyConversion(lhs_degrees, equality ? equality_table : inequality_table, method, false);
        // A plan for the left-hand side keeps the constraint as it is; its penalty is then neither
        // scanned nor planned.
        if (const auto *decision = std::get_if<DegreeDecision>(&lhs_plan)) {
            entry.form = ConstraintForm::Constraint;
            entry.is_equality = equality;
            entry.keeps_constraint = true;
            entry.lhs = std::cref(condition.left);
            entry.lhs_degrees = lhs_degrees;
            Merge(state, *decision);
            continue;
        }
        const Poly &penalty = constraint->GetPenalty();
        if (IsConstantPenalty(penalty)) {
            // Its left-hand side was flagged but takes no part: the remap
            // flags the variables again.
            lhs_flags_exact = false;
            continue;
        }
        const PolyScan penalty_scan = ScanPoly(penalty, &state.used);
        const DegreeArray &penalty_degrees = penalty_scan.degrees;
        entry.finite = lhs_scan.finite && penalty_scan.finite;
        // The penalty is the last resort, so failure here is fatal, unlike that of the left-hand
        // side.
        PlanResult penalty_plan = PlanPolyConversion(penalty_degrees, objective_table, method, true);
        if (auto *message = std::get_if<std::string>(&penalty_plan)) throw std::invalid_argument(*message);
        entry.form = ConstraintForm::Penalty;
        entry.lhs = std::cref(condition.left);
        entry.lhs_degrees = lhs_degrees;
        entry.penalty = std::cref(penalty);
        entry.penalty_degrees = penalty_degrees;
        Merge(state, std::get<DegreeDecision>(penalty_plan));
        Merge(state, PlanKeptLeftSide(lhs_degrees, objective_table));
    }

    // With such a reduction, a target stays possible only if the objective accepts degree two of
    // its type. Ising can no longer fit directly, since the reduced polynomials were planned as
    // binary.
    if (state.flags.reduce_degree && method != QuadratizationMethod::IshikawaKZFD) {
        if (objective_table[kB] < 2) state.binary_fit = TargetFit::Impossible;
        if (objective_table[kS] < 2) {
            state.ising_fit = TargetFit::Impossible;
        } else if (state.ising_fit == TargetFit::Fits) {
            state.ising_fit = TargetFit::NeedsConversion;
        }
    }
    if (state.binary_fit == TargetFit::Impossible && state.ising_fit == TargetFit::Impossible) {
        throw std::invalid_argument(
            ConversionFailureMessage("the required degrees allow neither a binary-only nor an Ising-only model"));
    }
    // A target that already fits wins without conversion. If both need one, binary is chosen;
    // Ising is converted to only when binary is impossible, so the two flags are never set
    // together.
    state.flags.binary_to_ising = state.binary_fit == TargetFit::Impossible && state.ising_fit != TargetFit::Fits;
    state.flags.ising_to_binary =
        state.binary_fit == TargetFit::NeedsConversion && state.ising_fit != TargetFit::Fits;
    // An empty vector tells the remap that it has to collect the used variables itself.
    if (!lhs_flags_exact) state.used.clear();
    state.scan_current = true;
    return state;
}

}  // namespace libzel::detail
