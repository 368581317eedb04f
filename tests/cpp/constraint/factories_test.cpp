/*
 * Checks the functions that build constraints: EqualTo, LessEqual and GreaterEqual for one limit,
 * Clamp for a pair of optional bounds, and MakeConstraintPerElement, which applies a callback to
 * each polynomial of an array. Polynomials can be moved through these functions into the
 * condition, and the tests confirm that the storage changes hands. Clamp may change both the
 * operator and the requested formulation, depending on the bounds. NaN limits are refused at each
 * entry point, and the capturing fixture shows whether a warning was given.
 */
#include "libzel/constraint/factories.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "../poly/poly_support.hpp"
#include "../poly/warning_capture.hpp"
#include "constraint_support.hpp"
#include "libzel/array/shape_ops.hpp"
#include "libzel/poly/poly_arithmetic.hpp"

namespace libzel {
namespace {

using testing::Binaries;
using testing::Grid;
using testing::MakeAllocator;
using testing::MessageOf;
using testing::Var;

using testing::operator*;

using Op = ConditionalOperator;
using PF = PenaltyFormulation;

using FactoryTest = testing::WarningCapture;

TEST_F(FactoryTest, ScalarFactories) {
    Binaries b;
    const Poly f = b.q0 + b.q1 + b.q2;
    Constraint one_hot = EqualTo(f, 1.0, "oh");
    EXPECT_EQ(one_hot.conditional().op, Op::EQ);
    EXPECT_EQ(one_hot.conditional().right, 1.0);
    EXPECT_EQ(one_hot.conditional().left, f);
    EXPECT_EQ(one_hot.penalty_formulation(), PF::Default);
    EXPECT_EQ(one_hot.threshold(), 0.0);
    EXPECT_EQ(one_hot.weight(), 1.0);
    EXPECT_EQ(one_hot.label(), "oh");
    // Building the constraint does not compute a penalty; the field stays null until one is asked
    // for.
    EXPECT_FALSE(one_hot.penalty());
    EXPECT_EQ(one_hot.lhs_range(), std::make_pair(0.0, 3.0));

    Constraint le = LessEqual(f, 3.0, "", PF::QuadraticRelaxation);
    EXPECT_EQ(le.conditional().op, Op::LE);
    EXPECT_EQ(le.penalty_formulation(), PF::QuadraticRelaxation);
    EXPECT_EQ(le.threshold(), 1.0);
    EXPECT_EQ(GreaterEqual(f, 1.0, "", PF::RealVariable).conditional().op, Op::GE);
    EXPECT_TRUE(warnings.empty());

    // q_0 reaches 1 at most, so the value 2 cannot occur and this first infeasible condition
    // brings the first warning.
    EqualTo(b.q0, 2.0, "");
    ASSERT_EQ(warnings.size(), 1u);
}

TEST_F(FactoryTest, MovedLeftHandSideIsNotCopied) {
    Binaries b;
    Poly f = b.q0 + b.q1;
    // Either pointer may be null, depending on which form holds the terms. The assertion makes
    // sure at least one is set, since two null pointers would match later and prove nothing.
    const void *terms = f.terms().values().data();
    const void *form = f.sparse_form().get();
    ASSERT_TRUE(terms != nullptr || form != nullptr);
    Constraint c = EqualTo(std::move(f), 1.0, "");
    // The same addresses before and after show that the terms were handed over; a copy would live
    // elsewhere.
    EXPECT_EQ(c.conditional().left.terms().values().data(), terms);
    EXPECT_EQ(c.conditional().left.sparse_form().get(), form);
    EXPECT_EQ(f.size(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(f.allocator());
}

// asked is the formulation passed in and formulation the one expected back; they differ when Clamp
// falls back to Default.
struct ClampCase {
    std::optional<double> lower, upper;
    PF asked;
    Op op;
    PF formulation;
    double lower_out, right_out;
};

class ClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ClampTest, DecidesTheOperator) {
    const ClampCase &c = GetParam();
    Binaries b;
    Constraint constraint = Clamp(b.q0 + b.q1, c.lower, c.upper, "", c.asked);
    EXPECT_EQ(constraint.conditional().op, c.op);
    EXPECT_EQ(constraint.penalty_formulation(), c.formulation);
    EXPECT_EQ(constraint.conditional().lower, c.lower_out);
    EXPECT_EQ(constraint.conditional().right, c.right_out);
}

// The requested Relaxation survives just for BW. When the bounds reduce to LE, GE or EQ the
// formulation becomes Default, whereas LessEqual called directly keeps what it was given. The last
// row has bounds 1e-11 apart, which count as equal, so it becomes EQ with 2 on the right.
INSTANTIATE_TEST_SUITE_P(Cases, ClampTest,
                         ::testing::Values(ClampCase{std::nullopt, 2.0, PF::Relaxation, Op::LE, PF::Default, 0, 2},
                                           ClampCase{1.0, std::nullopt, PF::Relaxation, Op::GE, PF::Default, 0, 1},
                                           ClampCase{1.0, 2.0, PF::Relaxation, Op::BW, PF::Relaxation, 1, 2},
                                           ClampCase{2.0, 2.0 + 1e-11, PF::Relaxation, Op::EQ, PF::Default, 0, 2}));

TEST_F(FactoryTest, ClampRefusals) {
    Binaries b;
    EXPECT_EQ(MessageOf([&] { Clamp(b.q0, std::nullopt, std::nullopt, "", PF::Default); }),
              "the given bounds are not valid");
    // Both bounds are present here, so the call gets past the missing-bounds check and fails on
    // their order, 3 being above 1.
    EXPECT_EQ(MessageOf([&] { Clamp(b.q0, 3.0, 1.0, "", PF::Default); }),
              "invalid bounds for operator BW; leftmost must be smaller than or equal to right");
}

// A NaN bound holds nowhere, and its penalty would be zero everywhere.
TEST_F(FactoryTest, NaNBoundsAreRefused) {
    Binaries b;
    const double nan = std::nan("");
    const std::string right = "the right-hand side of a constraint must not be NaN";
    const std::string bounds = "the bounds of a constraint must not be NaN";
    EXPECT_EQ(MessageOf([&] { EqualTo(b.q0, nan, ""); }), right);
    EXPECT_EQ(MessageOf([&] { LessEqual(b.q0, nan, "", PF::Default); }), right);
    EXPECT_EQ(MessageOf([&] { GreaterEqual(b.q0, -nan, "", PF::Relaxation); }), right);
    // NaN is tried on either side, next to a number, next to a missing bound and on both sides. An
    // order test such as lower > upper is false for NaN, so it cannot stand in for this check.
    for (const auto &[lower, upper] : std::vector<std::pair<std::optional<double>, std::optional<double>>>{
             {0.0, nan}, {nan, 1.0}, {nan, std::nullopt}, {std::nullopt, nan}, {nan, nan}}) {
        EXPECT_EQ(MessageOf([&] { Clamp(b.q0, lower, upper, "", PF::Default); }), bounds);
        EXPECT_EQ(MessageOf([&] { Constraint(b.q0, {lower, upper}, b.q1, "", 0.0); }), bounds);
    }
    // The condition itself also refuses NaN, and the wording follows the operator: BW speaks of
    // the bounds, the others of the right-hand side.
    EXPECT_EQ(MessageOf([&] { Conditional(b.q0, Op::BW, nan, 1.0); }), bounds);
    EXPECT_EQ(MessageOf([&] { Conditional(b.q0, Op::EQ, 0.0, nan); }), right);
    // The refusal comes before the feasibility check, so no infeasibility warning is left behind.
    EXPECT_TRUE(warnings.empty());
    // Infinite bounds stay allowed.
    EXPECT_EQ(LessEqual(b.q0, HUGE_VAL, "", PF::Default).conditional().right, HUGE_VAL);
}

TEST_F(FactoryTest, OneConstraintPerElementWithNumberedLabels) {
    auto allocator = MakeAllocator(std::vector<VariableType>(24, VariableType::Binary));
    const PolyArray grid = Grid(allocator, {2, 3, 4});
    std::vector<int> axes{0, 2};
    // Summing out axes 0 and 2 of shape (2, 3, 4) leaves axis 1, so there are three sums of 2 * 4
    // = 8 variables each.
    PolyArray sums = SumPolyArray(grid, axes);
    ASSERT_EQ(sums.shape(), (std::vector<std::size_t>{3}));
    // The callback receives each element as an rvalue together with its finished label, the prefix
    // followed by the position: c0, c1, c2.
    const ConstraintList list = MakeConstraintPerElement(
        sums, "c", [](Poly &&p, const std::string &label) { return EqualTo(std::move(p), 1.0, label); });
    ASSERT_EQ(list.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(list[k]->label(), "c" + std::to_string(k));
        // One step along axis 0 skips 12 ids and one along axis 1 skips 4, so sum 1 gathers ids 4
        // to 7 and 16 to 19.
        Poly expected;
        for (std::size_t i = 0; i < 2; ++i)
            for (std::size_t j = 0; j < 4; ++j) expected += Var(allocator, static_cast<IndexType>(i * 12 + k * 4 + j));
        EXPECT_EQ(list[k]->conditional().left, expected);
    }
    // The elements were moved out.
    for (const Poly &p : sums) EXPECT_EQ(p.size(), 0u);

    std::vector<int> none;
    // With no axes to sum, the result has the 24 elements of the grid. They are moved out below,
    // so they must be copies, or the grid would be emptied as well.
    PolyArray same = SumPolyArray(grid, none);
    const ConstraintList unlabelled = MakeConstraintPerElement(
        same, "", [](Poly &&p, const std::string &label) { return LessEqual(std::move(p), 1.0, label, PF::Default); });
    ASSERT_EQ(unlabelled.size(), 24u);
    for (const auto &c : unlabelled) EXPECT_EQ(c->label(), "");
    // The argument array is untouched.
    EXPECT_EQ(*grid.data(), Var(allocator, 0));
}

}  // namespace
}  // namespace libzel
