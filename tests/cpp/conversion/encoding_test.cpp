/*
 * Checks how bounded Integer and Real variables become weighted sums of Binary variables, first
 * through EncodeInteger and EncodeReal alone, then through IntegerToBinary and RealToBinary on a
 * conversion state. EncodingState packs an objective and a left-hand side; the conversion rewrites
 * both in place and returns the encodings it used. Several tests multiply those encodings out by
 * separate code to get the expected polynomial. New variables take the next free ids of the
 * allocator, so the ids in the expected values depend on the order of the calls. Tests that look
 * at random draws seed the shared GlobalRandomEngine first.
 */
#include "libzel/conversion/encoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../poly/poly_support.hpp"
#include "../poly/random_poly.hpp"
#include "conversion_support.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/settings.hpp"

namespace libzel {
namespace {

using detail::EncodeInteger;
using detail::EncodeReal;
using detail::NumEncodingVariables;
using testing::MakeAllocator;
using testing::operator*;
using testing::Var;

// Default is listed beside the three concrete methods because it resolves to one of them by the
// width of the range, and so has to keep the same promises.
constexpr IntegerEncodingMethod kMethods[] = {IntegerEncodingMethod::Unary, IntegerEncodingMethod::Linear,
                                              IntegerEncodingMethod::Binary, IntegerEncodingMethod::Default};

// Every value the encoding takes over all Binary assignments.
std::set<double> ValuesOf(const Poly &encoding, const VariableAllocator &allocator) {
    // The constant term has an empty key and adds no id, so an encoding without variables still
    // yields one value, its constant.
    std::vector<IndexType> ids;
    for (const auto &[key, c] : encoding) ids.insert(ids.end(), key.begin(), key.end());
    std::set<double> values;
    testing::Enumerate(allocator, ids, [&](const std::vector<double> &x) { values.insert(testing::At(encoding, x)); });
    return values;
}

// Comparing whole sets catches both a gap in the range and a value beyond a bound. With lo = 5 and
// e = 2 the encoding must give 5, 6 and 7 and nothing else. The values are small integers, so
// exact comparison of doubles is sound.
TEST(EncodeInteger, ReachesExactlyTheRange) {
    for (IntegerEncodingMethod method : kMethods) {
        for (double lo : {-3.0, 0.0, 5.0}) {
            // Widths 0 to 13 take in the points where the remainder coefficient changes and where
            // Default switches method (3, 7, 8 and 11), while the largest Unary case still needs
            // just 2^13 assignments.
            for (int e = 0; e <= 13; ++e) {
                auto allocator = std::make_shared<VariableAllocator>();
                Poly encoding = EncodeInteger(lo, lo + e, method, allocator);
                std::set<double> expected;
                for (int k = 0; k <= e; ++k) expected.insert(lo + k);
                EXPECT_EQ(ValuesOf(encoding, *allocator), expected) << EnumMemberName(method) << " " << lo << " " << e;
                // Degree at most one, since a constant encoding (e = 0) holds no variable at all.
                EXPECT_LE(encoding.Degree(), 1);
            }
        }
    }
}

TEST(EncodeInteger, CoefficientsOfEachMethod) {
    // One allocator serves all four calls, so the ids run on: Linear takes 0 to 3, Binary 4 to 7,
    // Default 8 to 11 and Unary 12 to 21. Reordering the calls would change every expected id
    // below.
    auto a = MakeAllocator({});
    auto q = [&](IndexType i) { return Var(a, i); };
    // The width is 7 - (-3) = 10. Linear coefficients grow by one, 1 + 2 + 3 + 4 = 10, which
    // leaves no remainder here. The lower bound is the constant.
    EXPECT_EQ(EncodeInteger(-3, 7, IntegerEncodingMethod::Linear, a),
              q(0) + 2.0 * q(1) + 3.0 * q(2) + 4.0 * q(3) + -3.0);
    // Powers of two stop at 1 + 2 + 4 = 7, because 8 more would overshoot 10; the last coefficient
    // is the remainder 3, which keeps the maximum at the upper bound.
    EXPECT_EQ(EncodeInteger(-3, 7, IntegerEncodingMethod::Binary, a),
              q(4) + 2.0 * q(5) + 4.0 * q(6) + 3.0 * q(7) + -3.0);
    EXPECT_EQ(EncodeInteger(-3, 7, IntegerEncodingMethod::Default, a),
              q(8) + 2.0 * q(9) + 3.0 * q(10) + 4.0 * q(11) + -3.0);
    Poly unary = EncodeInteger(-3, 7, IntegerEncodingMethod::Unary, a);
    // Ten variables of coefficient 1 and the constant -3 make eleven terms.
    EXPECT_EQ(unary.size(), 11U);
    EXPECT_EQ(a->size(), 22U);
    // Named like any unnamed Binary variable, numbering on.
    EXPECT_EQ(a->GetName(0), "q_0");
    // An id of more than one digit is put in braces, unlike q_0 above.
    EXPECT_EQ(a->GetName(21), "q_{21}");
}

TEST(EncodeInteger, DefaultTakesTheFewestVariablesPreferringUnaryThenLinear) {
    // Range -> resolved count: 0..2 Unary, 3..6 and 8..10 Linear, 7 and from 11 Binary.
    const std::vector<std::pair<int, std::uint64_t>> expected = {{0, 0}, {1, 1}, {2, 2}, {3, 2},  {6, 3},
                                                                 {7, 3}, {8, 4}, {10, 4}, {11, 4}, {100, 7}};
    // The widths sit on both sides of each switch. At 2, Unary and Linear both need two variables
    // and Unary wins. At 7, Linear needs four (1, 2, 3, 1) and Binary three (1, 2, 4). At 8 both
    // need four, so Linear comes back. At 11 Linear would need five against four for Binary.
    for (const auto &[e, n] : expected) {
        auto a = std::make_shared<VariableAllocator>();
        EncodeInteger(0, e, IntegerEncodingMethod::Default, a);
        EXPECT_EQ(a->size(), n) << e;
    }
    // A count alone can't tell the methods apart, so the coefficients 1, 2, 4 show that width 7
    // really resolves to Binary.
    auto a = std::make_shared<VariableAllocator>();
    EXPECT_EQ(EncodeInteger(0, 7, IntegerEncodingMethod::Default, a), Var(a, 0) + 2.0 * Var(a, 1) + 4.0 * Var(a, 2));
}

TEST(EncodeInteger, EqualBoundsGiveAConstant) {
    auto a = std::make_shared<VariableAllocator>();
    EXPECT_EQ(EncodeInteger(5, 5, IntegerEncodingMethod::Default, a), Poly(5.0));
    // A zero constant is not stored as a term, so this encoding has size 0, while the one above
    // holds the single term 5.
    EXPECT_EQ(EncodeInteger(0, 0, IntegerEncodingMethod::Unary, a).size(), 0U);
    EXPECT_EQ(a->size(), 0U);
}

TEST(EncodeInteger, RefusesWhatCannotBeEncoded) {
    auto a = std::make_shared<VariableAllocator>();
    try {
        // Unary needs one variable for each step of the range, here 2^32, one more than the stated
        // maximum of 2^32 - 1.
        EncodeInteger(0, 4294967296.0, IntegerEncodingMethod::Unary, a);
        FAIL();
    } catch (const std::overflow_error &e) {
        EXPECT_STREQ(e.what(),
                     "Integer encoding by Unary requires 4294967296 binary variables, which exceeds the maximum number "
                     "4294967295. Give IntegerEncodingMethod.Binary, or narrow the bounds of the variable");
    }
    // The count is checked before anything is allocated, so a refused call leaves the allocator as
    // it was.
    EXPECT_EQ(a->size(), 0U);
    // The same range fits Binary: the 32 powers 2^0 to 2^31 add up to 2^32 - 1, and a 33rd
    // variable carries the remainder 1.
    EncodeInteger(0, 4294967296.0, IntegerEncodingMethod::Binary, a);
    EXPECT_EQ(a->size(), 33U);
    try {
        // The width decides, not the size of either bound: 1e19 is below 2^64, but the difference
        // 2e19 is not.
        EncodeInteger(-1e19, 1e19, IntegerEncodingMethod::Binary, a);
        FAIL();
    } catch (const std::overflow_error &e) {
        EXPECT_STREQ(e.what(), "The range 2e+19 of the integer variable is too wide to encode. Narrow its bounds so "
                               "that the difference is less than 18446744073709551616");
    }
    // Counting needs a concrete method. Default must be resolved beforehand, so passing it here
    // counts as a programming error and not as bad input.
    EXPECT_THROW(NumEncodingVariables(0, 3, IntegerEncodingMethod::Default), std::logic_error);
}

// A state over one objective and one constraint entry, both owned.
detail::ConversionState EncodingState(Poly objective, Poly lhs) {
    detail::ConversionState state;
    // The degrees have to be read before the polynomial is moved into the state; the same order
    // holds for lhs below.
    state.objective_degrees = detail::GetDegreePerVariableType(objective);
    state.objective = std::move(objective);
    detail::ConstraintEntry &entry = state.constraints.emplace_back();
    entry.form = detail::ConstraintForm::Constraint;
    entry.lhs_degrees = detail::GetDegreePerVariableType(lhs);
    entry.lhs = std::move(lhs);
    entry.penalty = Poly();
    return state;
}

TEST(IntegerToBinary, EncodesEachVariableOnceAndMultipliesOut) {
    // The input variables take ids 0, 1 and 2, so the first encoding variable gets id 3.
    auto a = std::make_shared<VariableAllocator>();
    Poly x(a, Symbols{a->Allocate(VariableType::Integer, 0.0, 3.0)});
    // Fractional bounds are rounded inwards: 2.5 to 7.9 holds the integers 3 to 7, width 4, which
    // Default encodes with the coefficients 1, 2 and the remainder 1.
    Poly y(a, Symbols{a->Allocate(VariableType::Integer, 2.5, 7.9)});
    Poly q(a, Symbols{a->Allocate(VariableType::Binary, std::nullopt, std::nullopt)});
    // x stands in both the objective and the constraint, so the two must end up using the same
    // encoding variables 3 and 4.
    detail::ConversionState state = EncodingState(x * x + q, x + y);
    detail::IntermediateMappingBody body = detail::IntegerToBinary(state, IntegerEncodingMethod::Default);

    // x = q3 + 2 q4; y = 3 + q5 + 2 q6 + q7, issued in order of first occurrence.
    EXPECT_EQ(detail::PolyOf(state.objective), Var(a, 3) + 4.0 * Var(a, 4) + 4.0 * (Var(a, 3) * Var(a, 4)) + q);
    EXPECT_EQ(detail::PolyOf(state.constraints[0].lhs),
              Var(a, 3) + 2.0 * Var(a, 4) + Var(a, 5) + 2.0 * Var(a, 6) + Var(a, 7) + 3.0);
    ASSERT_EQ(body.encodings.size(), 2U);
    EXPECT_EQ(*body.FindEncoding(0), Var(a, 3) + 2.0 * Var(a, 4));
    // The stored degrees must be brought up to date with the rewritten polynomials. Slot 0 is
    // Binary; the Integer degrees have gone to zero.
    EXPECT_EQ(state.objective_degrees, (detail::DegreeArray{2, 0, 0, 0}));
    EXPECT_EQ(state.constraints[0].lhs_degrees, (detail::DegreeArray{1, 0, 0, 0}));
}

// Terms of degree up to two take a shorter road than longer ones; both
// must multiply out to the substituted polynomial, on either form.
TEST(IntegerToBinary, ShortAndLongTermsMultiplyOutOnEitherForm) {
    for (const bool sparse : {true, false}) {
        for (const int max_degree : {2, 3}) {
            auto a = std::make_shared<VariableAllocator>();
            for (int i = 0; i < 30; ++i) {
                switch (i % 3) {
                    // Lower bounds alternate between -1 and 0 and upper bounds run from 2 to 6, so
                    // some encodings carry a constant and others don't.
                    case 0: a->Allocate(VariableType::Integer, -1.0 + i % 2, 2.0 + i % 5); break;
                    case 1: a->Allocate(VariableType::Binary, std::nullopt, std::nullopt); break;
                    default: a->Allocate(VariableType::Ising, std::nullopt, std::nullopt);
                }
            }
            const Poly p = testing::RandomPoly(a, 2500, max_degree, 7 + max_degree, sparse).poly;
            // Makes sure the sparse case really starts from a sparse polynomial; otherwise both
            // passes could test the same form unnoticed.
            if (sparse && max_degree == 2) ASSERT_TRUE(p.sparse_form());
            // Taken before the conversion: ids below this number belong to the input, later ones
            // to encodings.
            const std::size_t input = a->size();
            detail::ConversionState state = EncodingState(p, Poly());
            detail::IntermediateMappingBody body = detail::IntegerToBinary(state, IntegerEncodingMethod::Binary);
            Poly expected(a, 0.0);
            for (const auto &[key, c] : p) {
                Poly term(a, c);
                for (IndexType id : key) {
                    // The slow reference: replace each id of a term by its encoding, or by the
                    // variable itself where there is none (Binary and Ising), and let ordinary
                    // polynomial multiplication do the rest.
                    const Poly *encoding = id < input ? body.FindEncoding(id) : nullptr;
                    term *= encoding != nullptr ? *encoding : Var(a, id);
                }
                expected += term;
            }
            EXPECT_EQ(detail::PolyOf(state.objective), expected) << sparse << max_degree;
        }
    }
}

// A product of two variables that no earlier term held caches both
// encodings in turn: the first must still be read whole after the second.
TEST(IntegerToBinary, ProductOfTwoUnseenVariablesIsTheProductOfTheirEncodings) {
    for (const VariableType type : {VariableType::Integer, VariableType::Real}) {
        auto a = std::make_shared<VariableAllocator>();
        Poly x(a, Symbols{a->Allocate(type, 0.0, 3.0)});
        Poly y(a, Symbols{a->Allocate(type, 0.0, 3.0)});
        detail::ConversionState state = EncodingState(x * y, Poly());
        // No seed is needed for the Real case, because the expected product is built from the very
        // encodings the conversion returned, whatever weights were drawn.
        const detail::IntermediateMappingBody body =
            type == VariableType::Integer ? detail::IntegerToBinary(state, IntegerEncodingMethod::Default)
                                          : detail::RealToBinary(state, RealEncodingMethod::Random4);
        ASSERT_EQ(body.encodings.size(), 2U);
        const Poly expected = *body.FindEncoding(0) * *body.FindEncoding(1);
        EXPECT_EQ(detail::PolyOf(state.objective), expected) << EnumMemberName(type);
    }
}

// Each term's encodings multiplied out with the first factor fastest, the
// coefficient c times the factors' coefficients in factor order, every
// product added to one builder told the product count.
Poly MultipliedOut(const Poly &p, const detail::IntermediateMappingBody &body, std::size_t input,
                   const std::shared_ptr<VariableAllocator> &a) {
    // Two passes are needed because the builder wants the number of products when it is
    // constructed. This first pass stores the factors of each term and adds up the products, e.g.
    // three factors of three terms give 27.
    std::uint64_t products = 0;
    std::vector<std::pair<std::vector<IndexType>, std::vector<std::vector<Poly::Term>>>> rows;
    for (const auto &[key, c] : p) {
        auto &[kept, factors] = rows.emplace_back();
        std::uint64_t count = 1;
        for (IndexType id : key) {
            const Poly *encoding = id < input ? body.FindEncoding(id) : nullptr;
            if (encoding == nullptr) {
                // Variables without an encoding go into each product of the term unchanged and
                // don't multiply the count.
                kept.push_back(id);
                continue;
            }
            auto &terms = factors.emplace_back();
            for (const auto &[k, v] : *encoding)
                terms.emplace_back(Symbols::Sorted(std::vector<IndexType>(k.begin(), k.end())), v);
            count *= terms.size();
        }
        products += count;
    }
    const Poly carrier(a, 0.0);
    PolyBuilder builder(a, products);
    // rows was filled in the iteration order of p, so a plain counter pairs each term with its row
    // as long as p is walked the same way again.
    std::size_t r = 0;
    for (const auto &[key, c] : p) {
        const auto &[kept, factors] = rows[r++];
        // One position per factor, turned like an odometer: with two factors of three terms the
        // steps are (0,0), (1,0), (2,0), (0,1) and so on up to (2,2).
        std::vector<std::size_t> at(factors.size(), 0);
        while (true) {
            std::vector<IndexType> ids = kept;
            double coefficient = c;
            for (std::size_t i = 0; i < factors.size(); ++i) {
                const Poly::Term &t = factors[i][at[i]];
                ids.insert(ids.end(), t.first.begin(), t.first.end());
                // Floating-point products depend on their order in the last bits, and the caller
                // compares bit for bit, so the coefficients are multiplied strictly in factor
                // order, starting from c.
                coefficient *= t.second;
            }
            // A variable that occurs twice in the term can pick the same encoding term twice and
            // leave a repeated id in the list, so the sorted ids pass through MultiplySymbols to
            // become a proper key.
            builder.AddTerm(MultiplySymbols(Symbols::Sorted(ids), Symbols{}, carrier), coefficient);
            // Advance the first factor; one that reaches its end goes back to 0 and carries into
            // the next. When the carry runs past the last factor, all products are done. A term
            // with no factors leaves after its single product.
            std::size_t i = 0;
            while (i < factors.size() && ++at[i] == factors[i].size()) at[i++] = 0;
            if (i == factors.size()) break;
        }
    }
    return builder.Build();
}

// Encoded terms give the walk's terms in its order: those of at most two
// ids (their own loop) and those of more that hold an Integer variable more
// than once, multiplied out term by term (order and last bits) below 2^20
// products of the term; from there on merged, with the same keys and sums up
// to rounding.
TEST(IntegerToBinary, RepeatedVariablesMultiplyOutTermByTermBelowTheMergeBound) {
    // The bound 2^20 = 1,048,576 lies between 3^12 and 3^13, so 12 is the last exponent on the
    // term-by-term side and 13 the first on the merged side.
    for (const int k : {3, 12, 13}) {
        auto a = std::make_shared<VariableAllocator>();
        Poly y(a, Symbols{a->Allocate(VariableType::Integer, 0.0, 3.0)});  // Unary: three terms
        // Width 6 under Unary gives six variables and the constant -1, seven terms, so z * z * z
        // expands to 343 products and stays below the bound for each k.
        Poly z(a, Symbols{a->Allocate(VariableType::Integer, -1.0, 5.0)});
        Poly x(a, Symbols{a->Allocate(VariableType::Binary, std::nullopt, std::nullopt)});
        Poly power(a, 0.3);
        for (int i = 0; i < k; ++i) power *= y;
        const Poly p = power + 1.7 * (z * z * x) + 0.9 * (z * z * z) + 0.6 * (z * z) + 0.5 * (y * z) + 0.4 * (y * x) + 0.1 * y;
        const std::size_t input = a->size();
        detail::ConversionState state = EncodingState(p, Poly());
        const detail::IntermediateMappingBody body = detail::IntegerToBinary(state, IntegerEncodingMethod::Unary);
        const Poly expected = MultipliedOut(p, body, input, a);
        const Poly &actual = detail::PolyOf(state.objective);
        if (k < 13) {  // 3^12 = 531,441 products; 3^13 = 1,594,323 reach the bound
            // TermList comparison covers order and exact coefficients, which the merged road does
            // not promise; that is why k = 13 gets the looser check below.
            EXPECT_EQ(testing::TermList(actual), testing::TermList(expected)) << k;
            continue;
        }
        ASSERT_EQ(actual.size(), expected.size());
        for (const auto &[key, c] : expected) {
            const std::vector<IndexType> ids(key.begin(), key.end());
            // Starting from NaN makes a key that is missing in actual fail, since EXPECT_NEAR is
            // never satisfied by NaN.
            double found = std::nan("");
            for (const auto &[other, d] : actual) {
                if (std::vector<IndexType>(other.begin(), other.end()) == ids) found = d;
            }
            EXPECT_NEAR(found, c, 1e-9 * std::abs(c)) << k;
        }
    }
}

TEST(IntegerToBinary, RefusesUnboundedAndEmptyRanges) {
    auto a = std::make_shared<VariableAllocator>();
    // The missing upper bound is in the constraint alone, so the check has to look beyond the
    // objective.
    Poly free(a, Symbols{a->Allocate(VariableType::Integer, 0.0, std::nullopt)});
    detail::ConversionState state = EncodingState(Poly(), free);
    try {
        detail::IntegerToBinary(state, IntegerEncodingMethod::Default);
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(),
                     "The conversion from Integer variables to Binary variables does not support infinite bounds");
    }
    auto b = std::make_shared<VariableAllocator>();
    Poly ok(b, Symbols{b->Allocate(VariableType::Integer, 0.0, 7.0)});
    // Between 0.2 and 0.8 there is no integer: rounding inwards gives 1 to 0, an empty range.
    Poly empty(b, Symbols{b->Allocate(VariableType::Integer, 0.2, 0.8)});
    detail::ConversionState refused = EncodingState(ok, empty);
    EXPECT_THROW(detail::IntegerToBinary(refused, IntegerEncodingMethod::Default), std::invalid_argument);
    // The encodable variable comes first, yet nothing was allocated for it: all ranges are checked
    // before the first encoding is made.
    EXPECT_EQ(b->size(), 2U);
}

TEST(EncodeReal, WeightsFromTheSeededGenerator) {
    GlobalRandomEngine.Seed(42);
    // A second generator with the same seed replays the draws, so the expected weights are
    // computed apart from the encoder.
    Pcg32 reference(42);
    auto a = std::make_shared<VariableAllocator>();
    Poly encoding = EncodeReal(-2.0, 2.0, RealEncodingMethod::Random4, a);
    ASSERT_EQ(a->size(), 4U);

    std::vector<double> w;
    double total = 0;
    for (int i = 0; i < 4; ++i) {
        // Scales a 32-bit draw to 0..9999 through the high word of a 64-bit product. Low words
        // under 7296 = 2^32 mod 10000 are redrawn, so that each result is equally likely. A draw
        // of 2^31 + 1 gives high word 5000 and low word 10000, is kept, and yields weight 5001.
        std::uint64_t p = 0;
        do {
            p = std::uint64_t{reference()} * 10000U;
        } while (static_cast<std::uint32_t>(p) < 7296U);
        w.push_back(static_cast<double>((p >> 32) + 1));
        total += w.back();
    }
    Poly expected(a, -2.0);
    // Weights are scaled to add up to the width 4, so all zeros give -2 and all ones give 2. The
    // order, multiply and then divide, matters for the exact comparison that follows.
    for (int i = 0; i < 4; ++i) expected += (w[i] * 4.0) / total * Var(a, i);
    EXPECT_EQ(encoding, expected);
    double sum = 0;
    for (const auto &[key, c] : encoding) {
        // The empty key is the constant -2, which is the lower bound and not a weight.
        if (!key.empty()) {
            EXPECT_GT(c, 0.0);
            sum += c;
        }
    }
    EXPECT_NEAR(sum, 4.0, 1e-12);
    // Equal states prove that the encoder made exactly as many draws as the replay, redraws
    // included.
    EXPECT_EQ(GlobalRandomEngine.state(), reference.state());

    EncodeReal(0.0, 1.0, RealEncodingMethod::Random32, a);
    EXPECT_EQ(a->size(), 36U);
}

TEST(EncodeReal, FixedRangeIsAConstantAndDrawsNothing) {
    GlobalRandomEngine.Seed(3);
    const std::uint64_t before = GlobalRandomEngine.state();
    auto a = std::make_shared<VariableAllocator>();
    EXPECT_EQ(EncodeReal(2.5, 2.5, RealEncodingMethod::Random8, a), Poly(2.5));
    // A width of 5e-11 counts as fixed, and the constant is the lower bound.
    EXPECT_EQ(EncodeReal(1.0, 1.0 + 5e-11, RealEncodingMethod::Random8, a), Poly(1.0));
    EXPECT_EQ(a->size(), 0U);
    // An untouched generator means that a fixed variable does not shift the weights drawn for
    // later ones.
    EXPECT_EQ(GlobalRandomEngine.state(), before);
}

TEST(EncodeReal, SameSeedSameCoefficients) {
    auto encode = [] {
        GlobalRandomEngine.Seed(11);
        // A fresh allocator for each run starts the ids at 0 again, so the two term lists can
        // match in ids as well as in coefficients.
        auto a = std::make_shared<VariableAllocator>();
        return testing::TermList(EncodeReal(0.0, 3.0, RealEncodingMethod::Random16, a));
    };
    EXPECT_EQ(encode(), encode());
}

}  // namespace
}  // namespace libzel
