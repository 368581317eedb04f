/*
 * Compares transposing, rolling, repeating, summing, reshaping, diagonals and gathering with slow
 * references that work on Dense tables by index. The parameterized tests build a counting table,
 * turn it into a polynomial array and, for roll, repeat and sum, transpose it first; the view is
 * then read back into a Dense, so that reference and operation start from the same logical order.
 * Fixed examples cover diagonals and gathering. A last table pins the exception type and the exact
 * text for bad axes.
 */
#include "libzel/array/shape_ops.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "array_support.hpp"
#include "libzel/array/reshape.hpp"

namespace libzel {
namespace {

using testing::Counting;
using testing::Dense;
using testing::ExpectSame;
using testing::Indices;
using testing::ToArray;

// Brute-force references: every output index is mapped back to its input.
Dense ReferenceTranspose(const Dense &in, const std::vector<std::size_t> &axes) {
    Dense out{{}, {}};
    for (std::size_t a : axes) out.shape.push_back(in.shape[a]);
    for (const auto &index : Indices(out.shape)) {
        std::vector<std::size_t> source(in.shape.size());
        // Output axis i is input axis axes[i], so the index is scattered, not gathered. With axes
        // {1,2,0} on shape (2,3,4), output index (2,3,1) reads input (1,2,3); using index[axes[i]]
        // would apply the inverse permutation.
        for (std::size_t i = 0; i < axes.size(); ++i) source[axes[i]] = index[i];
        out.values.push_back(in.At(source));
    }
    return out;
}

Dense ReferenceRoll(const Dense &in, int shift, std::size_t axis) {
    Dense out{in.shape, {}};
    const auto n = static_cast<long long>(in.shape[axis]);
    for (auto index : Indices(in.shape)) {
        // The arithmetic is signed because % keeps the sign of the dividend, and n is added to
        // lift a negative remainder into range. For n = 3, shift 5 and index 0: -5 % 3 is -2, plus
        // 3 gives input index 1. An axis of length 0 would divide by zero, so the cases have none.
        index[axis] = static_cast<std::size_t>((((static_cast<long long>(index[axis]) - shift) % n) + n) % n);
        out.values.push_back(in.At(index));
    }
    return out;
}

Dense ReferenceRepeat(const Dense &in, std::size_t count, std::size_t axis) {
    Dense out{in.shape, {}};
    out.shape[axis] *= count;
    for (auto index : Indices(out.shape)) {
        // Integer division sends each run of count outputs to one input: with count 3, positions 0
        // to 2 read input 0 and positions 3 to 5 read input 1.
        index[axis] /= count;
        out.values.push_back(in.At(index));
    }
    return out;
}

Dense ReferenceSum(const Dense &in, std::size_t axis) {
    Dense out{in.shape, {}};
    out.shape.erase(out.shape.begin() + static_cast<std::ptrdiff_t>(axis));
    for (const auto &index : Indices(out.shape)) {
        double sum = 0;
        auto source = index;
        // Puts the summed axis back so that the index has the input's rank again. On shape (2,3)
        // with axis 1, output index (1) becomes (1,0), and k then visits 4, 5 and 6 for a sum of
        // 15.
        source.insert(source.begin() + static_cast<std::ptrdiff_t>(axis), 0);
        for (std::size_t k = 0; k < in.shape[axis]; ++k) {
            source[axis] = k;
            sum += in.At(source);
        }
        out.values.push_back(sum);
    }
    return out;
}

// Each case runs on the array itself and on a reversed, transposed view of
// it, so negative and permuted strides are walked too.
struct ShapeCase {
    std::vector<std::size_t> shape;
};

class ShapeOpsTest : public ::testing::TestWithParam<ShapeCase> {
  protected:
    // Googletest sets the parameter before it constructs the fixture, so GetParam can be used in
    // this initializer.
    Dense base = Counting(GetParam().shape);
};

TEST_P(ShapeOpsTest, TransposeMatchesReference) {
    const PolyArray a = ToArray(base);
    std::vector<std::size_t> reversed(base.shape.size());
    // Without an axes argument TransposeView reverses the axes, so the reference needs the
    // reversed order spelled out: {2,1,0} for rank 3, and {0} for rank 1, where nothing moves.
    for (std::size_t i = 0; i < reversed.size(); ++i) reversed[i] = reversed.size() - 1 - i;
    ExpectSame(ReferenceTranspose(base, reversed), TransposeView(a));
    if (base.shape.size() == 3) {
        // A negative axis counts from the end: -1 means 2 at rank 3, which makes this the
        // permutation {1,2,0}. It is not its own inverse, so a swapped direction shows up here,
        // unlike with a plain reversal.
        const std::vector<std::int64_t> axes{1, -1, 0};
        ExpectSame(ReferenceTranspose(base, {1, 2, 0}), TransposeView(a, axes));
    }
}

TEST_P(ShapeOpsTest, RollMatchesReferenceOnViews) {
    const PolyArray view = TransposeView(ToArray(base));
    const Dense dense = testing::ToDense(view);
    for (std::size_t axis = 0; axis < dense.shape.size(); ++axis) {
        // Covers both directions, no move at all, and shifts at or beyond the axis length. On an
        // axis of length 3, -4 acts like 2 and 5 also acts like 2.
        for (int shift : {-4, -1, 0, 1, 5}) {
            ExpectSame(ReferenceRoll(dense, shift, axis), Roll(view, shift, static_cast<int>(axis)));
        }
    }
}

TEST_P(ShapeOpsTest, RepeatMatchesReference) {
    const PolyArray view = TransposeView(ToArray(base));
    const Dense dense = testing::ToDense(view);
    for (std::size_t axis = 0; axis < dense.shape.size(); ++axis) {
        // A single count applies to every position along the axis, so that axis grows threefold
        // and the others keep their length.
        ExpectSame(ReferenceRepeat(dense, 3, axis), Repeat(view, RepeatCounts{std::uint64_t{3}}, static_cast<std::int64_t>(axis)));
    }
}

TEST_P(ShapeOpsTest, AxisSumMatchesReference) {
    const PolyArray view = TransposeView(ToArray(base));
    const Dense dense = testing::ToDense(view);
    for (std::size_t axis = 0; axis < dense.shape.size(); ++axis) {
        ExpectSame(ReferenceSum(dense, axis), SumPolyArray(view, static_cast<int>(axis)));
    }
}

TEST_P(ShapeOpsTest, ReshapeOfCopyKeepsRowMajorOrder) {
    const PolyArray a = ToArray(base);
    const std::size_t n = a.size();
    // The span points at the local n, which therefore has to outlive the call.
    ExpectSame(Dense{{n}, base.values}, ReshapeView(a, std::span<const std::size_t>(&n, 1)));
}

// Ranks one to three, with axes of length 1 at the front and at the back. The two rank 3 shapes
// are the ones that reach the explicit permutation in the transpose test.
INSTANTIATE_TEST_SUITE_P(Shapes, ShapeOpsTest,
                         ::testing::Values(ShapeCase{{5}}, ShapeCase{{2, 3}}, ShapeCase{{3, 1}}, ShapeCase{{2, 3, 4}},
                                           ShapeCase{{1, 4, 2}}));

TEST(ShapeOpsTest, DiagonalMatchesReference) {
    const Dense base = Counting({3, 4});
    const PolyArray a = ToArray(base);
    // On 3 rows and 4 columns, offset -1 gives 5 and 10, offset 3 gives just the 4 in the corner,
    // and offsets -3 and 5 miss the table, which must produce shape (0,) and not an error.
    for (int offset : {-3, -1, 0, 1, 3, 5}) {
        Dense expected{{0}, {}};
        for (long long i = 0; i < 3; ++i) {
            const long long j = i + offset;
            if (j >= 0 && j < 4) expected.values.push_back(base.At({static_cast<std::size_t>(i), static_cast<std::size_t>(j)}));
        }
        expected.shape[0] = expected.values.size();
        ExpectSame(expected, Diagonal(a, offset, 0, 1));
    }
}

TEST(ShapeOpsTest, TakeGathersAlongAnAxis) {
    const PolyArray a = ToArray(Counting({2, 3}));
    // Indices may repeat and may be negative: -3 on an axis of length 3 is 0, so row 1,2,3 becomes
    // 3,1,3. The index list's length replaces the axis length.
    const auto taken = Take(a, std::vector<std::int64_t>{2, -3, 2}, 1);
    ExpectSame(Dense{{2, 3}, {3, 1, 3, 6, 4, 6}}, std::get<PolyArray>(taken));
    // Without an axis the array is read as flat, so -1 is the sixth element. A single index yields
    // a Poly, not an array, hence the other alternative of the variant.
    EXPECT_EQ(static_cast<double>(std::get<Poly>(Take(a, std::int64_t{-1}, std::nullopt))), 6.0);
}

// The axis check: one wording per method, the same rule underneath.
struct AxisErrorCase {
    std::string name;
    std::function<void(const PolyArray &)> call;
    std::string message;
    // True if the call must throw std::out_of_range, false for std::invalid_argument. Neither type
    // derives from the other, so the two handlers in the test cannot take each other's exceptions.
    bool index_error;
};

class AxisErrorTest : public ::testing::TestWithParam<AxisErrorCase> {};

TEST_P(AxisErrorTest, NamesTheAxis) {
    const PolyArray a = ToArray(Counting({2, 3}));
    try {
        GetParam().call(a);
        FAIL() << "no refusal";
    } catch (const std::out_of_range &e) {
        EXPECT_TRUE(GetParam().index_error);
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    } catch (const std::invalid_argument &e) {
        EXPECT_FALSE(GetParam().index_error);
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

// The number in the message is part of the contract and differs by method. Transpose, swapaxes,
// repeat and take name the axis as given, while diagonal, roll and sum name it after the dimension
// was added once: -5 + 2 is -3, -4 + 2 is -2 and -3 + 2 is -1. In the last case both axes are in
// range, so the repeated 0 is what gets refused.
INSTANTIATE_TEST_SUITE_P(
    Methods, AxisErrorTest,
    ::testing::Values(
        AxisErrorCase{"transpose", [](const PolyArray &a) { TransposeView(a, std::vector<std::int64_t>{0, -3}); },
                      "axis -3 is out of bounds for self of dimension 2", false},
        AxisErrorCase{"swapaxes", [](const PolyArray &a) { SwapAxes(a, 0, -3); },
                      "axis2: axis -3 is out of bounds for array of dimension 2", false},
        AxisErrorCase{"diagonal", [](const PolyArray &a) { Diagonal(a, 0, -5, 1); },
                      "axis1: axis -3 is out of bounds for array of dimension 2", false},
        AxisErrorCase{"roll", [](const PolyArray &a) { Roll(a, 1, -4); },
                      "*axis: *axis -2 is out of bounds for array of dimension 2", false},
        AxisErrorCase{"repeat", [](const PolyArray &a) { Repeat(a, RepeatCounts{std::uint64_t{1}}, -3); },
                      "axis -3 is out of bounds for array of dimension 2", false},
        AxisErrorCase{"take", [](const PolyArray &a) { Take(a, std::int64_t{0}, 2); },
                      "axis 2 is out of bounds for array of dimension 2", false},
        AxisErrorCase{"sum", [](const PolyArray &a) { SumPolyArray(a, -3); },
                      "axis -1 is out of bounds for array of dimension 2", true},
        AxisErrorCase{"transpose_permutation", [](const PolyArray &a) { TransposeView(a, std::vector<std::int64_t>{0, 0}); },
                      "Wrong permutation", false}),
    [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace libzel
