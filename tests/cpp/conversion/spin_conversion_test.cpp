/*
 * Checks the conversion between Ising and Binary variables by substituting s = 2q - 1 or q = (s +
 * 1) / 2 into the polynomials of a conversion state. A converted variable gets one image, which
 * the objective and the constraints share, and the returned mapping body holds its encoding. The
 * tests compare expanded polynomials exactly, then run both directions in a row and compose their
 * mappings. The mixed stage converts only polynomials that contain both types.
 */
#include "libzel/conversion/spin_conversion.hpp"

#include <gtest/gtest.h>

#include "../poly/poly_support.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "type_letters.hpp"

namespace libzel {
namespace {

using testing::MakeAllocator;
using testing::operator*;
using testing::Var;


// Builds a state that owns its polynomials, with one constraint for each left-hand side and an
// empty penalty. The degrees are taken before each move, because a moved-from polynomial can no
// longer be measured.
detail::ConversionState SpinState(Poly objective, std::vector<Poly> lhs = {}) {
    detail::ConversionState state;
    state.objective_degrees = detail::GetDegreePerVariableType(objective);
    state.objective = std::move(objective);
    for (Poly &p : lhs) {
        detail::ConstraintEntry &entry = state.constraints.emplace_back();
        entry.form = detail::ConstraintForm::Constraint;
        entry.lhs_degrees = detail::GetDegreePerVariableType(p);
        entry.lhs = std::move(p);
        entry.penalty = Poly();
    }
    return state;
}

TEST(IsingToBinary, ExpandsEveryMask) {
    auto a = MakeAllocator({S, S, I});
    // 3 * s0 * s1 becomes 3 * (2q3 - 1) * (2q4 - 1) = 12 q3 q4 - 6 q3 - 6 q4 + 3, and the constant
    // 1 raises the 3 to 4.
    Poly objective = 3.0 * (Var(a, 0) * Var(a, 1)) + 2.0 * Var(a, 2) + 1.0;
    detail::ConversionState state = SpinState(objective);
    detail::IntermediateMappingBody body = detail::IsingToBinary(state);
    // Images q3 (of s0) and q4 (of s1); the Integer term and the constant stay.
    EXPECT_EQ(detail::PolyOf(state.objective),
              Poly(a, 4.0) + -6.0 * Var(a, 3) + -6.0 * Var(a, 4) + 12.0 * (Var(a, 3) * Var(a, 4)) + 2.0 * Var(a, 2));
    EXPECT_EQ(*body.FindEncoding(0), 2.0 * Var(a, 3) + -1.0);
    EXPECT_EQ(state.objective_degrees, (detail::DegreeArray{2, 0, 1, 0}));
    EXPECT_EQ(a->record(3).type, B);
    EXPECT_FALSE(a->record(3).lower_bound.has_value());
    // Names count per type, so the first Binary variable is q_0 although its id is 3.
    EXPECT_EQ(a->GetName(3), "q_0");
}

TEST(BinaryToIsing, HalvesEveryMask) {
    auto a = MakeAllocator({B, B});
    detail::ConversionState state = SpinState(4.0 * (Var(a, 0) * Var(a, 1)), {Var(a, 0)});
    detail::BinaryToIsing(state);
    // 4 * x0 * x1 is 4 * (s2 + 1) / 2 * (s3 + 1) / 2 = (s2 + 1) * (s3 + 1), which gives four terms
    // of coefficient 1.
    EXPECT_EQ(detail::PolyOf(state.objective), Var(a, 2) * Var(a, 3) + Var(a, 2) + Var(a, 3) + 1.0);
    EXPECT_EQ(detail::PolyOf(state.constraints[0].lhs), 0.5 * Var(a, 2) + 0.5);
    EXPECT_EQ(a->GetName(2), "s_0");
}

TEST(IsingToBinaryMixed, ConvertsOnlyPolynomialsHoldingBothTypes) {
    auto a = MakeAllocator({S, S, B});
    Poly objective = Var(a, 0) * Var(a, 1);
    detail::ConversionState state = SpinState(objective, {Var(a, 2) + Var(a, 0), Var(a, 1)});
    detail::IsingToBinaryMixed(state);
    EXPECT_EQ(state.objective.index(), 0U);
    EXPECT_EQ(detail::PolyOf(state.objective), objective);
    // Only this left-hand side mixes the types, so s0 is replaced by 2q3 - 1 here while the
    // objective goes on using s0 itself.
    EXPECT_EQ(detail::PolyOf(state.constraints[0].lhs), Var(a, 2) + 2.0 * Var(a, 3) + -1.0);
    EXPECT_EQ(detail::PolyOf(state.constraints[1].lhs), Var(a, 1));
}

TEST(SpinStages, OneImagePerVariableAndBackAgain) {
    auto a = MakeAllocator({S, S});
    detail::ConversionState state = SpinState(Var(a, 0) * Var(a, 1), {Var(a, 0), Var(a, 0) + Var(a, 1), Var(a, 0)});
    detail::IntermediateMappingBody first = detail::IsingToBinary(state);
    // s0 occurs in the objective and in three constraints but gets a single image: two originals
    // plus two images.
    EXPECT_EQ(a->size(), 4U);
    EXPECT_EQ(first.encodings.size(), 2U);
    detail::IntermediateMappingBody back = detail::BinaryToIsing(state);
    // Going back reuses s0 and s1 as the images of their own images, so nothing new is allocated.
    EXPECT_EQ(a->size(), 4U);
    EXPECT_EQ(detail::PolyOf(state.objective), Var(a, 0) * Var(a, 1));
    detail::IntermediateMappingBody composed = detail::Compose(first, std::move(back), a);
    // Composing both directions cancels the substitution: s0 to 2q - 1, then q back to (s0 + 1) /
    // 2, is s0 again.
    EXPECT_EQ(*composed.FindEncoding(0), Var(a, 0));
}

TEST(SpinStages, RefusesTermsTooLargeToExpand) {
    std::vector<VariableType> types(31, S);
    auto a = MakeAllocator(types);
    Poly term = Var(a, 0);
    for (IndexType i = 1; i < 31; ++i) term *= Var(a, i);
    detail::ConversionState state = SpinState(term);
    try {
        detail::IsingToBinary(state);
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "A term with 31 Ising variables is too large to convert to Binary variables: it would "
                               "expand into 2^31 terms, and the limit is 30 such variables per term");
    }
    // The limit is checked before any image is allocated, so a refused conversion leaves the
    // allocator as it was.
    EXPECT_EQ(a->size(), 31U);
}

}  // namespace
}  // namespace libzel
