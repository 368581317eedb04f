/*
 * Checks evaluation and substitution over whole polynomial arrays against results worked out by
 * hand. The tests share one small array whose elements differ in both coefficient and constant, so
 * a misplaced element changes the outcome. Values and substitution tables go in beside the array,
 * and wherever variables are involved the allocator has to match the array's own.
 */
#include "libzel/array/array_evaluate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "../poly/poly_support.hpp"
#include "libzel/array/shape_ops.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/values.hpp"

namespace libzel::testing {
namespace {

// A 2 x 3 array whose element (i, j) is (i + 1) * x_j + j.
PolyArray Affine(const std::shared_ptr<VariableAllocator> &alloc) {
    PolyArray a = CreatePolyArray(std::vector<std::size_t>{2, 3});
    for (std::size_t i = 0; i < 2; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            Poly p = TermPoly(alloc, Symbols{static_cast<IndexType>(j)}, static_cast<double>(i + 1));
            p += static_cast<double>(j);
            // The flat index relies on a new array being row-major without gaps.
            a.data()[i * 3 + j] = std::move(p);
        }
    }
    return a;
}

TEST(EvaluatePolyArray, VisitsViewsInTheirOwnOrder) {
    auto alloc = MakeRealAllocator(3);
    // The view is 3 x 2 over a 2 x 3 buffer, so reading the buffer straight through would give 1,
    // 3, 5, 2, 5, 8.
    const PolyArray t = TransposeView(Affine(alloc));
    const Values values(alloc, {1.0, 2.0, 3.0});
    const NumericArray<double> result = EvaluatePolyArray(t, values, std::nullopt);
    ASSERT_EQ(result.shape(), (std::vector<std::size_t>{3, 2}));
    const std::vector<double> expected{1, 2, 3, 5, 5, 8};  // row j: x_j + j, 2 x_j + j
    EXPECT_EQ(std::vector<double>(result.data(), result.data() + 6), expected);
}

TEST(EvaluatePolyArray, RefusesValuesOfAnotherAllocator) {
    auto alloc = MakeRealAllocator(3);
    // Both allocators come from the same call with the same argument, so the refusal must rest on
    // identity, not on size.
    const Values foreign(MakeRealAllocator(3), {1.0});
    EXPECT_THROW(EvaluatePolyArray(Affine(alloc), foreign, 0.0), std::invalid_argument);
    EXPECT_THROW(PartialEvaluatePolyArray(Affine(alloc), foreign), std::invalid_argument);
    // Constants pass whatever the values.
    PolyArray constants = CreatePolyArray(Poly(2.0));
    EXPECT_EQ(EvaluatePolyArray(constants, foreign, std::nullopt).data()[0], 2.0);
}

TEST(SubstitutePolyArray, NumbersAndPolynomialsGiveNewArrays) {
    auto alloc = MakeRealAllocator(3);
    const PolyArray a = Affine(alloc);
    ValueTable numbers;
    numbers.try_emplace(0, 2.0);
    const PolyArray by_number = SubstitutePolyArray(a, numbers, alloc);
    EXPECT_TRUE(by_number.data()[3] == Poly(4.0));  // 2 x_0 with x_0 = 2
    PolyTable polys;
    polys.try_emplace(1, Var(alloc, 2));
    const PolyArray by_poly = SubstitutePolyArray(a, polys, alloc);
    // Element 4 is (1, 1), that is 2 x_1 + 1, which becomes 2 x_2 + 1.
    Poly expected = TermPoly(alloc, Symbols{2}, 2.0);
    expected += 1.0;
    EXPECT_TRUE(by_poly.data()[4] == expected);
    EXPECT_TRUE(a.data()[4] != expected);  // the argument is unchanged
    EXPECT_THROW(SubstitutePolyArray(a, numbers, MakeRealAllocator(1)), std::invalid_argument);
}

}  // namespace
}  // namespace libzel::testing
