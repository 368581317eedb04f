/*
 * Checks the logical operators on polynomials, which are computed as arithmetic: and is a*b, or is
 * a + b - a*b, xor is a + b - 2*a*b and not is 1 - a. Random operands are built together with a
 * ReferencePoly, the formula is applied to the reference, and the two results are compared. Bool
 * operands, in-place forms, aliasing, operands from different allocators and the test for a
 * constant 0 or 1 are covered as well.
 */
#include "libzel/poly/poly_logic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "libzel/poly/poly_arithmetic.hpp"
#include "poly_support.hpp"
#include "random_poly.hpp"
#include "reference_poly.hpp"

namespace libzel::testing {
namespace {

// The formulas written out on the reference, one step at a time.
ReferencePoly RefOr(const ReferencePoly &a, const ReferencePoly &b) {
    // Starts from a copy because a is needed again for the product. With a = b = 1 the steps give
    // 1 + 1 - 1 = 1.
    ReferencePoly r = a;
    r += b;
    r -= a.Times(b);
    return r;
}

ReferencePoly RefXor(const ReferencePoly &a, const ReferencePoly &b) {
    ReferencePoly r = a;
    r += b;
    // The product is doubled in its own variable, so Scale does not touch the sum in r. With a = b
    // = 1 the result is 1 + 1 - 2 = 0.
    ReferencePoly twice = a.Times(b);
    twice.Scale(2.0);
    r -= twice;
    return r;
}

ReferencePoly RefNot(const ReferencePoly &a, const std::vector<VariableType> &types) {
    // Begins as zero over the given types, which is why the caller has to pass them: the 1 must be
    // there before a is subtracted.
    ReferencePoly r(types);
    r.AddTerm({}, 1.0);
    r -= a;
    return r;
}

struct LogicCase {
    VariableType type;
    bool sparse;
};

// All six variables share one type, because the type decides how squares in a*b reduce: b*b = b
// for Binary, s*s = 1 for Ising, while Integer and Real keep the square.
class PolyLogicTest : public ::testing::TestWithParam<LogicCase> {
  protected:
    std::shared_ptr<VariableAllocator> alloc =
        MakeAllocator(std::vector<VariableType>(6, GetParam().type));
};

TEST_P(PolyLogicTest, PolynomialOperandsMatchTheFormulas) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        auto [a, ra] = RandomPoly(alloc, 6, 2, seed, GetParam().sparse);
        // The offset of 100 keeps the seeds of b apart from those of a, which run from 1 to 8, so
        // the operands are not built from the same seed.
        auto [b, rb] = RandomPoly(alloc, 5, 2, seed + 100, GetParam().sparse);
        // The 1e-12 allows for rounding, since the operators may add the same numbers in another
        // order than the reference.
        EXPECT_TRUE(SameTerms(a & b, ra.Times(rb), 1e-12));
        EXPECT_TRUE(SameTerms(a | b, RefOr(ra, rb), 1e-12));
        EXPECT_TRUE(SameTerms(a ^ b, RefXor(ra, rb), 1e-12));
        EXPECT_TRUE(SameTerms(~a, RefNot(ra, std::vector<VariableType>(6, GetParam().type)), 1e-12));
        Poly e = a;
        e &= b;
        EXPECT_TRUE(SameTerms(e, ra.Times(rb), 1e-12));
        Poly c = a;
        c |= b;
        EXPECT_TRUE(SameTerms(c, RefOr(ra, rb), 1e-12));
        Poly d = a;
        d ^= b;
        EXPECT_TRUE(SameTerms(d, RefXor(ra, rb), 1e-12));
        // The operand is overwritten while it is also the right side, so a result built from a
        // half-updated value would differ. Zero is not expected: for p = 2x with x Binary, 2p -
        // 2p*p is 4x - 8x = -4x.
        Poly self = a;
        self ^= self;  // aliasing: a + a - 2a*a
        EXPECT_TRUE(SameTerms(self, RefXor(ra, ra), 1e-12));
    }
}

TEST_P(PolyLogicTest, BoolOperands) {
    auto [a, ra] = RandomPoly(alloc, 6, 2, 7, GetParam().sparse);
    const auto types = std::vector<VariableType>(6, GetParam().type);
    EXPECT_TRUE(SameTerms(a ^ true, RefNot(ra, types), 1e-12));
    EXPECT_TRUE(SameTerms(true ^ a, RefNot(ra, types), 1e-12));
    // Xor with false must give the operand back unchanged, so no rounding tolerance is passed.
    EXPECT_TRUE(SameTerms(a ^ false, ra));
    EXPECT_TRUE(SameTerms(false ^ a, ra));

    Poly p = a;
    p ^= true;
    EXPECT_TRUE(SameTerms(p, RefNot(ra, types), 1e-12));
    // Reset to a, after which three operations that change nothing follow one another on the same
    // p. A deviation in one of them would also show in the later checks.
    p = a;
    p ^= false;
    EXPECT_TRUE(SameTerms(p, ra));
    p |= false;
    EXPECT_TRUE(SameTerms(p, ra));
    p &= true;
    EXPECT_TRUE(SameTerms(p, ra));

    // The constant replaces every term but must stay bound to the allocator, so that p can still
    // be combined with polynomials of the same variables.
    p |= true;
    EXPECT_EQ(p.allocator(), alloc);
    EXPECT_TRUE(p == 1.0);
    p = a;
    p &= false;
    EXPECT_EQ(p.size(), 0u);
    EXPECT_EQ(p.allocator(), alloc);
}

INSTANTIATE_TEST_SUITE_P(Types, PolyLogicTest,
                         ::testing::Values(LogicCase{VariableType::Binary, false}, LogicCase{VariableType::Binary, true},
                                           LogicCase{VariableType::Ising, false}, LogicCase{VariableType::Integer, true},
                                           LogicCase{VariableType::Real, false}));

// Every form of a polynomial and a bool, with the bool on either side: the
// polynomial itself, its complement, or a constant bound to its allocator.
enum class Expect { Same, Complement, Zero, One };

// The apply member is a plain function pointer, so the lambdas in the table must not capture
// anything. The bool is passed separately, and the name identifies the failing row in the message.
struct BoolCase {
    const char *name;
    Poly (*apply)(const Poly &p, bool b);
    bool value;
    Expect expect;
};

class PolyBoolForms : public ::testing::TestWithParam<BoolCase> {};

TEST_P(PolyBoolForms, GiveThePolynomialItsComplementOrAConstant) {
    const auto &c = GetParam();
    const std::vector<VariableType> types(4, VariableType::Binary);
    auto alloc = MakeAllocator(types);
    for (bool sparse : {false, true}) {
        auto [a, ra] = RandomPoly(alloc, 6, 2, 11, sparse);
        // Starts as the zero polynomial, so the Zero case below has nothing to add.
        ReferencePoly expected(types);
        switch (c.expect) {
            case Expect::Same: expected = ra; break;
            case Expect::Complement: expected = RefNot(ra, types); break;
            case Expect::Zero: break;
            case Expect::One: expected.AddTerm({}, 1.0); break;
        }
        const Poly result = c.apply(a, c.value);
        EXPECT_TRUE(SameTerms(result, expected, 1e-12)) << c.name << " sparse " << sparse;
        EXPECT_EQ(result.allocator(), alloc) << c.name;
    }
}

// Eighteen rows: three operators, each with the bool on the right, on the left and in place, and
// each with true and false. The in-place rows work on a copy, because p arrives as a const
// reference.
INSTANTIATE_TEST_SUITE_P(
    Table, PolyBoolForms,
    ::testing::Values(
        BoolCase{"p & true", [](const Poly &p, bool b) { return p & b; }, true, Expect::Same},
        BoolCase{"p & false", [](const Poly &p, bool b) { return p & b; }, false, Expect::Zero},
        BoolCase{"true & p", [](const Poly &p, bool b) { return b & p; }, true, Expect::Same},
        BoolCase{"false & p", [](const Poly &p, bool b) { return b & p; }, false, Expect::Zero},
        BoolCase{"p | true", [](const Poly &p, bool b) { return p | b; }, true, Expect::One},
        BoolCase{"p | false", [](const Poly &p, bool b) { return p | b; }, false, Expect::Same},
        BoolCase{"true | p", [](const Poly &p, bool b) { return b | p; }, true, Expect::One},
        BoolCase{"false | p", [](const Poly &p, bool b) { return b | p; }, false, Expect::Same},
        BoolCase{"p ^ true", [](const Poly &p, bool b) { return p ^ b; }, true, Expect::Complement},
        BoolCase{"p ^ false", [](const Poly &p, bool b) { return p ^ b; }, false, Expect::Same},
        BoolCase{"true ^ p", [](const Poly &p, bool b) { return b ^ p; }, true, Expect::Complement},
        BoolCase{"false ^ p", [](const Poly &p, bool b) { return b ^ p; }, false, Expect::Same},
        BoolCase{"p &= true", [](const Poly &p, bool b) { Poly q = p; return q &= b; }, true, Expect::Same},
        BoolCase{"p &= false", [](const Poly &p, bool b) { Poly q = p; return q &= b; }, false, Expect::Zero},
        BoolCase{"p |= true", [](const Poly &p, bool b) { Poly q = p; return q |= b; }, true, Expect::One},
        BoolCase{"p |= false", [](const Poly &p, bool b) { Poly q = p; return q |= b; }, false, Expect::Same},
        BoolCase{"p ^= true", [](const Poly &p, bool b) { Poly q = p; return q ^= b; }, true, Expect::Complement},
        BoolCase{"p ^= false", [](const Poly &p, bool b) { Poly q = p; return q ^= b; }, false, Expect::Same}));

TEST(PolyLogicMismatchTest, InPlaceFormsLeaveTheLeftOperandOnFailure) {
    auto one = MakeAllocator({VariableType::Binary, VariableType::Binary});
    auto two = MakeAllocator({VariableType::Binary});
    Poly a = Var(one, 0);
    a += Var(one, 1);
    // Kept for the comparison after each failed call. If |= or ^= had already added b before the
    // mismatch was found, a would no longer equal this copy.
    const Poly before = a;
    // Index 0 is a Binary variable in both allocators, so the types fit and only the different
    // allocator can cause the exception.
    Poly b = Var(two, 0);
    EXPECT_THROW(a |= b, std::invalid_argument);
    EXPECT_TRUE(SameTerms(a, ReferencePoly::Of(before)));
    EXPECT_THROW(a ^= b, std::invalid_argument);
    EXPECT_TRUE(SameTerms(a, ReferencePoly::Of(before)));
    EXPECT_THROW(a &= b, std::invalid_argument);
    EXPECT_TRUE(SameTerms(a, ReferencePoly::Of(before)));
    EXPECT_THROW((void)(a & b), std::invalid_argument);
    EXPECT_THROW((void)(a | b), std::invalid_argument);
    EXPECT_THROW((void)(a ^ b), std::invalid_argument);
}

// The comparison with 1 has a tolerance: a distance of 1e-10 on either side passes and 3e-10 does
// not. A default Poly counts as the constant 0. A Binary variable is refused although its value is
// 0 or 1, because the polynomial itself is not constant.
TEST(ConstantZeroOrOneTest, Cases) {
    auto alloc = MakeAllocator({VariableType::Binary});
    EXPECT_TRUE(IsConstantZeroOrOne(Poly()));
    EXPECT_TRUE(IsConstantZeroOrOne(Poly(1.0)));
    EXPECT_TRUE(IsConstantZeroOrOne(Poly(1.0 + 1e-10)));
    EXPECT_TRUE(IsConstantZeroOrOne(Poly(1.0 - 1e-10)));
    EXPECT_FALSE(IsConstantZeroOrOne(Poly(1.0 + 3e-10)));
    EXPECT_FALSE(IsConstantZeroOrOne(Poly(0.5)));
    EXPECT_FALSE(IsConstantZeroOrOne(Poly(2.0)));
    EXPECT_FALSE(IsConstantZeroOrOne(Var(alloc, 0)));
}

}  // namespace
}  // namespace libzel::testing
