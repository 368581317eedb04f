#include "libzel/client/dense_objective.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "../poly/poly_support.hpp"

namespace libzel::detail {
namespace {

using testing::MakeAllocator;
using testing::SparsePoly;
using testing::TermPoly;
using testing::Var;
using testing::operator*;

std::shared_ptr<VariableAllocator> Binaries(std::size_t n) {
    return MakeAllocator(std::vector<VariableType>(n, VariableType::Binary));
}

TEST(MaxVariableId, LargestLastIdOverTermsOfEitherForm) {
    auto a = Binaries(10);
    EXPECT_FALSE(MaxVariableId(Poly()).has_value());
    EXPECT_FALSE(MaxVariableId(Poly(a, 5.0)).has_value());
    Poly p = Var(a, 7) * Var(a, 2) + Var(a, 3) + 1.0;
    EXPECT_EQ(MaxVariableId(p), 7u);
    // Sparse form: the linear q1 and the pair (4, 9), none_id 10.
    Poly s = SparsePoly(a, {4, 10}, {0, 1, 2}, {9, 1}, {3.0, 2.0}, 10);
    EXPECT_EQ(MaxVariableId(s), 9u);
}

TEST(PolyToDenseMatrix, UpperTriangleRowByRow) {
    auto a = Binaries(3);
    // 2 q0 q1 - q0 + 4 q2 q1 + 0.5 q1 + 1, into a 4 x 4 triangle.
    Poly p = 2.0 * (Var(a, 0) * Var(a, 1)) + (-1.0) * Var(a, 0) + 4.0 * (Var(a, 2) * Var(a, 1)) + 0.5 * Var(a, 1) + 1.0;
    DenseObjective dense(4);
    PolyToDenseMatrix(p, dense);
    EXPECT_EQ(dense.constant, 1.0);
    EXPECT_EQ(dense.upper_triangle, (std::vector<double>{-1, 2, 0, 0, 0.5, 4, 0, 0, 0, 0}));
    EXPECT_EQ(dense.RowStart(3), 9u);
}

TEST(PolyToDenseMatrix, RefusesCubicTerms) {
    auto a = Binaries(3);
    DenseObjective dense(3);
    try {
        PolyToDenseMatrix(TermPoly(a, Symbols{0, 1, 2}, 1.0), dense);
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "the degree of the objective polynomial is too high to send as a dense matrix");
    }
}

}  // namespace
}  // namespace libzel::detail
