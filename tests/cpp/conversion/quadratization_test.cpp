/*
 * Checks the reduction of high-degree Binary or Ising terms to quadratic form with extra
 * variables. The main property is tightness: minimizing the reduced polynomial over the extra
 * variables gives back the original term for each assignment of its own variables. Other tests pin
 * exact coefficients, the number of variables allocated and the error for mixed terms. The last
 * one runs the reduction on a whole conversion state and checks which polynomials it replaces.
 */
#include "libzel/conversion/quadratization.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "../poly/poly_support.hpp"
#include "conversion_support.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "type_letters.hpp"

namespace libzel {
namespace {

using testing::MakeAllocator;
using testing::operator*;
using testing::Var;


// Multiplies the constant c by variables 0 to n - 1 in turn, giving one term of degree n; the
// allocator must already hold n variables.
Poly Product(const std::shared_ptr<VariableAllocator> &a, IndexType n, double c) {
    Poly p(a, c);
    for (IndexType i = 0; i < n; ++i) p *= Var(a, i);
    return p;
}

// For every assignment of the term's variables, the least value over the new
// variables equals the term.
void ExpectTight(VariableType type, IndexType n, double c) {
    auto a = MakeAllocator(std::vector<VariableType>(n, type));
    Poly term = Product(a, n, c);
    Poly reduced = QuadratizeIshikawaKZFD(term);
    EXPECT_LE(reduced.Degree(), 2);
    std::vector<IndexType> own, auxiliary;
    // The reduction allocates its new variables in the same allocator, so ids from n upwards are
    // the auxiliary ones. The split has to follow the reduction, since a->size() grows there.
    for (IndexType i = 0; i < a->size(); ++i) (i < n ? own : auxiliary).push_back(i);
    testing::Enumerate(*a, own, [&](const std::vector<double> &x) {
        double best = std::numeric_limits<double>::infinity();
        std::vector<double> values = x;
        testing::Enumerate(*a, auxiliary, [&](const std::vector<double> &w) {
            // Only the auxiliary slots are overwritten, so the term's own variables keep the
            // values of x while the minimum is taken.
            for (IndexType id : auxiliary) values[id] = w[id];
            best = std::min(best, testing::At(reduced, values));
        });
        EXPECT_NEAR(best, testing::At(term, x), 1e-9) << EnumMemberName(type) << " n=" << n << " c=" << c;
    });
}

TEST(QuadratizeIshikawaKZFD, TightForEveryDegreeSignAndType) {
    for (VariableType type : {B, S}) {
        for (IndexType n = 3; n <= 8; ++n) {
            // Both signs are needed because the reduction takes different shapes for them, as the
            // exact polynomials in BinaryTerms show.
            for (double c : {2.5, -1.5}) ExpectTight(type, n, c);
        }
    }
}

TEST(QuadratizeIshikawaKZFD, BinaryTerms) {
    auto a = MakeAllocator({B, B, B});
    auto x = [&](IndexType i) { return Var(a, i); };
    // With all three at 1 the pairs give 6 and the x3 terms -6 + 2 = -4, so the minimum is 2, the
    // value of the term. With two at 1 the pair gives 2 and x3 = 1 takes it back to 0.
    EXPECT_EQ(QuadratizeIshikawaKZFD(Product(a, 3, 2.0)),
              2.0 * (x(0) * x(1)) + 2.0 * (x(0) * x(2)) + 2.0 * (x(1) * x(2)) + -2.0 * (x(0) * x(3)) +
                  -2.0 * (x(1) * x(3)) + -2.0 * (x(2) * x(3)) + 2.0 * x(3));
    auto b = MakeAllocator({B, B, B, B});
    auto y = [&](IndexType i) { return Var(b, i); };
    Poly expected =
        -3.0 * (y(0) * y(4)) + -3.0 * (y(1) * y(4)) + -3.0 * (y(2) * y(4)) + -3.0 * (y(3) * y(4)) + 9.0 * y(4);
    // The new variable is multiplied by 9 - 3 * (number of ones): -3 when all four are 1, and zero
    // or more otherwise, where choosing 0 gives the minimum 0.
    EXPECT_EQ(QuadratizeIshikawaKZFD(Product(b, 4, -3.0)), expected);
    EXPECT_EQ(b->size(), 5U);
}

TEST(QuadratizeIshikawaKZFD, IsingTerms) {
    auto a = MakeAllocator({S, S, S});
    auto s = [&](IndexType i) { return Var(a, i); };
    // At s0 = s1 = s2 = 1 the part without s3 is 3 + 3 + 3 = 9 and s3 has the factor -8, so the
    // minimum is 1, the product of the three.
    EXPECT_EQ(QuadratizeIshikawaKZFD(Product(a, 3, 1.0)),
              s(0) * s(1) + s(0) * s(2) + s(0) + s(1) * s(2) + s(1) + s(2) + -2.0 * (s(0) * s(3)) +
                  -2.0 * (s(1) * s(3)) + -2.0 * (s(2) * s(3)) + -2.0 * s(3) + 3.0);
    auto b = MakeAllocator({S, S, S, S});
    Poly reduced = QuadratizeIshikawaKZFD(Product(b, 4, 1.0));
    EXPECT_EQ(b->size(), 5U);
    EXPECT_DOUBLE_EQ(reduced.GetConstantTerm(), 3.0);
    // For four Ising variables the new variable has no linear term at all, not even one stored
    // with coefficient zero.
    for (const auto &[key, c] : reduced) EXPECT_FALSE(key.size() == 1 && key[0] == 4);
}

TEST(QuadratizeIshikawaKZFD, EachTermGetsItsOwnVariables) {
    auto a = MakeAllocator({B, B, B, B});
    Poly p = Var(a, 0) * Var(a, 1) * Var(a, 2) + Var(a, 0) * Var(a, 1) * Var(a, 3);
    Poly reduced = QuadratizeIshikawaKZFD(p);
    // Four original variables plus one new variable for each of the two cubic terms.
    EXPECT_EQ(a->size(), 6U);
    // The pair x0 x1 of both terms adds up.
    EXPECT_DOUBLE_EQ(reduced.MaterializeTerms().find(Symbols{0, 1})->second, 2.0);
}

TEST(QuadratizeIshikawaKZFD, RefusesMixedTerms) {
    auto a = MakeAllocator({B, B, I});
    try {
        QuadratizeIshikawaKZFD(Product(a, 3, 1.0));
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Quadratization of a term other than binary-only or Ising-only is not supported");
    }
}

// The state holds references to the local polynomials, so these must outlive it. In its variants
// index 0 is an owned polynomial and index 1 a reference, which shows what was rewritten: the
// left-hand side and the penalty start as the same cubic, yet only the penalty may be replaced.
TEST(QuadratizeModel, LeavesLowDegreesAndLeftHandSidesAlone) {
    auto a = MakeAllocator({B, B, B});
    Poly objective = Var(a, 0) * Var(a, 1);
    Poly cubic = Product(a, 3, 1.0);
    detail::ConversionState state;
    state.objective = std::cref(objective);
    state.objective_degrees = {2, 0, 0, 0};
    detail::ConstraintEntry &entry = state.constraints.emplace_back();
    entry.form = detail::ConstraintForm::Penalty;
    entry.lhs = std::cref(cubic);
    entry.lhs_degrees = {3, 0, 0, 0};
    entry.penalty = std::cref(cubic);
    entry.penalty_degrees = {3, 0, 0, 0};
    detail::QuadratizeModel(state);
    EXPECT_EQ(state.objective.index(), 1U);
    EXPECT_EQ(state.constraints[0].lhs.index(), 1U);
    EXPECT_EQ(state.constraints[0].penalty.index(), 0U);
    EXPECT_EQ(state.constraints[0].penalty_degrees, (detail::DegreeArray{2, 0, 0, 0}));
    EXPECT_EQ(state.constraints[0].lhs_degrees, (detail::DegreeArray{3, 0, 0, 0}));
}

}  // namespace
}  // namespace libzel
