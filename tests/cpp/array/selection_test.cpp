/*
 * Checks the printed form of shapes, the search for nonzero elements and the three-operand choice
 * against results written out by hand or found by a plain loop. Inputs start as Dense tables of
 * counting numbers and become polynomial arrays, while conditions and plain numbers are wrapped as
 * strided arrays over local buffers. Number and polynomial operands are mixed on purpose, since
 * Where takes either.
 */
#include "libzel/array/selection.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "array_support.hpp"
#include "libzel/array/shape_ops.hpp"

namespace libzel::testing {
namespace {

TEST(FormatShape, WritesNumPysTupleForms) {
    EXPECT_EQ(FormatShape({}), "()");
    EXPECT_EQ(FormatShape({3}), "(3,)");
    EXPECT_EQ(FormatShape({2, 3}), "(2,3)");
}

// 0 at every position k with k % 3 == 1.
Dense SomeZeros(std::vector<std::size_t> shape) {
    Dense d = Counting(std::move(shape));
    for (std::size_t k = 0; k < d.values.size(); ++k) {
        if (k % 3 == 1) d.values[k] = 0.0;
    }
    return d;
}

TEST(NonzeroIndices, ViewsAreReadInTheirOwnOrder) {
    const Dense d = SomeZeros({3, 4});
    const PolyArray a = ToArray(d);
    const PolyArray t = TransposeView(a);
    // With zeros at k = 1, 4, 7 and 10, the transposed view must yield rows 0,0,1,1,2,2,3,3 and
    // columns 0,2,1,2,0,1,0,2. Walking the base memory order instead would give the same pairs in
    // another sequence.
    const auto indices = NonzeroIndices(t);
    ASSERT_EQ(indices.size(), 2u);
    std::vector<std::uint64_t> rows, cols;
    for (std::size_t j = 0; j < 4; ++j) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (d.At({i, j}) != 0.0) {
                rows.push_back(j);
                cols.push_back(i);
            }
        }
    }
    EXPECT_EQ(indices[0], rows);
    EXPECT_EQ(indices[1], cols);
}

TEST(NonzeroIndices, ZeroDimensionalArraysCountAsOneElement) {
    // A nonzero scalar gives one list holding index 0. The constant 1e-12 counts as zero, so the
    // list stays but is empty; shape (2,0) still gives one list per axis.
    EXPECT_EQ(NonzeroIndices(CreatePolyArray(Constant(3.0))), (std::vector<std::vector<std::uint64_t>>{{0}}));
    EXPECT_EQ(NonzeroIndices(CreatePolyArray(Constant(1e-12))), (std::vector<std::vector<std::uint64_t>>{{}}));
    EXPECT_EQ(NonzeroIndices(CreatePolyArray(std::vector<std::size_t>{2, 0})).size(), 2u);
}

TEST(Where, BroadcastsTheThreeOperands) {
    // condition (2, 1), x (3,), y a number array (1, 1, 1): result (1, 2, 3).
    const std::vector<std::uint8_t> bytes{1, 0};
    const NumArray<Bool8> condition(reinterpret_cast<const Bool8 *>(bytes.data()), {2, 1}, {1, 0});
    const PolyArray x = ToArray(Counting({3}));
    const std::vector<std::int8_t> numbers{-4};
    const NumArrayVariant y(std::in_place_type<NumArray<std::int8_t>>, numbers.data(),
                            std::vector<std::size_t>{1, 1, 1}, std::vector<std::ptrdiff_t>{0, 0, 0});
    const PolyArray result = Where(condition, x, y);
    // Condition row 0 is true and takes 1,2,3 from x; row 1 is false and repeats -4.
    ExpectSame(Dense{{1, 2, 3}, {1, 2, 3, -4, -4, -4}}, result);
}

TEST(Where, NamesTheShapesAsGivenWhenTheyDoNotBroadcast) {
    const std::vector<std::uint8_t> bytes(6, 1);
    const NumArray<Bool8> condition(reinterpret_cast<const Bool8 *>(bytes.data()), {2, 3}, {3, 1});
    try {
        Where(condition, ToArray(Counting({4})), CreatePolyArray(Constant(1.0)));
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "operands could not be broadcast together with shapes (2,3) (4,) () ");
    }
}

TEST(Where, TinyNumbersBecomeTheZeroPolynomial) {
    const std::uint8_t yes = 1;
    const NumArray<Bool8> condition(reinterpret_cast<const Bool8 *>(&yes), {}, {});
    const double tiny = 1e-12;
    const NumArrayVariant x(std::in_place_type<NumArray<double>>, &tiny, std::vector<std::size_t>{},
                            std::vector<std::ptrdiff_t>{});
    const PolyArray result = Where(condition, x, CreatePolyArray(Constant(2.0)));
    // The condition picks x, and 1e-12 must leave no constant term behind.
    EXPECT_EQ(result.data()->size(), 0u);
}

}  // namespace
}  // namespace libzel::testing
