/*
 * Tests the planning step that decides, before any polynomial is rewritten, which conversions a
 * model needs to meet the degrees a target accepts. PlanConversion takes the objective, the
 * constraints, the accepted degrees and the chosen quadratization method. It returns a state with
 * conversion flags and one entry for each constraint, which is kept, turned into its penalty or
 * dropped. An impossible combination is reported as std::invalid_argument, and the tests compare
 * its whole text. The warnings raised on the way are checked as well, and the last test also calls
 * the per-polynomial planner directly.
 */
#include "libzel/conversion/planning.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "../poly/poly_support.hpp"
#include "../poly/warning_capture.hpp"
#include "libzel/constraint/factories.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "type_letters.hpp"

namespace libzel {
namespace {

using detail::ConstraintForm;
using detail::TargetFit;
using testing::MakeAllocator;
using testing::operator*;
using testing::Var;


// Wraps a reason in the fixed text around it, so the failure tests compare complete messages and
// notice a change in any part.
std::string Failed(const std::string &reason) {
    return "Model conversion failed: " + reason +
           ". For details of model conversion, please see "
           "https://vantrel.readthedocs.io/en/latest/model_conversion.html";
}

// Sets the method and leaves the other options at their defaults.
ConversionOptions With(QuadratizationMethod method) {
    ConversionOptions options;
    options.quadratization_method = method;
    return options;
}

// The three parts are the degrees for the objective, for equality constraints and for inequality
// constraints. Empty braces leave the last two value-initialised, and the equality constraints
// planned with this helper below come out as penalties.
AcceptableDegrees Objective(Degree b, Degree s) { return {{b, s, Z, Z}, {}, {}}; }

// Returns the failure text, or an empty string if planning succeeds, so an unexpected success
// shows up as a mismatch with the expected message. Exceptions of other types pass through and
// fail the test.
std::string PlanningMessage(const Poly &objective, const ConstraintList &constraints, const AcceptableDegrees &d,
                            QuadratizationMethod method = QuadratizationMethod::Substitute) {
    try {
        detail::PlanConversion(objective, constraints, d, With(method));
    } catch (const std::invalid_argument &e) {
        return e.what();
    }
    return "";
}

TEST(PlanConversion, CubicBinaryObjectiveIsReduced) {
    auto a = MakeAllocator({B, B, B});
    Poly objective = Var(a, 0) * Var(a, 1) * Var(a, 2);
    for (auto method : {QuadratizationMethod::Substitute, QuadratizationMethod::IshikawaKZFD}) {
        detail::ConversionState state = detail::PlanConversion(objective, {}, Objective(Q, Z), With(method));
        EXPECT_TRUE(state.flags.reduce_degree);
        EXPECT_FALSE(state.flags.binary_to_ising);
        EXPECT_FALSE(state.flags.ising_to_binary);
        // The cubic term is too high for the accepted degree as it stands, yet the Binary target
        // counts as fitting, because degree reduction can bring it down to quadratic.
        EXPECT_EQ(state.binary_fit, TargetFit::Fits);
        EXPECT_EQ(state.objective.index(), 1U);
    }
}

TEST(PlanConversion, Failures) {
    auto a = MakeAllocator({B, B, S, S});
    Poly pair = Var(a, 0) * Var(a, 1);
    EXPECT_EQ(PlanningMessage(pair, {}, Objective(L, L)),
              Failed("degree reduction to less than quadratic is not supported"));
    // Mixing Binary and Ising variables does not change the outcome: the quadratic pair still
    // can't be made linear.
    EXPECT_EQ(PlanningMessage(pair + Var(a, 2), {}, Objective(L, Z)),
              Failed("degree reduction to less than quadratic is not supported"));
    // The objective fits Binary only and the kept constraint Ising only.
    ConstraintList spins{std::make_shared<Constraint>(EqualTo(Var(a, 2) * Var(a, 3), 1.0, ""))};
    AcceptableDegrees split{{Q, L, Z, Z}, {Z, Q, Z, Z}, {}};
    EXPECT_EQ(PlanningMessage(pair, spins, split),
              Failed("the required degrees allow neither a binary-only nor an Ising-only model"));
    // The objective's failure wins over the constraint's.
    EXPECT_EQ(PlanningMessage(pair, spins, Objective(L, L)),
              Failed("degree reduction to less than quadratic is not supported"));
}

// A penalty entry keeps its left-hand side: the types it holds count even
// where the penalty lost them ((2 q s)^2 = 4 q), its degree does not.
TEST(PlanConversion, KeptLeftHandSideTypesCountTowardsTheTarget) {
    auto a = MakeAllocator({B, S, S});
    const Poly q = Var(a, 0), s = Var(a, 1);
    ConstraintList squared{std::make_shared<Constraint>(EqualTo(2.0 * (q * s), 0.0, ""))};
    // Squaring 2 q s loses s, since s * s = 1 and q * q = q. The penalty therefore holds no Ising
    // variable, as penalty_degrees[1] confirms, but s is still in the stored left-hand side and
    // has to be converted for a Binary model.
    detail::ConversionState binary =
        detail::PlanConversion(Poly(q), squared, Objective(Q, Z), With(QuadratizationMethod::Substitute));
    ASSERT_EQ(binary.constraints[0].form, ConstraintForm::Penalty);
    EXPECT_EQ(binary.constraints[0].penalty_degrees[1], 0);
    EXPECT_TRUE(binary.flags.ising_to_binary);
    EXPECT_FALSE(binary.flags.reduce_degree);

    // A cubic left-hand side over the Ising side is converted, not reduced.
    testing::CapturedOutput out;
    ConstraintList cubic{std::make_shared<Constraint>(EqualTo(q * s * Var(a, 2), 0.0, ""))};
    detail::ConversionState ising = detail::PlanConversion(Var(a, 1) * Var(a, 2), cubic, Objective(Z, Q),
                                                           With(QuadratizationMethod::Substitute));
    ASSERT_EQ(ising.constraints[0].form, ConstraintForm::Penalty);
    EXPECT_TRUE(ising.flags.binary_to_ising);
    // The penalty of q s1 s2 = 0 is its square, which is just q and so linear. The cubic left-hand
    // side does not ask for reduction, but its Binary q must still become Ising.
    EXPECT_FALSE(ising.flags.reduce_degree);
    // The whole list is compared, so the warning has to appear exactly once.
    EXPECT_EQ(out.warnings, std::vector<std::string>{"estimating min and max value for high-order polynomials of "
                                                     "integer or real variables is currently NOT supported"});
}

TEST(PlanConversion, IsingAcceptedInsteadTurnsBinaryToIsing) {
    auto a = MakeAllocator({B, B});
    detail::ConversionState state =
        detail::PlanConversion(Var(a, 0) * Var(a, 1), {}, Objective(L, Q), With(QuadratizationMethod::Substitute));
    EXPECT_FALSE(state.flags.reduce_degree);
    EXPECT_TRUE(state.flags.binary_to_ising);
}

TEST(PlanConversion, MixedTypesBothAcceptedEndBinary) {
    auto a = MakeAllocator({B, S});
    detail::ConversionState state =
        detail::PlanConversion(Var(a, 0) + Var(a, 1), {}, Objective(Q, Q), With(QuadratizationMethod::Substitute));
    // When both types are accepted but the model mixes them, Binary is the common target. A model
    // of Ising variables alone, as below, already fits and stays as it is.
    EXPECT_TRUE(state.flags.ising_to_binary);
    detail::ConversionState ising =
        detail::PlanConversion(Var(a, 1), {}, Objective(Q, Q), With(QuadratizationMethod::Substitute));
    EXPECT_FALSE(ising.flags.ising_to_binary);
    EXPECT_FALSE(ising.flags.binary_to_ising);
}

// A fixture of its own, so that the warnings collected by WarningCapture can be read in the test
// body.
class PlanConversionWarnings : public testing::WarningCapture {};

TEST_F(PlanConversionWarnings, ConstraintForms) {
    auto a = MakeAllocator({B, B, B});
    ConstraintList constraints;
    auto add = [&](Constraint &&c) { constraints.push_back(std::make_shared<Constraint>(std::move(c))); };
    add(LessEqual(Var(a, 0), 5.0, "", PenaltyFormulation::Default));     // always holds: dropped
    add(GreaterEqual(Var(a, 0), 2.0, "", PenaltyFormulation::Default));  // never holds: dropped
    add(EqualTo(Var(a, 0) + Var(a, 1), 1.0, ""));                       // linear: kept
    add(EqualTo(Var(a, 0) * Var(a, 1), 1.0, ""));                       // quadratic: its penalty
    add(EqualTo(Poly(a, 3.0), 3.0, ""));                                 // constant: dropped
    // A weight other than the default shows that planning copies it from the constraint into its
    // entry.
    constraints[3]->SetWeight(2.5);
    AcceptableDegrees degrees{{Q, Z, Z, Z}, {L, Z, Z, Z}, {L, Z, Z, Z}};
    detail::ConversionState state =
        detail::PlanConversion(Var(a, 2), constraints, degrees, With(QuadratizationMethod::Substitute));
    // Dropped constraints keep their entries too, so an index into state.constraints still matches
    // the input list.
    ASSERT_EQ(state.constraints.size(), 5U);
    EXPECT_EQ(state.constraints[0].form, ConstraintForm::Dropped);
    // A Binary variable reaches at most 1, so q_0 >= 2 can't hold. It is dropped like the
    // redundant q_0 <= 5 above, but not silently.
    EXPECT_EQ(state.constraints[1].form, ConstraintForm::Dropped);
    EXPECT_EQ(state.constraints[2].form, ConstraintForm::Constraint);
    EXPECT_TRUE(state.constraints[2].is_equality);
    EXPECT_TRUE(state.constraints[2].keeps_constraint);
    EXPECT_EQ(state.constraints[3].form, ConstraintForm::Penalty);
    EXPECT_FALSE(state.constraints[3].keeps_constraint);
    EXPECT_DOUBLE_EQ(state.constraints[3].weight, 2.5);
    // The addresses are compared: the entry refers to the constraint's own penalty and does not
    // copy it, so the constraints have to outlive the state.
    EXPECT_EQ(&detail::PolyOf(state.constraints[3].penalty), &constraints[3]->GetPenalty());
    EXPECT_EQ(state.constraints[4].form, ConstraintForm::Dropped);
    // The constraint that never holds is reported; the one that always holds is not.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "infeasible constraint q_0 >= 2: The possible left-hand-side value is 0 <= LHS <= 1, "
                            "and the penalty function will be 0 if generated"}));
}

TEST(PlanConversion, IshikawaTurnsHighConstraintsIntoPenalties) {
    auto a = MakeAllocator({B, B, B});
    ConstraintList constraints;
    constraints.push_back(std::make_shared<Constraint>(
        LessEqual(Var(a, 0) * Var(a, 1) * Var(a, 2) + Var(a, 0), 1.0, "", PenaltyFormulation::Default)));
    AcceptableDegrees degrees{{Q, Z, Z, Z}, {Q, Z, Z, Z}, {Q, Q, Z, Z}};
    detail::ConversionState state =
        detail::PlanConversion(Var(a, 0), constraints, degrees, With(QuadratizationMethod::IshikawaKZFD));
    // The objective is a single variable and needs nothing, so reduce_degree comes from the
    // constraint alone, whose left-hand side has degree three.
    EXPECT_EQ(state.constraints[0].form, ConstraintForm::Penalty);
    EXPECT_TRUE(state.flags.reduce_degree);
}

TEST(PlanPolyConversion, SubstituteWithIsingNotQuadraticMakesIsingImpossible) {
    auto a = MakeAllocator({B, B, B});
    detail::ConversionState state = detail::PlanConversion(Var(a, 0) * Var(a, 1) * Var(a, 2), {},
                                                           Objective(Q, L), With(QuadratizationMethod::Substitute));
    // Substitute brings terms down to degree two and no lower, so an Ising limit under quadratic
    // rules that target out. Binary remains possible, and planning succeeds with it.
    EXPECT_EQ(state.ising_fit, TargetFit::Impossible);
    EXPECT_EQ(state.binary_fit, TargetFit::Fits);
    // Integer at degree 2 where none is accepted becomes Binary, within the cubic Binary limit.
    detail::PlanResult plan =
        detail::PlanPolyConversion({3, 0, 2, 0}, {3, 0, 0, 0}, QuadratizationMethod::Substitute, true);
    // The planner returns a variant; asserting the alternative first ends the test here, where
    // std::get would otherwise throw std::bad_variant_access.
    ASSERT_TRUE(std::holds_alternative<detail::DegreeDecision>(plan));
    EXPECT_TRUE(std::get<detail::DegreeDecision>(plan).integer_to_binary);
    EXPECT_FALSE(std::get<detail::DegreeDecision>(plan).reduce_degree);
}

}  // namespace
}  // namespace libzel
