/*
 * Checks how a Constraint is built from a condition or from a pair of bounds, when it warns, and
 * how its weight, cached penalties, copies and satisfaction test behave. Tests on the capturing
 * fixture read the collected messages from `warnings`, so the count after each construction
 * matters, while refused calls are compared by message through MessageOf. Parameterised suites
 * cover the operators near their limits. The last tests fix the text of conditions and the names
 * of penalty formulations.
 */
#include "libzel/constraint/constraint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../heap_counter.hpp"
#include "../poly/poly_support.hpp"
#include "../poly/warning_capture.hpp"
#include "constraint_support.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/values.hpp"
#include "libzel/process/settings.hpp"
#include "../shared_constants.hpp"

namespace libzel {
namespace {

using testing::MakeAllocator;
using testing::MessageOf;
using testing::Var;

using testing::operator*;

using Op = ConditionalOperator;
using PF = PenaltyFormulation;


using ConstraintTest = testing::WarningCapture;

// Rebuilds the warning word for word. The numbers come in as text because the library prints them
// in short form, such as -1 and not -1.0.
std::string Infeasible(const std::string &condition, const std::string &min, const std::string &max) {
    return "infeasible constraint " + condition + ": The possible left-hand-side value is " + min + " <= LHS <= " +
           max + ", and the penalty function will be 0 if generated";
}

struct Bits {
    std::shared_ptr<VariableAllocator> allocator = MakeAllocator({VariableType::Binary, VariableType::Binary});
    Poly q0 = Var(allocator, 0), q1 = Var(allocator, 1);
};

// The optional bounds are the input and the rest is what the constructor must store. Conditions
// with one limit keep it in right, even when it was given as the lower bound, and leave lower at
// 0.
struct BoundsCase {
    std::optional<double> lower, upper;
    Op op;
    double expected_lower, expected_right;
};

class BoundsConstructorTest : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(BoundsConstructorTest, ConditionFromBounds) {
    const BoundsCase &c = GetParam();
    Bits b;
    // The penalty is passed in and differs from the left-hand side, so the checks below can tell
    // that it is stored as given.
    Constraint constraint(b.q0 + b.q1, {c.lower, c.upper}, b.q0, "cap", 0.0);
    EXPECT_EQ(constraint.conditional().op, c.op);
    EXPECT_EQ(constraint.conditional().lower, c.expected_lower);
    EXPECT_EQ(constraint.conditional().right, c.expected_right);
    EXPECT_EQ(constraint.conditional().left, b.q0 + b.q1);
    EXPECT_EQ(*constraint.penalty(), b.q0);
    EXPECT_EQ(constraint.label(), "cap");
    EXPECT_EQ(constraint.threshold(), 0.0);
    EXPECT_EQ(constraint.penalty_formulation(), PF::Default);
}

// A missing lower bound gives LE and a missing upper bound gives GE. Bounds 2 and 2 + 1e-11 are
// close enough to count as one value, so they become EQ with 2 on the right. Bounds clearly apart,
// such as 1 and 3, stay BW and use both fields.
INSTANTIATE_TEST_SUITE_P(Cases, BoundsConstructorTest,
                         ::testing::Values(BoundsCase{std::nullopt, 3.0, Op::LE, 0.0, 3.0},
                                           BoundsCase{1.0, std::nullopt, Op::GE, 0.0, 1.0},
                                           BoundsCase{2.0, 2.0 + 1e-11, Op::EQ, 0.0, 2.0},
                                           BoundsCase{1.0, 3.0, Op::BW, 1.0, 3.0}));

TEST_F(ConstraintTest, BoundsRefused) {
    Bits b;
    EXPECT_EQ(MessageOf([&] { Constraint(b.q0, {std::nullopt, std::nullopt}, b.q0, "", 0.0); }),
              "at least one of lower or upper must not be None");
    EXPECT_EQ(MessageOf([&] { Constraint(b.q0, {3.0, 1.0}, b.q0, "", 0.0); }),
              "invalid bounds for operator BW; leftmost must be smaller than or equal to right");
}

TEST_F(ConstraintTest, InfeasibleConditionsWarnAndBuild) {
    Bits b;
    // q_0 lies between 0 and 1, so q_0 <= -1 can never hold. That is a warning and not an error:
    // the object exists and its range can be read.
    Constraint le(b.q0, {std::nullopt, -1.0}, b.q0, "", 0.0);
    EXPECT_EQ(le.lhs_range(), std::make_pair(0.0, 1.0));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], Infeasible("q_0 <= -1", "0", "1"));
    Constraint lt(Conditional(b.q0, Op::LT, 0.0), nullptr, "");
    EXPECT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1], Infeasible("q_0 < 0", "0", "1"));
    // The limit itself is reachable here, since q_0 = 0 meets q_0 <= 0. The count therefore stays
    // at 2, whereas the strict form above did warn.
    Constraint le0(Conditional(b.q0, Op::LE, 0.0), nullptr, "");
    EXPECT_EQ(warnings.size(), 2u);
}

// lower matters for BW alone; the rows of the other operators pass 0 as a filler.
struct FeasibilityCase {
    Op op;
    double lower, right;
    bool infeasible;
};

// WarningCapture is already a test fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second ::testing::Test base.
class FeasibilityTest : public testing::WarningCapture, public ::testing::WithParamInterface<FeasibilityCase> {};

// Range (0, 2) of q0 + q1, tested exactly.
TEST_P(FeasibilityTest, WarnsExactlyWhenNothingInTheRangeHolds) {
    const FeasibilityCase &c = GetParam();
    Bits b;
    Constraint constraint(Conditional(b.q0 + b.q1, c.op, c.lower, c.right), nullptr, "");
    EXPECT_EQ(warnings.size(), c.infeasible ? 1u : 0u);
}

// The range check has no tolerance: EQ with -1e-12 warns although it is that close to 0. Strict
// operators also warn when the limit sits on the end of the range, as LT 0 and GT 2 do, because
// the end itself does not satisfy them. BW is feasible as soon as the intervals touch, so [-1, 0]
// passes by the single point 0, while [2.5, 3] and [-2, -1] miss the range on either side.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeasibilityTest,
    ::testing::Values(FeasibilityCase{Op::EQ, 0, 2.0, false}, FeasibilityCase{Op::EQ, 0, 2.5, true},
                      FeasibilityCase{Op::EQ, 0, -1e-12, true}, FeasibilityCase{Op::LE, 0, 0.0, false},
                      FeasibilityCase{Op::LE, 0, -0.5, true}, FeasibilityCase{Op::GE, 0, 2.0, false},
                      FeasibilityCase{Op::GE, 0, 2.1, true}, FeasibilityCase{Op::LT, 0, 0.0, true},
                      FeasibilityCase{Op::LT, 0, 0.1, false}, FeasibilityCase{Op::GT, 0, 2.0, true},
                      FeasibilityCase{Op::GT, 0, 1.9, false}, FeasibilityCase{Op::BW, 2.5, 3.0, true},
                      FeasibilityCase{Op::BW, -2.0, -1.0, true}, FeasibilityCase{Op::BW, -1.0, 0.0, false}));

// The default threshold depends on the formulation: 1 for the three relaxations and 0 for the
// others. A threshold given explicitly wins, as 0.25 does over the relaxation default of 1.
TEST_F(ConstraintTest, ThresholdDefaultsByFormulation) {
    Bits b;
    for (PF f : {PF::Default, PF::IntegerVariable, PF::RealVariable})
        EXPECT_EQ(Constraint(Conditional(b.q0, Op::LE, 1.0), nullptr, "", f).threshold(), 0.0);
    for (PF f : {PF::Relaxation, PF::LinearRelaxation, PF::QuadraticRelaxation})
        EXPECT_EQ(Constraint(Conditional(b.q0, Op::LE, 1.0), nullptr, "", f).threshold(), 1.0);
    EXPECT_EQ(Constraint(Conditional(b.q0, Op::LE, 1.0), nullptr, "", PF::Relaxation, 0.25).threshold(), 0.25);
}

TEST_F(ConstraintTest, WeightRule) {
    Bits b;
    Constraint c(Conditional(b.q0 + b.q1, Op::EQ, 1.0), nullptr, "");
    EXPECT_EQ(c.weight(), 1.0);
    // Called for its side effect: it fills the cached penalties that the next steps watch.
    c.GetWeightedPenalty();
    const auto cached = c.weighted_penalty();
    // A difference of 5e-11 counts as no change, so the old weight and the cached weighted penalty
    // both stay. Storing the new number while keeping the cache would leave the two out of step.
    c.SetWeight(1.00000000005);
    EXPECT_EQ(c.weight(), 1.0);
    EXPECT_EQ(c.weighted_penalty(), cached);
    // A real change drops the weighted penalty, which contains the weight. The unweighted one does
    // not depend on it and is kept.
    c.SetWeight(2.0);
    EXPECT_EQ(c.weight(), 2.0);
    EXPECT_FALSE(c.weighted_penalty());
    EXPECT_TRUE(c.penalty());
    EXPECT_EQ(MessageOf([&] { c.SetWeight(-0.5); }), "penalty weight cannot be set to a negative value");
    EXPECT_EQ(c.weight(), 2.0);
}

// Not guarded: an infinite or NaN weight is kept, and the conversion refuses
// the penalty it gives.
TEST_F(ConstraintTest, NonFiniteWeightsAreKept) {
    Bits b;
    Constraint c(Conditional(b.q0, Op::EQ, 1.0), nullptr, "");
    // Negative infinity is below zero and refused like any negative weight. Positive infinity and
    // NaN pass, as NaN compares false with zero.
    EXPECT_EQ(MessageOf([&] { c.SetWeight(-kInf); }), "penalty weight cannot be set to a negative value");
    EXPECT_EQ((c / 0.0).weight(), kInf);
    EXPECT_TRUE(std::isnan((c * kNaN).weight()));
    c.SetWeight(kInf);
    EXPECT_EQ(c.weight(), kInf);
    c.SetWeight(0.0);
    // In IEEE arithmetic 0 times infinity is NaN, so scaling can produce a NaN weight from
    // operands that are not NaN.
    c *= kInf;
    EXPECT_TRUE(std::isnan(c.weight()));
}

TEST_F(ConstraintTest, ScalingCopies) {
    Bits b;
    Constraint c(Conditional(b.q0, Op::EQ, 1.0), nullptr, "");
    // The copy would differ from weight 1 by 1e-11, which falls under the same no-change rule as
    // SetWeight.
    EXPECT_EQ((c * 1.00000000001).weight(), 1.0);
    EXPECT_EQ((c * 0.5).weight(), 0.5);
    EXPECT_EQ((c / 4.0).weight(), 0.25);
    EXPECT_EQ(MessageOf([&] { (void)(c * -1.0); }), "penalty weight cannot be set to a negative value");
    EXPECT_EQ(c.weight(), 1.0);
    c *= 3.0;
    EXPECT_EQ(c.weight(), 3.0);
    c /= 2.0;
    EXPECT_EQ(c.weight(), 1.5);
    c.SetWeight(0.0);
    // The check is on the resulting weight and not on the factor. 0 * -1 gives negative zero,
    // which is not below zero and compares equal to 0.0.
    EXPECT_EQ((c * -1.0).weight(), 0.0);
}

TEST_F(ConstraintTest, Equality) {
    Bits b;
    Constraint a(Conditional(b.q0, Op::EQ, 1.0), nullptr, "a");
    // A copy shares the condition object, and equality depends on that sharing as well as on the
    // weight and label. Two constraints built apart from equal polynomials are therefore unequal.
    Constraint copy(a);
    EXPECT_TRUE(a == copy);
    copy.SetWeight(2.0);
    EXPECT_FALSE(a == copy);
    // Built separately from equal polynomials: two conditions.
    EXPECT_FALSE(Constraint(Conditional(b.q0, Op::EQ, 1.0), nullptr, "a") ==
                 Constraint(Conditional(b.q0, Op::EQ, 1.0), nullptr, "a"));
    // Cached penalties take part in equality. This copy is taken before a computes its penalty, so
    // the two differ afterwards, while a copy taken later carries the cache along and is equal
    // again.
    Constraint before(a);
    a.GetWeightedPenalty();
    EXPECT_FALSE(a == before);
    Constraint after(a);
    EXPECT_TRUE(a == after);
    after.SetLabel("b");
    EXPECT_FALSE(a == after);
}

TEST_F(ConstraintTest, MoveLeavesTheSourceEmpty) {
    Bits b;
    // A penalty is supplied so that the checks can see the move take it too, along with the
    // condition and the label.
    Constraint a(Conditional(b.q0, Op::EQ, 1.0), std::make_shared<const Poly>(b.q1), "label");
    Constraint moved(std::move(a));
    EXPECT_FALSE(a.shared_conditional());  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(a.penalty());
    EXPECT_TRUE(a.label().empty());
    EXPECT_EQ(moved.label(), "label");
}

// A file of many rows holds one constraint per row: the condition and what
// copies share with it (the lock of the penalty caches) take one block, the
// one-hot form none until it is read, and a copy none.
TEST_F(ConstraintTest, KeepsOneSharedBlockBesidesItsPolynomial) {
    Bits b;
    // Built before counting starts, and moved in below, so the storage of the polynomial itself
    // stays out of the count.
    Poly left = b.q0 + b.q1;
    std::optional<Constraint> a;
    {
        testing::HeapCount count;
        // The label is short enough for the usual small-string buffer, so it adds no heap block of
        // its own.
        a.emplace(Conditional(std::move(left), Op::LE, 1.0), nullptr, "c0");
        EXPECT_EQ(count.live_blocks(), 1);
    }
    testing::HeapCount count;
    Constraint copy(*a);
    EXPECT_EQ(count.live_blocks(), 0);
    // Equal addresses show that the one-hot form lives in the shared block: it is built on first
    // reading and then serves the original and its copies.
    EXPECT_EQ(&copy.GetOneHotForm(), &a->GetOneHotForm());
    EXPECT_EQ(copy.shared_conditional(), a->shared_conditional());
}

struct SatisfactionCase {
    Op op;
    double offset;  // x - right
    bool satisfied;
};

class SatisfactionTest : public ::testing::TestWithParam<SatisfactionCase> {};

TEST_P(SatisfactionTest, ToleranceOfEachOperator) {
    const SatisfactionCase &c = GetParam();
    auto allocator = MakeAllocator({VariableType::Real});
    const double right = 3.0;
    // The variable is compared with 3 on the right. BW takes 1 as its lower bound, so it accepts
    // the interval from 1 to 3, while the other operators ignore the 0.
    Constraint constraint(Conditional(Var(allocator, 0), c.op, c.op == Op::BW ? 1.0 : 0.0, right), std::nullopt,
                          nullptr, "");
    EXPECT_EQ(constraint.IsSatisfied(Values(allocator, {right + c.offset})), c.satisfied);
    // The same value goes through both overloads, Values and ValueTable, which must agree.
    ValueTable table;
    table.try_emplace(0, right + c.offset);
    EXPECT_EQ(constraint.IsSatisfied(table, allocator), c.satisfied);
}

// The tolerance lies between 5e-11 and 2e-10. It widens the operators that include their limit and
// narrows the strict ones: LE accepts 3 + 5e-11, while LT rejects 3 - 5e-11 as too close to 3 and
// accepts 3 - 2e-10. BW is widened at both ends, so 1 - 5e-11 passes and 0.9 does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SatisfactionTest,
    ::testing::Values(SatisfactionCase{Op::LT, -5e-11, false}, SatisfactionCase{Op::LE, -5e-11, true},
                      SatisfactionCase{Op::LT, -2e-10, true}, SatisfactionCase{Op::EQ, 5e-11, true},
                      SatisfactionCase{Op::LE, 5e-11, true}, SatisfactionCase{Op::GE, 5e-11, true},
                      SatisfactionCase{Op::GT, 5e-11, false}, SatisfactionCase{Op::GT, 2e-10, true},
                      SatisfactionCase{Op::EQ, 2e-10, false}, SatisfactionCase{Op::GE, -2e-10, false},
                      SatisfactionCase{Op::BW, 5e-11, true}, SatisfactionCase{Op::BW, -2.0, true},
                      SatisfactionCase{Op::BW, -2.0 - 5e-11, true}, SatisfactionCase{Op::BW, -2.1, false}));

// Comparisons with NaN are false, so a condition rewritten as a negation, such as !(x > right),
// would wrongly become true here.
TEST(ConditionalTest, NaNSatisfiesNothing) {
    for (Op op : {Op::EQ, Op::LE, Op::GE, Op::LT, Op::GT, Op::BW})
        EXPECT_FALSE(Conditional(Poly(), op, 0.0, 1.0).IsSatisfiedBy(kNaN)) << static_cast<int>(op);
}

TEST_F(ConstraintTest, SatisfactionUnderATable) {
    Bits b;
    Constraint c(Conditional(b.q0 + b.q1, Op::EQ, 1.0), nullptr, "");
    ValueTable partial;
    partial.try_emplace(0, 1.0);
    EXPECT_EQ(MessageOf([&] { c.IsSatisfied(partial, b.allocator); }), "Variable q_1 is not found in the map");
    ValueTable with_nan = partial;
    // A NaN entry in a table counts as a missing one and gives the same message as no entry at
    // all.
    with_nan.try_emplace(1, kNaN);
    EXPECT_EQ(MessageOf([&] { c.IsSatisfied(with_nan, b.allocator); }), "Variable q_1 is not found in the map");

    ValueTable two;
    two.try_emplace(0, 2.0);
    two.try_emplace(1, 0.0);
    // The value 2 is outside the range of a binary variable, which warns but does not stop the
    // evaluation: 2 + 0 is compared with 1 and fails.
    EXPECT_FALSE(c.IsSatisfied(two, b.allocator));
    EXPECT_EQ(warnings, std::vector<std::string>{"Substituting variable q_0 with 2 is out of bounds."});

    auto other = MakeAllocator({VariableType::Binary});
    // The table does hold an entry for id 0, yet ids have meaning only within their allocator, so
    // a foreign one is refused before any comparison.
    EXPECT_EQ(MessageOf([&] { c.IsSatisfied(two, other); }),
              "arithmetic operation between polynomials with different variable allocator is invalid");
    EXPECT_EQ(MessageOf([&] { c.IsSatisfied(Values(other, {1.0})); }),
              "arithmetic operation between polynomials with different variable allocator is invalid");
    // Values without a value take the variable's default (0 for Binary).
    EXPECT_FALSE(c.IsSatisfied(Values(b.allocator, {})));
    // In Values a NaN means unset and does not throw as it does in a table. q_0 falls back to 0,
    // and 0 + 1 meets the condition.
    EXPECT_TRUE(c.IsSatisfied(Values(b.allocator, {kNaN, 1.0})));
}

TEST_F(ConstraintTest, ConditionText) {
    Bits b;
    const Poly p = b.q0 + 2.0 * b.q1;
    EXPECT_EQ(Format("{}", Conditional(p, Op::BW, 1.0, 2.5)), "1 <= q_0 + 2 q_1 <= 2.5");
    EXPECT_EQ(Format("{:l}", Conditional(p, Op::BW, 1.0, 2.5)), "1 \\le q_0 + 2 q_1 \\le 2.5");
    const std::pair<Op, const char *> plain[] = {
        {Op::EQ, "=="}, {Op::LE, "<="}, {Op::GE, ">="}, {Op::LT, "<"}, {Op::GT, ">"}};
    for (auto [op, text] : plain) {
        EXPECT_EQ(Format("{}", Conditional(b.q0, op, 3.0)), std::string("q_0 ") + text + " 3");
        EXPECT_EQ(Format("{:r}", Conditional(b.q0, op, 3.0)), std::string("q_0 ") + text + " 3");
    }
    EXPECT_EQ(Format("{:l}", Conditional(b.q0, Op::LT, 3.0)), "q_0 \\lt 3");
    // When both letters are given the last one decides: rl prints LaTeX and lr prints plain text.
    EXPECT_EQ(Format("{:rl}", Conditional(b.q0, Op::GE, 3.0)), "q_0 \\ge 3");
    EXPECT_EQ(Format("{:lr}", Conditional(b.q0, Op::GE, 3.0)), "q_0 >= 3");
    EXPECT_EQ(Format("{}", Conditional(b.q0, Op::LE, 0.00001)), "q_0 <= 1e-05");
    EXPECT_EQ(Format("{}", Conditional(b.q0, Op::LE, 1e16)), "q_0 <= 1e+16");
    // The precision is global to the process, so it is put back afterwards; otherwise later tests
    // that print numbers would see 3 digits.
    const std::uint32_t saved = GlobalPrintOptions.precision;
    GlobalPrintOptions.precision = 3;
    EXPECT_EQ(Format("{}", Conditional(b.q0, Op::LE, 1.0 / 3)), "q_0 <= 0.333");
    GlobalPrintOptions.precision = saved;
    // fmt::runtime puts the check of the format string off until the call. Without it a bad
    // specifier could be rejected at compile time and the test would not build.
    EXPECT_THROW((void)Format(fmt::runtime("{:x}"), Conditional(b.q0, Op::LE, 1.0)), fmt::format_error);
}

TEST(PenaltyFormulationTest, NamesAndTexts) {
    EXPECT_EQ(Format("{}", PF::LinearRelaxation), "LinearRelaxation");
    EXPECT_EQ(Format("{:r}", PF::LinearRelaxation), "PenaltyFormulation.LinearRelaxation");
    // 9 is not an enumerator; it prints as empty text and does not throw.
    EXPECT_EQ(Format("{}", static_cast<PF>(9)), "");
    EXPECT_THROW((void)Format(fmt::runtime("{:l}"), PF::Default), fmt::format_error);
    EXPECT_EQ(detail::GetPenaltyFormulation(std::string("quadraticrelaxation")), PF::QuadraticRelaxation);
    EXPECT_EQ(detail::GetEnumMember<PF>("INTEGERVARIABLE"), PF::IntegerVariable);
    EXPECT_EQ(detail::GetPenaltyFormulation(PF::RealVariable), PF::RealVariable);
    // The lookup ignores case but needs the whole name: shortened or padded names are refused, and
    // the message repeats the input with its spaces.
    for (const char *bad : {"Quadratic", " Relaxation", "Relaxation "}) {
        EXPECT_EQ(MessageOf([&] { detail::GetEnumMember<PF>(bad); }),
                  std::string("conversion from string ") + bad + " to enum type PenaltyFormulation failed");
    }
}

}  // namespace
}  // namespace libzel
