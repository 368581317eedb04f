#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <span>
#include <tuple>
#include <vector>

#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/poly_power.hpp"
#include "libzel/process/thread_pool.hpp"
#include "pool_scope.hpp"
#include "random_poly.hpp"
#include "../shared_constants.hpp"

namespace libzel::testing {
namespace {


struct SquareCase {
    VariableType type;
    std::size_t variables;
    std::size_t terms;
    int degree;
    bool sparse;
};

class RandomSquare : public ::testing::TestWithParam<SquareCase> {};

TEST_P(RandomSquare, MatchesReferenceAtOneAndManyThreads) {
    const auto &c = GetParam();
    auto alloc = MakeAllocator(std::vector<VariableType>(c.variables, c.type));
    for (std::uint32_t seed : {3u, 4u}) {
        const auto p = RandomPoly(alloc, c.terms, c.degree, seed, c.sparse);
        const ReferencePoly expected = p.reference.Times(p.reference);
        for (std::size_t threads : {1u, 8u}) {
            ScopedThreads scope(threads);
            const Poly square = Square(p.poly);
            EXPECT_TRUE(SameTerms(square, expected, kTolerance)) << threads << " threads";
            EXPECT_EQ(square.allocator(), alloc);
            EXPECT_TRUE(SameTerms(Pow(p.poly, 2), expected, kTolerance));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, RandomSquare,
                         ::testing::Values(SquareCase{VariableType::Binary, 20, 30, 2, false},
                                           SquareCase{VariableType::Ising, 20, 30, 2, true},
                                           SquareCase{VariableType::Integer, 20, 30, 3, false},
                                           SquareCase{VariableType::Real, 20, 30, 1, true},
                                           // Several chunks: over 8,192 products.
                                           SquareCase{VariableType::Binary, 400, 500, 1, true},
                                           SquareCase{VariableType::Ising, 200, 500, 2, false},
                                           SquareCase{VariableType::Integer, 300, 500, 1, false},
                                           SquareCase{VariableType::Real, 100, 500, 2, true}));

class PolySquareTest : public ::testing::Test {
  protected:
    // b0 Binary, b1 Binary, s2 Ising, s3 Ising, n4 Integer, r5 Real.
    std::shared_ptr<VariableAllocator> alloc =
        MakeAllocator({VariableType::Binary, VariableType::Binary, VariableType::Ising, VariableType::Ising,
                       VariableType::Integer, VariableType::Real});
};

TEST_F(PolySquareTest, SmallCases) {
    EXPECT_EQ(Square(Poly()).size(), 0u);
    EXPECT_EQ(TermList(Square(Poly(-3.0))), (TermVector{{{}, 9.0}}));
    EXPECT_EQ(TermList(Square(TermPoly(alloc, Symbols{0}, 3.0))), (TermVector{{{0}, 9.0}}));
    EXPECT_EQ(TermList(Square(TermPoly(alloc, Symbols{2}, 3.0))), (TermVector{{{}, 9.0}}));
    EXPECT_EQ(TermList(Square(TermPoly(alloc, Symbols{4}, 3.0))), (TermVector{{{4, 4}, 9.0}}));
    EXPECT_EQ(TermList(Square(TermPoly(alloc, Symbols{5}, 3.0))), (TermVector{{{5, 5}, 9.0}}));

    ReferencePoly binary(TypesOf(*alloc));
    binary.AddTerm({0}, 1);
    binary.AddTerm({1}, 1);
    binary.AddTerm({0, 1}, 2);
    EXPECT_TRUE(SameTerms(Square(Var(alloc, 0) + Var(alloc, 1)), binary));
    ReferencePoly ising(TypesOf(*alloc));
    ising.AddTerm({}, 2);
    ising.AddTerm({2, 3}, 2);
    EXPECT_TRUE(SameTerms(Square(Var(alloc, 2) + Var(alloc, 3)), ising));
}

TEST_F(PolySquareTest, SquareLeavesItsArgumentInItsForm) {
    const auto p = RandomPoly(alloc, 10, 1, 5, true);
    const auto form = p.poly.sparse_form();
    ASSERT_NE(form, nullptr);
    (void)Square(p.poly);
    EXPECT_EQ(p.poly.sparse_form(), form);
}

TEST_F(PolySquareTest, InsidePoolTaskRunsSeriallyWithTheSameResult) {
    ScopedThreads scope(4);
    auto many = MakeRealAllocator(300);
    const auto p = RandomPoly(many, 400, 1, 6, false);
    const ReferencePoly expected = p.reference.Times(p.reference);
    auto squares = GlobalThreadPool.ParallelCollect<std::uint64_t>(
        0, 3, 3, [&](std::uint64_t, std::uint64_t) { return Square(p.poly); });
    for (const Poly &s : squares) EXPECT_TRUE(SameTerms(s, expected, kTolerance));
}

// The square's terms in the order its rows give them (the square of term i,
// then twice its product with each later term), with one builder sized for
// all products: into the builder itself for one chunk, else one buffer per
// chunk of rows [bounds[c], bounds[c + 1]) taken over in chunk order.
Poly SquareByRows(const Poly &p, const std::vector<std::uint64_t> &bounds) {
    std::vector<Poly::Term> terms;
    for (const Poly::Term &t : p) terms.push_back(t);
    const std::uint64_t n = terms.size();
    PolyBuilder builder(p.allocator(), n * (n + 1) / 2);
    const auto rows = [&](std::uint64_t first, std::uint64_t last, auto &sink) {
        for (std::uint64_t i = first; i < last; ++i) {
            sink.AddTerm(MultiplySymbols(terms[i].first, terms[i].first, p), terms[i].second * terms[i].second);
            for (std::uint64_t j = i + 1; j < n; ++j)
                sink.AddTerm(MultiplySymbols(terms[i].first, terms[j].first, p),
                             (2 * terms[i].second) * terms[j].second);
        }
    };
    if (bounds.size() == 2) {
        rows(0, n, builder);
        return builder.Build();
    }
    std::vector<PolyBuilder::Buffer> buffers;
    for (std::size_t c = 0; c + 1 < bounds.size(); ++c) {
        const std::uint64_t a = bounds[c], b = bounds[c + 1];
        buffers.emplace_back(builder.allocator(), builder.variable_count(), builder.speculative(),
                             n * (b - a) - (a + b - 1) * (b - a) / 2);
        rows(a, b, buffers.back());
    }
    builder.ReserveBuffers(buffers.size());
    for (auto &buffer : buffers) builder.AddBuffer(std::move(buffer));
    return builder.Build();
}

// 128 terms of degree 2, so the square holds terms of degree 3 and more and
// is a term table, whose order is that of the terms' arrival: one chunk at
// one thread; at 4 threads (fewer than 12, degree 2) two chunks, rows split
// at 37.
struct SquareOrderCase {
    const char *name;
    std::size_t variables;
    Poly (*make)(const std::shared_ptr<VariableAllocator> &);
};

void PrintTo(const SquareOrderCase &c, std::ostream *os) { *os << c.name; }

class SquareTermOrder : public ::testing::TestWithParam<SquareOrderCase> {};

TEST_P(SquareTermOrder, FollowsTheRowsAtOneThreadAndTheirChunksAtFour) {
    auto alloc = MakeAllocator(std::vector<VariableType>(GetParam().variables, VariableType::Binary));
    const Poly p = GetParam().make(alloc);
    ASSERT_EQ(p.size(), 128u);
    ASSERT_EQ(p.Degree(), 2);
    const Poly serial = SquareByRows(p, {0, 128});
    const Poly chunked = SquareByRows(p, {0, 37, 128});
    ASSERT_EQ(serial.sparse_form(), nullptr);
    ASSERT_NE(TermList(serial), TermList(chunked)) << "the case cannot tell the two orders apart";
    {
        ScopedThreads scope(1);
        EXPECT_EQ(TermList(Square(p)), TermList(serial));
        EXPECT_EQ(TermList(Pow(p, 2)), TermList(serial));
    }
    {
        ScopedThreads scope(4);
        EXPECT_EQ(TermList(Square(p)), TermList(chunked));
        EXPECT_EQ(TermList(Pow(p, 2)), TermList(chunked));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SquareTermOrder,
    ::testing::Values(
        // A table: one product, then single variables against the order of their ids.
        SquareOrderCase{"Table", 129,
                        [](const std::shared_ptr<VariableAllocator> &alloc) {
                            Poly p = 0.5 * (Var(alloc, 0) * Var(alloc, 1));
                            for (IndexType i = 128; i >= 2; --i) p += (0.1 * i) * Var(alloc, i);
                            return p;
                        }},
        // A sparse form: ten products of variable 0, then 118 variables alone.
        SquareOrderCase{"SparseForm", 129, [](const std::shared_ptr<VariableAllocator> &alloc) {
                            std::vector<std::uint32_t> cols;
                            std::vector<double> values;
                            for (std::uint32_t c = 1; c <= 128; ++c) {
                                cols.push_back(c);
                                values.push_back(0.3 * c - 7.0);
                            }
                            return SparsePoly(alloc, {0, 129}, {0, 10, 128}, cols, values, 129);
                        }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PolySquareTest, PowersByRepeatedProducts) {
    const Poly p = Var(alloc, 4) + Var(alloc, 5) + Poly(1.0);
    const Poly zero_power = Pow(Poly(), 0);
    EXPECT_EQ(TermList(zero_power), (TermVector{{{}, 1.0}}));
    EXPECT_EQ(zero_power.allocator(), nullptr);
    EXPECT_EQ(Pow(p, 0).allocator(), nullptr);
    EXPECT_EQ(TermList(Pow(p, 1)), TermList(p));
    EXPECT_EQ(Pow(p, 1).allocator(), alloc);

    const ReferencePoly r = ReferencePoly::Of(p, TypesOf(*alloc));
    EXPECT_TRUE(SameTerms(Pow(p, 3), r.Times(r).Times(r), kTolerance));
    EXPECT_TRUE(SameTerms(Pow(p, 4), r.Times(r).Times(r).Times(r), kTolerance));
    EXPECT_TRUE(SameTerms(Pow(Var(alloc, 2), 5), ReferencePoly::Of(Var(alloc, 2))));  // s^5 = s
    EXPECT_EQ(TermList(Pow(Poly(2.0), 10)), (TermVector{{{}, 1024.0}}));
}

// Powers of a polynomial over three variables of one kind, with dyadic
// coefficients so that every product is exact whatever the order of its sums.
class PowerOfKind : public ::testing::TestWithParam<std::tuple<VariableType, std::uint64_t>> {};

TEST_P(PowerOfKind, MatchesRepeatedReferenceProducts) {
    const auto [type, exponent] = GetParam();
    auto alloc = MakeAllocator({type, type, type});
    ReferencePoly r(TypesOf(*alloc));
    r.AddTerm({0}, 0.5);
    r.AddTerm({1, 2}, 1.0);
    r.AddTerm({0, 1}, -1.0);
    r.AddTerm({}, -1.5);
    Poly p(alloc, 0.0);
    for (const auto &[key, c] : r.terms()) p += TermPoly(alloc, Symbols(std::span<const IndexType>(key)), c);

    ReferencePoly expected(TypesOf(*alloc));
    expected.AddTerm({}, 1.0);
    for (std::uint64_t i = 0; i < exponent; ++i) expected = expected.Times(r);
    EXPECT_TRUE(SameTerms(Pow(p, exponent), expected));
}

INSTANTIATE_TEST_SUITE_P(KindsAndExponents, PowerOfKind,
                         ::testing::Combine(::testing::Values(VariableType::Binary, VariableType::Ising,
                                                              VariableType::Integer, VariableType::Real),
                                            ::testing::Range<std::uint64_t>(0, 10)));

struct LargePowerCase {
    VariableType type;
    double coefficient;
    std::uint64_t exponent;
    // The expected polynomial: `expected_coefficient` times the variable, or
    // times 1 when `constant` is set.
    double expected_coefficient;
    bool constant;
};

class LargePower : public ::testing::TestWithParam<LargePowerCase> {};

// Without squaring these would take a billion products each.
TEST_P(LargePower, ReducesThroughSquares) {
    const auto &c = GetParam();
    auto alloc = MakeAllocator({c.type});
    ReferencePoly expected(TypesOf(*alloc));
    expected.AddTerm(c.constant ? ReferencePoly::Key{} : ReferencePoly::Key{0}, c.expected_coefficient);
    EXPECT_TRUE(SameTerms(Pow(TermPoly(alloc, Symbols{0}, c.coefficient), c.exponent), expected));
}

INSTANTIATE_TEST_SUITE_P(BinaryAndIsing, LargePower,
                         ::testing::Values(LargePowerCase{VariableType::Binary, 1.0, 1000000000, 1.0, false},
                                           LargePowerCase{VariableType::Binary, -1.0, 1000000000, 1.0, false},
                                           LargePowerCase{VariableType::Binary, -1.0, 1000000001, -1.0, false},
                                           LargePowerCase{VariableType::Binary, 0.5, 1000000000, 0.0, false},
                                           LargePowerCase{VariableType::Ising, 1.0, 1000000000, 1.0, true},
                                           LargePowerCase{VariableType::Ising, 1.0, 1000000001, 1.0, false},
                                           LargePowerCase{VariableType::Ising, -1.0, 999999999, -1.0, false},
                                           LargePowerCase{VariableType::Binary, 1.0, UINT64_MAX, 1.0, false}));

// Every road a power can take (the multinomial expansion for these bases)
// gives the terms of repeated multiplication, coefficient for coefficient:
// the coefficients here are exact whatever the order of the sums.
struct RepeatedProductCase {
    const char *name;
    std::vector<VariableType> types;
    // Terms as (ids, coefficient).
    std::vector<std::pair<std::vector<IndexType>, double>> terms;
};

class PowerEqualsRepeatedProduct : public ::testing::TestWithParam<RepeatedProductCase> {};

std::vector<std::pair<std::vector<IndexType>, double>> SortedTerms(const Poly &p) {
    auto terms = TermList(p);
    std::sort(terms.begin(), terms.end());
    return terms;
}

TEST_P(PowerEqualsRepeatedProduct, SameTerms) {
    const auto &c = GetParam();
    auto alloc = MakeAllocator(c.types);
    Poly p(alloc, 0.0);
    for (const auto &[ids, coefficient] : c.terms) {
        p += TermPoly(alloc, Symbols(std::span<const IndexType>(ids)), coefficient);
    }
    Poly product(p);
    for (std::uint64_t n = 2; n <= 9; ++n) {
        product *= p;
        EXPECT_EQ(SortedTerms(Pow(p, n)), SortedTerms(product)) << c.name << " ** " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bases, PowerEqualsRepeatedProduct,
    ::testing::Values(
        RepeatedProductCase{"three reals", {VariableType::Real, VariableType::Real, VariableType::Real},
                            {{{0}, 1.0}, {{1}, 1.0}, {{2}, 1.0}}},
        RepeatedProductCase{"with a constant", {VariableType::Real, VariableType::Integer},
                            {{{0}, 0.5}, {{1}, -2.0}, {{}, 1.0}}},
        RepeatedProductCase{"constant first", {VariableType::Integer}, {{{}, 1.0}, {{0}, 1.0}}},
        RepeatedProductCase{"overlapping terms", {VariableType::Real, VariableType::Real},
                            {{{0}, 1.0}, {{0, 1}, 2.0}, {{1, 1}, -1.0}}},
        RepeatedProductCase{"mixed kinds",
                            {VariableType::Binary, VariableType::Ising, VariableType::Integer},
                            {{{0}, 1.0}, {{1}, -1.0}, {{2}, 0.5}, {{0, 1}, 2.0}}}),
    [](const auto &info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// A power is a copy of the base multiplied in place by the base, e - 1
// times: the same terms, in the same order, with the same bits as that
// chain, at one thread and at several (where the products are cut into
// chunks, which sets their order). The coefficients are not dyadic, so
// another order of the sums would show in the last bits.
struct InPlaceCase {
    const char *name;
    // Terms as (ids, coefficient), ids into variables all of the tested kind
    // unless `kinds` is given.
    std::vector<std::pair<std::vector<IndexType>, double>> terms;
    std::size_t variables;
    std::vector<VariableType> kinds = {};
    bool sparse = false;
    std::uint64_t highest = 6;
};

class PowerIsTheInPlaceChain
    : public ::testing::TestWithParam<std::tuple<InPlaceCase, VariableType, std::size_t>> {};

Poly InPlaceChain(const Poly &p, std::uint64_t exponent) {
    Poly q(p);
    for (std::uint64_t k = 1; k < exponent; ++k) q *= p;
    return q;
}

TEST_P(PowerIsTheInPlaceChain, TermsOrderAndBits) {
    const auto &[c, type, threads] = GetParam();
    auto alloc = MakeAllocator(c.kinds.empty() ? std::vector<VariableType>(c.variables, type) : c.kinds);
    Poly p(alloc, 0.0);
    for (const auto &[ids, coefficient] : c.terms) {
        p += TermPoly(alloc, Symbols(std::span<const IndexType>(ids)), coefficient);
    }
    if (c.sparse) {
        // The same terms held as a sparse form, read in the form's order.
        p = RandomPoly(alloc, 12, 2, 9, true).poly;
        ASSERT_NE(p.sparse_form(), nullptr);
    }
    ScopedThreads scope(threads);
    for (std::uint64_t e = 3; e <= c.highest; ++e) {
        const Poly power = Pow(p, e);
        EXPECT_EQ(TermList(power), TermList(InPlaceChain(p, e))) << c.name << " ** " << e;
        EXPECT_EQ(power.allocator(), alloc);
    }
}

std::vector<std::pair<std::vector<IndexType>, double>> LinearTerms(std::size_t n, double constant) {
    std::vector<std::pair<std::vector<IndexType>, double>> terms;
    for (IndexType i = 0; i < n; ++i) terms.push_back({{i}, 0.1 * (i % 9 + 1) - 0.35});
    terms.push_back({{}, constant});
    return terms;
}

std::string InPlaceCaseName(const ::testing::TestParamInfo<PowerIsTheInPlaceChain::ParamType> &info) {
    static const char *const kinds[] = {"Binary", "Ising", "Integer", "Real"};
    return std::string(std::get<0>(info.param).name) + "_" + kinds[static_cast<int>(std::get<1>(info.param))] + "_" +
           std::to_string(std::get<2>(info.param)) + "_threads";
}

INSTANTIATE_TEST_SUITE_P(
    Bases, PowerIsTheInPlaceChain,
    ::testing::Combine(
        ::testing::Values(
            // The two bases whose powers the expansion gave in another order.
            InPlaceCase{"half_q0_half_q1_two_q2_half", {{{0}, 0.5}, {{1}, 0.5}, {{2}, 2.0}, {{}, 0.5}}, 3},
            InPlaceCase{"tenth_x_seven_tenths_y_three_tenths", {{{0}, 0.1}, {{1}, 0.7}, {{}, 0.3}}, 2},
            InPlaceCase{"constant_first", {{{}, 0.3}, {{0}, 0.7}, {{1}, -0.1}}, 2},
            InPlaceCase{"quadratic", {{{0, 1}, 0.7}, {{1}, -0.3}, {{0, 2}, 0.1}, {{2}, 1.3}}, 3},
            InPlaceCase{"mixed_kinds",
                        {{{0}, 0.1}, {{1}, -0.7}, {{2}, 0.3}, {{3}, 1.1}, {{0, 3}, 0.7}, {{1, 2}, -0.3}},
                        4,
                        {VariableType::Binary, VariableType::Ising, VariableType::Integer, VariableType::Real}},
            InPlaceCase{"sparse_form", {}, 8, {}, true},
            // Products of more than 4,096 terms, cut into chunks at 4 threads.
            InPlaceCase{"sixty_variables_and_a_constant_cubed", LinearTerms(60, 0.3), 60, {}, false, 3}),
        ::testing::Values(VariableType::Binary, VariableType::Ising, VariableType::Integer, VariableType::Real),
        ::testing::Values(std::size_t{1}, std::size_t{4})),
    InPlaceCaseName);

// The 512 products of subsets of 9 Binary variables (the empty one the
// constant): each product makes 262,144 product terms of up to 9 ids, about
// 0.046 s of estimated work, so 21 products (p ** 22) stay within the bound
// of a second and 22 (p ** 23) pass it, where squaring takes over.
TEST(PowerAtTheBound, InPlaceProductsUpToItAndTheFasterRoadPast) {
    auto alloc = MakeAllocator(std::vector<VariableType>(9, VariableType::Binary));
    Poly p(alloc, 0.0);
    for (IndexType mask = 0; mask < 512; ++mask) {
        std::vector<IndexType> ids;
        for (IndexType i = 0; i < 9; ++i) {
            if (mask & (1u << i)) ids.push_back(i);
        }
        p += TermPoly(alloc, Symbols(std::span<const IndexType>(ids)), mask == 0 ? 1.0 : 0.01 * (mask % 7 + 1) + 0.003);
    }
    ASSERT_EQ(p.size(), 512u);
    ScopedThreads scope(1);
    const Poly inside = InPlaceChain(p, 22);
    EXPECT_EQ(TermList(Pow(p, 22)), TermList(inside));

    // Past it, the same terms with the rounding of another order of sums;
    // every coefficient is positive, so the rounding stays relative.
    Poly outside = inside;
    outside *= p;
    const Poly past = Pow(p, 23);
    EXPECT_NE(TermList(past), TermList(outside));
    ASSERT_EQ(past.size(), outside.size());
    const auto terms = past.MaterializeTerms();
    for (const auto &[key, c] : outside) {
        const auto it = terms.find(key);
        ASSERT_NE(it, terms.end());
        EXPECT_NEAR(it->second, c, 1e-12 * c);
    }
}

// Twenty Binary variables and a constant to the 7th: the products would
// reach C(26, 6) terms of up to 7 ids, but the variables form only the
// 60,460 subsets of at most 6 of them, which keeps the seventh power within
// the bound.
TEST(PowerAtTheBound, ReducingVariablesFormAtMostTheirSubsets) {
    auto alloc = MakeAllocator(std::vector<VariableType>(20, VariableType::Binary));
    Poly p(alloc, 0.1);
    for (IndexType i = 0; i < 20; ++i) p += TermPoly(alloc, Symbols{i}, 0.7 + 0.01 * i);
    ScopedThreads scope(1);
    EXPECT_EQ(TermList(Pow(p, 7)), TermList(InPlaceChain(p, 7)));
}

// A base of more terms than the expansion walks takes the products.
TEST(PowerOfManyTerms, CubeEqualsRepeatedProduct) {
    auto alloc = MakeAllocator(std::vector<VariableType>(70, VariableType::Real));
    Poly p(alloc, 1.0);
    for (IndexType i = 0; i < 70; ++i) p += TermPoly(alloc, Symbols{i}, 0.5 * (i % 3 + 1));
    EXPECT_EQ(SortedTerms(Pow(p, 3)), SortedTerms(p * p * p));
}

// (a + b + c)^400 has C(402, 2) = 80,601 terms; squaring would multiply
// squares of tens of thousands of terms of degree 200.
TEST(LargeMultinomialPower, CountsAndCoefficients) {
    auto alloc = MakeAllocator({VariableType::Real, VariableType::Real, VariableType::Real});
    const Poly p = Var(alloc, 0) + Var(alloc, 1) + Var(alloc, 2);
    const Poly power = Pow(p, 400);
    EXPECT_EQ(power.size(), 80601u);
    const auto terms = power.MaterializeTerms();
    std::vector<IndexType> ids(400, 0);
    EXPECT_EQ(terms.find(Symbols(std::span<const IndexType>(ids)))->second, 1.0);
    ids[398] = 1;
    ids[399] = 2;
    EXPECT_EQ(terms.find(Symbols(std::span<const IndexType>(ids)))->second, 400.0 * 399.0);
    EXPECT_EQ(power.begin()->first.size(), 400u);
}

}  // namespace
}  // namespace libzel::testing
