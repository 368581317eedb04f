/*
 * Checks DomainWall, which turns a row of binary or Ising variables into a condition equal to
 * zero, and DomainWalls, which does so for each run along the last axis of an array. The left-hand
 * side counts the neighbours that step the wrong way, so it is zero just when the row is ordered
 * and can serve as the penalty without being squared. Short rows are compared with polynomials
 * written by hand, and rows of five by trying each assignment. The remaining tests cover which
 * elements form a run and which input is refused.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "../poly/poly_support.hpp"
#include "../poly/warning_capture.hpp"
#include "brute_force.hpp"
#include "constraint_support.hpp"
#include "libzel/array/shape_ops.hpp"
#include "libzel/constraint/factories.hpp"
#include "libzel/poly/poly_arithmetic.hpp"

namespace libzel {
namespace {

using testing::Grid;
using testing::MakeAllocator;
using testing::MessageOf;
using testing::Row;
using testing::Var;

using testing::operator*;

TEST(DomainWallTest, SmallRunsAsWritten) {
    auto b = MakeAllocator(std::vector<VariableType>(3, VariableType::Binary));
    const Poly x0 = Var(b, 0), x1 = Var(b, 1), x2 = Var(b, 2);
    // Ascending forbids a 1 followed by a 0, which x0 (1 - x1) detects. Descending forbids a 0
    // followed by a 1, which is x1 (1 - x0). Both share the product term and differ in the linear
    // one.
    EXPECT_EQ(DomainWall(Row({x0, x1}), "", true).conditional().left, x0 + -1.0 * (x0 * x1));
    EXPECT_EQ(DomainWall(Row({x0, x1}), "", false).conditional().left, x1 + -1.0 * (x0 * x1));
    Constraint three = DomainWall(Row({x0, x1, x2}), "dw", true);
    const Poly p = x0 + x1 + -1.0 * (x0 * x1) + -1.0 * (x1 * x2);
    EXPECT_EQ(three.conditional().left, p);
    EXPECT_EQ(three.conditional().op, ConditionalOperator::EQ);
    EXPECT_EQ(three.conditional().right, 0.0);
    // Three variables form two neighbouring pairs, hence the upper end 2. It is a bound and not a
    // reached value: two wrong steps in a row would need x1 to be 0 and 1 at once.
    EXPECT_EQ(three.lhs_range(), std::make_pair(0.0, 2.0));
    EXPECT_EQ(three.weight(), 1.0);
    EXPECT_EQ(three.threshold(), 0.0);
    EXPECT_EQ(three.label(), "dw");
    EXPECT_EQ(three.penalty_formulation(), PenaltyFormulation::Default);
    EXPECT_EQ(three.GetPenalty(), p);  // the left-hand side itself, not its square

    auto s = MakeAllocator(std::vector<VariableType>(3, VariableType::Ising));
    const Poly s0 = Var(s, 0), s1 = Var(s, 1), s2 = Var(s, 2);
    // With x = (1 + s) / 2 a pair becomes (1 + s0 - s1 - s0 s1) / 4. Adding the second pair
    // cancels s1, which ends one pair and starts the next, so just the outer variables keep a
    // linear term.
    EXPECT_EQ(DomainWall(Row({s0, s1, s2}), "", true).conditional().left,
              Poly(0.5) + 0.25 * s0 + -0.25 * s2 + -0.25 * (s0 * s1) + -0.25 * (s1 * s2));

    // A repeated binary variable: x - x x = 0 always.
    EXPECT_EQ(DomainWall(Row({x0, x0}), "", true).conditional().left.size(), 0u);
}

// P counts the adjacent pairs that step against the direction.
class DomainWallCountTest : public ::testing::TestWithParam<std::tuple<VariableType, bool>> {};

TEST_P(DomainWallCountTest, CountsWrongSteps) {
    const auto [type, ascending] = GetParam();
    const std::size_t n = 5;
    auto allocator = MakeAllocator(std::vector<VariableType>(n, type));
    std::vector<Poly> run;
    for (IndexType id = 0; id < n; ++id) run.push_back(Var(allocator, id));
    Constraint c = DomainWall(Row(run), "", ascending);
    // The lower of the two values a variable can take; the upper one is 1 for both types.
    const double low = type == VariableType::Binary ? 0.0 : -1.0;
    testing::ForEachAssignment(*allocator, n, [&](const std::vector<double> &v) {
        int wrong = 0;
        for (std::size_t j = 0; j + 1 < n; ++j) {
            // For example 1, 0, 1, 0, 0 has two wrong steps when ascending, at the first and third
            // pair, and one when descending, at the second.
            if (ascending ? (v[j] == 1.0 && v[j + 1] == low) : (v[j] == low && v[j + 1] == 1.0)) ++wrong;
        }
        EXPECT_DOUBLE_EQ(testing::ValueAt(c.conditional().left, v), wrong);
        // The penalty has to equal the count itself: two wrong steps give 2, where a squared
        // equality would give 4.
        EXPECT_DOUBLE_EQ(testing::ValueAt(c.GetPenalty(), v), wrong);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, DomainWallCountTest,
                         ::testing::Combine(::testing::Values(VariableType::Binary, VariableType::Ising),
                                            ::testing::Bool()));

TEST(DomainWallTest, RunsAlongTheLastAxisOfAView) {
    auto allocator = MakeAllocator(std::vector<VariableType>(12, VariableType::Binary));
    const PolyArray grid = Grid(allocator, {3, 4});
    const PolyArray columns = TransposeView(grid);  // (4, 3): run k is column k of the grid
    const ConstraintList list = DomainWalls(columns, "dw", true);
    ASSERT_EQ(list.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        std::vector<Poly> column;
        // Ids run row by row through the 3 by 4 grid, so column 1 holds ids 1, 5 and 9. An
        // implementation that read the storage in order and ignored the strides of the view would
        // take 0, 1 and 2 for its first run.
        for (std::size_t i = 0; i < 3; ++i) column.push_back(Var(allocator, static_cast<IndexType>(i * 4 + k)));
        EXPECT_EQ(list[k]->conditional().left, DomainWall(Row(column), "", true).conditional().left) << k;
        EXPECT_EQ(list[k]->label(), "dw" + std::to_string(k));
    }

    // The leading axes are flattened into one list, so shape (1, 3, 4) gives 1 * 3 = 3 runs of
    // length 4, and run 1 holds ids 4 to 7.
    const PolyArray cube = Grid(allocator, {1, 3, 4});
    const ConstraintList rows = DomainWalls(cube, "", false);
    ASSERT_EQ(rows.size(), 3u);
    // An empty label stays empty; no number is added to it.
    EXPECT_EQ(rows[1]->label(), "");
    EXPECT_EQ(rows[1]->conditional().left,
              DomainWall(Row({Var(allocator, 4), Var(allocator, 5), Var(allocator, 6), Var(allocator, 7)}), "", false)
                  .conditional()
                  .left);
}

TEST(DomainWallTest, Refusals) {
    auto allocator = MakeAllocator({VariableType::Binary, VariableType::Binary, VariableType::Ising,
                                    VariableType::Integer});
    const Poly q0 = Var(allocator, 0), q1 = Var(allocator, 1), s = Var(allocator, 2), n = Var(allocator, 3);
    const std::string too_short = "length of polynomial array must be >= 2";
    const std::string only = "domain wall constraint supports only binary or Ising variables";
    EXPECT_EQ(MessageOf([&] { DomainWall(Row({q0}), "", true); }), too_short);
    EXPECT_EQ(MessageOf([&] { DomainWall(Row({}), "", true); }), too_short);
    EXPECT_EQ(MessageOf([&] { DomainWall(CreatePolyArray(q0), "", true); }), too_short);
    // The limit applies to the last axis: three runs of one element each are too short, however
    // many elements the array has.
    EXPECT_EQ(MessageOf([&] { DomainWalls(Grid(allocator, {3, 1}), "", true); }), too_short);
    // Each element has to be a bare variable, so a scaled variable, a sum and a constant are
    // refused along with the integer. The Ising variable s is a valid type by itself but may not
    // be mixed with the binary q0.
    for (const Poly &bad : {s, 2.0 * q1, q0 + q1, Poly(1.0), n})
        EXPECT_EQ(MessageOf([&] { DomainWall(Row({q0, bad}), "", true); }), only);
    EXPECT_TRUE(DomainWalls(CreatePolyArray(std::vector<std::size_t>{0, 4}), "", true).empty());
    // With no runs there is nothing to check, so a last axis of length 1 yields an empty list here
    // and not the length error.
    EXPECT_TRUE(DomainWalls(CreatePolyArray(std::vector<std::size_t>{0, 1}), "", true).empty());
}

TEST(DomainWallTest, VariablesOfTwoAllocatorsAreRefused) {
    auto a = MakeAllocator({VariableType::Binary});
    auto b = MakeAllocator({VariableType::Binary, VariableType::Binary, VariableType::Binary});
    // Both variables are binary, so the type rule is met and the differing allocators are what
    // gets refused.
    EXPECT_EQ(MessageOf([&] { DomainWall(Row({Var(a, 0), Var(b, 2)}), "", true); }),
              "arithmetic operation between polynomials with different variable allocator is invalid");
}

}  // namespace
}  // namespace libzel
