/*
 * Checks contractions over arrays of polynomials by evaluating them: random polynomials are built
 * together with the numbers they take at fixed variable values, and the evaluated result must
 * match the same contraction done on plain numbers. This avoids comparing long term lists, at the
 * cost of a small tolerance. The einsum tests run under several thread counts. Further tests go
 * one level down, to the term products and the polynomial builder, where small cases are compared
 * exactly. Matrix products of one-dimensional operands close the set.
 */
#include "libzel/numeric/einsum.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../poly/pool_scope.hpp"
#include "../poly/poly_support.hpp"
#include "libzel/numeric/matmul.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "numeric/einsum_loop.hpp"

namespace libzel::testing {
namespace {

using detail::TermProduct;

// An owned array of polynomials with a few terms each, and the array of
// numbers every element evaluates to at `values`.
struct Operand {
    // Both members use the same row-major order: numbers[i] is the value of the i-th polynomial.
    PolyArray polys;
    std::vector<double> numbers;
};

Operand RandomOperand(const std::shared_ptr<VariableAllocator> &alloc, std::vector<std::size_t> shape,
                      const std::vector<double> &values, std::uint32_t seed, bool single) {
    // A fixed seed makes every run use the same operands, so a failure can be reproduced.
    std::mt19937 rng(seed);
    // The upper bound is inclusive, hence the minus one; the allocator must hold at least one
    // variable.
    std::uniform_int_distribution<IndexType> id(0, static_cast<IndexType>(alloc->size() - 1));
    std::uniform_real_distribution<double> c(-2.0, 2.0);
    Operand out{CreatePolyArray(shape), {}};
    for (Poly &p : out.polys) {
        const IndexType i = id(rng);
        const double a = c(rng);
        p = TermPoly(alloc, Symbols{i}, a);
        // Follows the polynomial step by step. With a = 1.5, a variable value of 2 and b = -0.5,
        // the element is 1.5x - 0.5 and its number 2.5.
        double value = a * values[i];
        // With single set, an element is one monomial; otherwise it has a constant as well, so
        // each product of two elements expands to four terms.
        if (!single) {
            const double b = c(rng);
            p += b;
            value += b;
        }
        out.numbers.push_back(value);
    }
    return out;
}

double EvaluateAt(const Poly &p, const std::vector<double> &values) {
    double sum = 0.0;
    for (const Poly::Term &t : p) {
        // A constant term has no ids and contributes its coefficient alone. The vector of values
        // must reach up to the largest id in the polynomial.
        double term = t.second;
        for (IndexType id : t.first) term *= values[id];
        sum += term;
    }
    return sum;
}

// sum_ijk d[i,j] a[k,i] b[k,j], the TSP-like contraction, by hand.
double Reference(const std::vector<double> &d, const std::vector<double> &a, const std::vector<double> &b,
                 std::size_t n, std::size_t k) {
    // d is n by n, a and b are k by n, all stored row by row, so a[kk, i] is found at kk * n + i.
    double total = 0.0;
    for (std::size_t kk = 0; kk < k; ++kk)
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) total += d[i * n + j] * a[kk * n + i] * b[kk * n + j];
    return total;
}

struct SplitCase {
    std::size_t threads;
    bool single;
};

class EinsumSplit : public ::testing::TestWithParam<SplitCase> {};

// The 0-d sum in chunks on the pool gives the serial result.
TEST_P(EinsumSplit, ZeroDimensionalSumsAgreeWithTheReference) {
    const auto [threads, single] = GetParam();
    ScopedThreads scope(threads);
    // 40 * 40 * 30 gives 48000 index combinations, and four times as many term products when the
    // operands have two terms.
    const std::size_t n = 40, k = 30;
    auto alloc = MakeRealAllocator(64);
    std::vector<double> values(64);
    std::mt19937 rng(3);
    for (double &v : values) v = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
    Operand a = RandomOperand(alloc, {k, n}, values, 1, single);
    Operand b = RandomOperand(alloc, {k, n}, values, 2, single);
    std::vector<double> d(n * n);
    // The entries cycle through -2, 0, 2, -1 and 1, so both signs occur and every fifth
    // coefficient is zero.
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<double>((i * 7) % 5) - 2.0;
    // Strides count elements, not bytes: one row further is n doubles.
    NumArray<double> dv(d.data(), {n, n}, {static_cast<std::ptrdiff_t>(n), 1});
    // Nothing after the arrow means every index is summed, so the variant holds a single Poly
    // rather than an array.
    auto result = EinSumPolyArray("ij,ki,kj->", {&dv, &a.polys, &b.polys});
    ASSERT_TRUE(std::holds_alternative<Poly>(result));
    // The additions happen in a different order on the two sides, so they agree only up to
    // rounding.
    EXPECT_NEAR(EvaluateAt(std::get<Poly>(result), values), Reference(d, a.numbers, b.numbers, n, k), 1e-8);
}

INSTANTIATE_TEST_SUITE_P(Threads, EinsumSplit,
                         ::testing::Values(SplitCase{1, true}, SplitCase{2, true}, SplitCase{8, true},
                                           SplitCase{1, false}, SplitCase{4, false}));

TEST(EinsumArray, ChunksAlongTheFirstAxisFillEveryElement) {
    // One thread gives the serial result, and 16 does not divide the 100 rows evenly, so unequal
    // shares are covered too.
    for (std::size_t threads : {1u, 2u, 16u}) {
        ScopedThreads scope(threads);
        auto alloc = MakeRealAllocator(8);
        std::vector<double> values{0.5, -1.0, 2.0, 1.5, -0.5, 3.0, 1.0, 0.25};
        Operand a = RandomOperand(alloc, {100, 3}, values, 5, false);
        Operand b = RandomOperand(alloc, {3, 2}, values, 6, true);
        auto result = EinSumPolyArray("ij,jk->ik", {&a.polys, &b.polys});
        const PolyArray &out = std::get<PolyArray>(result);
        ASSERT_EQ(out.shape(), (std::vector<std::size_t>{100, 2}));
        for (std::size_t i = 0; i < 100; ++i) {
            for (std::size_t kk = 0; kk < 2; ++kk) {
                double expected = 0.0;
                // The shared index j runs over the columns of a and the rows of b: a[i, j] is at i
                // * 3 + j and b[j, kk] at j * 2 + kk.
                for (std::size_t j = 0; j < 3; ++j) expected += a.numbers[i * 3 + j] * b.numbers[j * 2 + kk];
                EXPECT_NEAR(EvaluateAt(out.data()[i * 2 + kk], values), expected, 1e-10);
            }
        }
    }
}

TEST(EinsumErrors, OutputTooLargeToCount) {
    auto alloc = MakeRealAllocator(1);
    PolyArray a = CreatePolyArray(std::vector<std::size_t>{1});
    a.data()[0] = Var(alloc, 0);
    // The operands are 1-element views stretched to huge extents through numbers.
    std::vector<double> one{1.0};
    // Stride 0 makes all 2^40 positions read the same double, so the operand costs no memory. The
    // output would have 2^120 elements, far beyond a 64-bit count, and this must be noticed before
    // anything is allocated for it.
    NumArray<double> big(one.data(), {std::size_t{1} << 40}, {0});
    EXPECT_THROW(EinSumPolyArray("i,j,k->ijk", {&big, &big, &big}), std::overflow_error);
}

TEST(EinsumErrors, TooManyEllipsisAxesFailWithAnEmptyText) {
    std::vector<double> one{1.0};
    // All 64 axes have extent 1, so the array has just one element: it is refused for the number
    // of axes, not for its size.
    NumArray<double> deep(one.data(), std::vector<std::size_t>(64, 1), std::vector<std::ptrdiff_t>(64, 0));
    try {
        EinSumPolyArray("...", {&deep});
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "");
    }
}

// --- Term products -----------------------------------------------------------

TEST(TermProduct, TinyFactorsGiveTheEmptyProduct) {
    auto alloc = MakeRealAllocator(2);
    const Poly x = Var(alloc, 0);
    TermProduct p, scratch;
    // The factor is within the zero tolerance, so the term is dropped at once, and multiplying the
    // empty product below keeps it empty.
    p.Assign(x, 1e-11);
    EXPECT_TRUE(p.terms.empty());
    p.Multiply(x, scratch);
    EXPECT_TRUE(p.terms.empty());
    p.Assign(x, 2.0);
    // The same outcome from the other side: a polynomial without terms is zero and empties a
    // product that had one.
    p.Multiply(Poly(), scratch);
    EXPECT_TRUE(p.terms.empty());
}

TEST(TermProduct, ConstantProductTakesTheNextFactor) {
    auto alloc = MakeRealAllocator(2);
    const Poly sum = Var(alloc, 0) + Var(alloc, 1);
    TermProduct p, scratch;
    p.Assign(Poly(3.0), 1.0);
    p.Multiply(sum, scratch);
    // The product remembers the factor by address, so the check is for this very object, and sum
    // has to outlive the use of p.
    EXPECT_EQ(p.source, &sum);
    Poly built(alloc, 0.0);
    built.AddTerms(p.terms);
    EXPECT_TRUE(built == TermPoly(alloc, Symbols{0}, 3.0) + TermPoly(alloc, Symbols{1}, 3.0));
}

TEST(TermProduct, MonomialRulesApplyButTermsStaySeparate) {
    auto binary = MakeAllocator({VariableType::Binary});
    const Poly x = Var(binary, 0);
    Poly x_plus_1 = x;
    x_plus_1 += 1.0;
    TermProduct p, scratch;
    p.Assign(x_plus_1, 1.0);
    // (x + 1) * x gives x * x and x. For a binary variable x * x is x, so both terms have the same
    // key and are left unmerged.
    p.Multiply(x, scratch);
    ASSERT_EQ(p.terms.size(), 2u);
    EXPECT_EQ(p.terms[0].first, Symbols{0});
    EXPECT_EQ(p.terms[1].first, Symbols{0});

    auto ising = MakeAllocator({VariableType::Ising, VariableType::Ising});
    const Poly st = Var(ising, 0) + Var(ising, 1);
    p.Assign(st, 1.0);
    p.Multiply(st, scratch);
    // (s + t) * (s + t) gives s * s, s * t, t * s and t * t. The squares of Ising variables are 1,
    // so merging in the builder leaves 2 + 2st.
    ASSERT_EQ(p.terms.size(), 4u);
    PolyBuilder builder(ising, 0);
    builder.AddTerms(p.terms, ising);
    Poly expected(ising, 2.0);
    expected += TermPoly(ising, Symbols::Pair(0, 1), 2.0);
    EXPECT_TRUE(builder.Build() == expected);
}

TEST(TermProduct, DifferentAllocatorsFail) {
    // The two allocators have the same size and types, so only their identity tells them apart.
    auto a = MakeRealAllocator(2), b = MakeRealAllocator(2);
    const Poly x = Var(a, 0) + Var(a, 1), y = Var(b, 0) + Var(b, 1);
    TermProduct p, scratch;
    p.Assign(x, 1.0);
    EXPECT_THROW(p.Multiply(y, scratch), std::invalid_argument);
    // Repeats the check with a factor of a single term, which must be refused just like the longer
    // one.
    EXPECT_THROW(p.Multiply(Var(b, 0), scratch), std::invalid_argument);
}

TEST(BufferAddTerms, CubicTermsLeaveThePackedMode) {
    auto alloc = MakeRealAllocator(3);
    PolyBuilder::Buffer buffer(alloc, 3, true, 4);
    std::vector<Poly::Term> terms{{Symbols(), 0.0}, {Symbols{1}, 2.0}};
    buffer.AddTerms(terms, alloc);
    EXPECT_TRUE(buffer.sparse());
    EXPECT_EQ(buffer.keys().size(), 2u);  // the zero constant is packed too
    // Three ids in one term are more than the packed form takes, so this one term switches the
    // whole buffer over.
    std::vector<Poly::Term> cubic{{Symbols{0, 1, 2}, 1.5}};
    buffer.AddTerms(cubic, alloc);
    EXPECT_FALSE(buffer.sparse());
}

// --- Builder: whole polynomials -------------------------------------------------

TEST(BuilderAddPoly, AdoptsTheAllocatorOfALaterPolynomial) {
    auto alloc = MakeRealAllocator(4);
    // The builder starts without an allocator, and the constant added first brings none either.
    // The first variable supplies it, and the 2.0 collected before must survive that.
    PolyBuilder builder(nullptr);
    builder.AddPoly(Poly(2.0));
    Poly expected(2.0);
    for (IndexType i = 0; i < 4; ++i) {
        builder.AddPoly(Var(alloc, i));
        expected += Var(alloc, i);
    }
    EXPECT_EQ(builder.allocator(), alloc);
    EXPECT_TRUE(builder.Build() == expected);
}

TEST(BuilderAddPoly, CubicAddendsAndNewVariablesKeepEveryTerm) {
    auto alloc = MakeRealAllocator(4);
    PolyBuilder builder(alloc);
    EXPECT_TRUE(builder.speculative());
    Poly expected;
    const Poly square = Var(alloc, 0) * Var(alloc, 1);
    builder.AddPoly(square);
    expected += square;
    // Issues id 4 after the builder was made for four variables, so the next addend has an id the
    // builder could not have known at the start.
    alloc->Allocate(VariableType::Real, std::nullopt, std::nullopt);
    const Poly fresh = TermPoly(alloc, Symbols{4}, 2.0);
    builder.AddPoly(fresh);
    expected += fresh;
    EXPECT_FALSE(builder.speculative());
    // By now the builder has left its speculative mode; a third-degree term must still be added
    // without losing the earlier ones.
    const Poly cubic = Var(alloc, 0) * Var(alloc, 1) * Var(alloc, 2);
    builder.AddPoly(cubic);
    expected += cubic;
    EXPECT_TRUE(builder.Build() == expected);
}

TEST(BuilderAddPoly, DifferentAllocatorsFail) {
    auto a = MakeRealAllocator(1), b = MakeRealAllocator(1);
    PolyBuilder builder(a);
    EXPECT_THROW(builder.AddPoly(Var(b, 0)), std::invalid_argument);
}

// --- matmul and dot shapes -------------------------------------------------------

TEST(MatMul, OneDimensionalOperandsGiveAPoly) {
    auto alloc = MakeRealAllocator(3);
    PolyArray v = CreatePolyArray(std::vector<std::size_t>{3});
    for (IndexType i = 0; i < 3; ++i) v.data()[i] = Var(alloc, i);
    std::vector<double> w{1.0, 2.0, 3.0};
    NumArray<double> wv(w.data(), {3}, {1});
    // The operands share their only axis, so it is summed away and the result is a Poly: x0 + 2 x1
    // + 3 x2.
    auto r = MatMul(v, wv);
    ASSERT_TRUE(std::holds_alternative<Poly>(r));
    Poly expected = Var(alloc, 0) + TermPoly(alloc, Symbols{1}, 2.0) + TermPoly(alloc, Symbols{2}, 3.0);
    EXPECT_TRUE(std::get<Poly>(r) == expected);
    // Swapping polynomials and numbers must give the same sum, so both argument orders of the
    // mixed case are covered.
    EXPECT_TRUE(std::get<Poly>(Dot(wv, v)) == expected);
}

}  // namespace
}  // namespace libzel::testing
