/*
 * Checks degree reduction that replaces a product of two Binary variables by a new variable and
 * ties the two together with a constraint. SubstitutionManager counts pairs, picks the next pair
 * to replace and keeps the substitutions with their weights, so later terms can reuse them.
 * ReduceDegreeBySubstitution applies this to a state and returns the constraints, which
 * AddSubstitutionConstraints then puts into the state. The tests cover sharing, tie-breaking,
 * weights and refused input.
 */
#include "libzel/conversion/substitution.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "../poly/poly_support.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "type_letters.hpp"

namespace libzel {
namespace {

using detail::PairKey;
using detail::SubstitutionManager;
using testing::MakeAllocator;
using testing::operator*;
using testing::Var;


Poly Term(const std::shared_ptr<VariableAllocator> &a, std::initializer_list<IndexType> ids, double c = 1.0) {
    return Poly(a, Poly::Term(Symbols(ids), c));
}

// Keeps a reference to the objective, which therefore has to outlive the state, or at least the
// reduction that replaces it.
detail::ConversionState StateOf(const Poly &objective) {
    detail::ConversionState state;
    state.objective = std::cref(objective);
    state.objective_degrees = detail::GetDegreePerVariableType(objective);
    return state;
}

TEST(ReduceDegreeBySubstitution, SharesOnePairAcrossTerms) {
    auto a = MakeAllocator({B, B, B, B});
    Poly objective = Term(a, {0, 1, 2}) + Term(a, {0, 1, 3});
    detail::ConversionState state = StateOf(objective);
    std::vector<Constraint> added =
        detail::ReduceDegreeBySubstitution(state, objective, {2, 2, 2}, 1.5, false);
    // y = x0 x1 is variable 4.
    EXPECT_EQ(detail::PolyOf(state.objective), Term(a, {2, 4}) + Term(a, {3, 4}));
    ASSERT_EQ(added.size(), 1U);
    const Constraint &c = added[0];
    // The left-hand side x0 x1 - y compared for equality forces y to be the product.
    EXPECT_EQ(c.conditional().left, Term(a, {0, 1}) + Term(a, {4}, -1.0));
    EXPECT_EQ(c.conditional().op, ConditionalOperator::EQ);
    // The weight adds up the absolute coefficients of the terms that use the pair and multiplies
    // by the factor passed in: 1.5 * (1 + 1) = 3.
    EXPECT_DOUBLE_EQ(c.weight(), 3.0);
    // This penalty is 0 exactly when y = x0 x1. With x0 = x1 = 1 it is 1 - 2 - 2 + 3 = 0 for y = 1
    // and 1 for y = 0; with both at 0 a wrong y = 1 costs 3.
    EXPECT_EQ(*c.penalty(), Term(a, {0, 1}) + Term(a, {0, 4}, -2.0) + Term(a, {1, 4}, -2.0) + Term(a, {4}, 3.0));
    EXPECT_EQ(c.penalty_formulation(), PenaltyFormulation::Default);
    EXPECT_TRUE(c.label().empty());

    // The constraints are moved away here, so the checks through c have to come before this call.
    detail::AddSubstitutionConstraints(state, std::move(added));
    ASSERT_EQ(state.constraints.size(), 1U);
    EXPECT_EQ(state.constraints[0].form, detail::ConstraintForm::Penalty);
    EXPECT_DOUBLE_EQ(state.constraints[0].weight, 3.0);
    EXPECT_EQ(state.added_constraints.size(), 1U);
}

TEST(ReduceDegreeBySubstitution, QuadraticEqualitiesKeepTheConstraint) {
    auto a = MakeAllocator({B, B, B});
    Poly objective = Term(a, {0, 1, 2}, -2.0);
    detail::ConversionState state = StateOf(objective);
    // The last argument says that quadratic equalities are acceptable as they stand, so the
    // penalty stays empty and the entry is kept as a constraint. The weight is still set, from the
    // absolute value of the coefficient: 1.0 * |-2| = 2.
    std::vector<Constraint> added = detail::ReduceDegreeBySubstitution(state, objective, {2, 2, 2}, 1.0, true);
    ASSERT_EQ(added.size(), 1U);
    EXPECT_EQ(added[0].penalty()->size(), 0U);
    EXPECT_DOUBLE_EQ(added[0].weight(), 2.0);
    detail::AddSubstitutionConstraints(state, std::move(added));
    EXPECT_EQ(state.constraints[0].form, detail::ConstraintForm::Constraint);
}

TEST(SubstitutionManager, PairsByCountThenByIds) {
    auto a = MakeAllocator({B, B, B, B});
    Poly p = Term(a, {0, 1, 2, 3});
    SubstitutionManager manager;
    manager.CountPairs(p, 2);
    // Four Binary variables in one term make 4 * 3 / 2 = 6 pairs, each counted once.
    EXPECT_EQ(manager.pair_counts().size(), 6U);
    // Ties go to the smaller ids: y4 = x0 x1, y5 = x2 x3.
    EXPECT_EQ(manager.ReduceDegree(p, 2, 1.0, false), Term(a, {4, 5}));
    EXPECT_EQ(manager.substitutions().find(PairKey(0, 1))->second.variable, 4U);
    EXPECT_EQ(manager.substitutions().find(PairKey(2, 3))->second.variable, 5U);

    auto b = MakeAllocator({B, B, B, B});
    SubstitutionManager linear;
    Poly q = Term(b, {0, 1, 2, 3}, 2.0);
    // With target degree 1 the products have to be merged as well: y4 = x0 x1 and y5 = x2 x3 come
    // first, and three substitutions bring the allocator to 7 variables.
    linear.CountPairs(q, 1);
    // Then y6 = y4 y5.
    EXPECT_EQ(linear.ReduceDegree(q, 1, 1.0, false), Term(b, {6}, 2.0));
    EXPECT_EQ(b->size(), 7U);
}

TEST(SubstitutionManager, OtherTypesCountTowardsTheDegree) {
    auto a = MakeAllocator({I, B, B});
    Poly p = Term(a, {0, 1, 2});
    SubstitutionManager manager;
    manager.CountPairs(p, 2);
    // Only the Binary pair can be replaced. The Integer variable keeps its place and counts as one
    // degree, so the result with y3 = x1 x2 has degree 2.
    EXPECT_EQ(manager.ReduceDegree(p, 2, 1.0, false), Term(a, {0, 3}));

    auto b = MakeAllocator({I, I, I});
    SubstitutionManager refused;
    try {
        // Three Integer variables offer no Binary pair to replace, so degree 3 cannot come down to
        // 2 and the call throws.
        refused.ReduceDegree(Term(b, {0, 1, 2}), 2, 1.0, false);
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Cannot reduce degree to the required degree by Substitute method");
    }
}

TEST(SubstitutionManager, LeftHandSidesReuseWithoutWeight) {
    auto a = MakeAllocator({B, B, B, B});
    SubstitutionManager manager;
    manager.ReduceDegree(Term(a, {0, 1, 2}, 3.0), 2, 1.0, false);
    EXPECT_DOUBLE_EQ(manager.substitutions().begin()->second.weight, 3.0);
    // The final true marks a left-hand side. Its term reuses the existing y = x0 x1, and its
    // coefficient 5 does not add to the weight.
    manager.ReduceDegree(Term(a, {0, 1, 3}, 5.0), 2, 0.0, true);
    EXPECT_DOUBLE_EQ(manager.substitutions().begin()->second.weight, 3.0);
    // A substitution first made by a left-hand side weighs |a|.
    manager.ReduceDegree(Term(a, {1, 2, 3}, -4.0), 2, 0.0, true);
    EXPECT_DOUBLE_EQ(manager.substitutions().find(PairKey(1, 2))->second.weight, 4.0);
}

TEST(SubstitutionManager, HighOrderTargetReducesNothing) {
    auto a = MakeAllocator({B, B, B});
    SubstitutionManager manager;
    Poly p = Term(a, {0, 1, 2});
    // A target of 5 is already met by a cubic term, so no pairs are counted and the polynomial
    // comes back unchanged.
    manager.CountPairs(p, 5);
    EXPECT_TRUE(manager.pair_counts().empty());
    EXPECT_EQ(manager.ReduceDegree(p, 5, 1.0, false), p);
}

TEST(ReduceDegreeBySubstitution, NegativeMultiplierIsRefusedOnlyWhenUsed) {
    auto a = MakeAllocator({B, B, B});
    Poly low = Term(a, {0, 1});
    detail::ConversionState unchanged = StateOf(low);
    // A quadratic objective needs no substitution, so the negative factor is not used and does not
    // throw; the cubic below needs one and is refused.
    EXPECT_TRUE(detail::ReduceDegreeBySubstitution(unchanged, low, {2, 2, 2}, -1.0, false).empty());
    Poly cubic = Term(a, {0, 1, 2});
    detail::ConversionState state = StateOf(cubic);
    try {
        detail::ReduceDegreeBySubstitution(state, cubic, {2, 2, 2}, -1.0, false);
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "penalty weight cannot be set to a negative value");
    }
}

}  // namespace
}  // namespace libzel
