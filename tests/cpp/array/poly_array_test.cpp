/*
 * Checks the array handle itself: shapes, strides, shared ownership, size limits, views and
 * assignment. Base arrays hold 1, 2, 3, ... in row-major order, so an expected value names the
 * element it came from. Views are made from index items or from explicit strides, then read back
 * through the array's iterator, and must share the owner of the array they came from.
 */
#include "libzel/array/poly_array.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "array_support.hpp"
#include "libzel/array/storage_range.hpp"
#include "libzel/array/view.hpp"

namespace libzel {
namespace {

using testing::Counting;
using testing::Dense;
using testing::ExpectSame;
using testing::ToArray;

// Views keep their parent's buffer alive: they share its control block.
bool SameOwner(const PolyArray &a, const PolyArray &b) {
    // Two owners are the same when neither orders before the other. This compares control blocks,
    // not element pointers, so it holds for a view that starts elsewhere in the buffer.
    return !a.owner().owner_before(b.owner()) && !b.owner().owner_before(a.owner());
}

TEST(PolyArrayTest, NewArrayIsRowMajorWithZeroStrideOnUnitAxes) {
    const PolyArray a = CreatePolyArray(std::vector<std::size_t>{2, 1, 3});
    EXPECT_EQ(a.size(), 6u);
    EXPECT_EQ(a.dimension(), 3u);
    // The unit axis gets stride 0 instead of the 3 that plain row-major strides would give.
    EXPECT_EQ(a.strides(), (std::vector<std::ptrdiff_t>{3, 0, 1}));
    // New elements are polynomials without terms, that is zero.
    for (const Poly &p : a) EXPECT_EQ(p.size(), 0u);
}

TEST(PolyArrayTest, ZeroDimensionalArrayHoldsOneElement) {
    const PolyArray a = CreatePolyArray(testing::Constant(4.0));
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(static_cast<double>(*a.begin()), 4.0);
}

TEST(PolyArrayTest, CopyOfHandleSharesElements) {
    PolyArray a = ToArray(Counting({3}));
    PolyArray b = a;
    *b.data() = testing::Constant(9.0);
    EXPECT_EQ(static_cast<double>(*a.data()), 9.0);
    EXPECT_TRUE(SameOwner(a, b));
}

// A shape and the product expected of its extents; the empty shape counts as 1.
struct CountCase {
    std::vector<std::size_t> shape;
    std::size_t count;
};

class ElementCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(ElementCountTest, MatchesProduct) {
    EXPECT_EQ(CheckedElementCount(GetParam().shape), GetParam().count);
}

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

// A zero extent makes the count 0 wherever it stands, even if the other extents alone would
// overflow. The last case stays just below the limit: 2^32 * (2^32 - 1) = 2^64 - 2^32.
INSTANTIATE_TEST_SUITE_P(Shapes, ElementCountTest,
                         ::testing::Values(CountCase{{}, 1}, CountCase{{0}, 0}, CountCase{{2, 3, 4}, 24},
                                           CountCase{{kMax, 0}, 0}, CountCase{{0, kMax, kMax}, 0},
                                           CountCase{{kMax}, kMax}, CountCase{{std::size_t{1} << 32, (std::size_t{1} << 32) - 1},
                                                                              kMax - (std::size_t{1} << 32) + 1}));

TEST(ElementCountTest, OverflowPastTwoToThe64) {
    try {
        // The product is exactly 2^64, one more than the largest count.
        CheckedElementCount(std::vector<std::size_t>{std::size_t{1} << 32, std::size_t{1} << 32});
        FAIL() << "no overflow";
    } catch (const std::overflow_error &e) {
        EXPECT_EQ(std::string(e.what()),
                  "array size overflow: the product of the shape 4294967296, 4294967296 exceeds the maximum size "
                  "18446744073709551615");
    }
}

TEST(AllocateTest, ByteCountPastMemoryIsRefusedBeforeAllocating) {
    const std::size_t n = (std::size_t{1} << 61) * 6;  // fits 64 bits as a count, not as bytes
    try {
        AllocatePolys(n);
        FAIL() << "no refusal";
    } catch (const std::bad_alloc &e) {
        EXPECT_EQ(std::string(e.what()), "bad array new length");
    }
    // The same count reached through a shape is reported as ArrayTooLarge.
    EXPECT_THROW(CreatePolyArray(std::vector<std::size_t>{std::size_t{1} << 61, 6}), ArrayTooLarge);
}

// Views through index items, against the reference read by hand.
struct ViewCase {
    std::string name;
    std::vector<std::size_t> shape;
    // A Range holds start, count and step, a Position picks one index and drops the axis, and a
    // NewAxis adds a unit axis. Axes without an item are kept whole. {Range, 4, 3, -2} on five
    // elements visits 4, 2, 0 and gives 5, 3, 1.
    ViewIndex items;
    Dense expected;
};

class ViewTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ViewTest, SelectsElements) {
    const PolyArray base = ToArray(Counting(GetParam().shape));
    const PolyArray view = CreateView(base, GetParam().items);
    ExpectSame(GetParam().expected, view);
    EXPECT_TRUE(SameOwner(view, base));
}

using Kind = IndexItem::Kind;

INSTANTIATE_TEST_SUITE_P(
    Items, ViewTest,
    ::testing::Values(
        ViewCase{"row", {2, 3}, {{Kind::Position, 1}}, {{3}, {4, 5, 6}}},
        ViewCase{"column", {2, 3}, {{Kind::Range, 0, 2, 1}, {Kind::Position, 2}}, {{2}, {3, 6}}},
        ViewCase{"reversed", {4}, {{Kind::Range, 3, 4, -1}}, {{4}, {4, 3, 2, 1}}},
        ViewCase{"reversed_step_two", {5}, {{Kind::Range, 4, 3, -2}}, {{3}, {5, 3, 1}}},
        ViewCase{"new_axis", {3}, {{Kind::NewAxis}}, {{1, 3}, {1, 2, 3}}},
        ViewCase{"new_axis_inside", {2, 2}, {{Kind::Range, 0, 2, 1}, {Kind::NewAxis}}, {{2, 1, 2}, {1, 2, 3, 4}}},
        ViewCase{"empty_range", {3, 2}, {{Kind::Range, 0, 0, 1}}, {{0, 2}, {}}},
        ViewCase{"reversed_rows", {3, 2}, {{Kind::Range, 2, 3, -1}, {Kind::Range, 1, 1, 1}}, {{3, 1}, {6, 4, 2}}}),
    [](const auto &info) { return info.param.name; });

TEST(ViewTest, ViewOfViewWalksNegativeAndZeroStrides) {
    const PolyArray base = ToArray(Counting({3, 4}));
    const PolyArray reversed = CreateView(base, ViewIndex{{Kind::Range, 2, 3, -1}, {Kind::Range, 3, 2, -2}});
    // rows 2, 1, 0; columns 3, 1
    ExpectSame(Dense{{3, 2}, {12, 10, 8, 6, 4, 2}}, reversed);
    // Stride 0 on the new leading axis repeats the same six elements, so the shape has 12 elements
    // without any copy.
    const PolyArray broadcast = ShareElements(reversed, reversed.data(), {2, 3, 2}, {0, reversed.strides()[0], reversed.strides()[1]});
    ExpectSame(Dense{{2, 3, 2}, {12, 10, 8, 6, 4, 2, 12, 10, 8, 6, 4, 2}}, broadcast);
}

TEST(StorageRangeTest, CoversNegativeStrides) {
    const PolyArray base = ToArray(Counting({4}));
    const PolyArray reversed = CreateView(base, ViewIndex{{Kind::Range, 3, 4, -1}});
    // The view's data pointer is at the last element and its stride is -1, so the range has to
    // reach down from there to base.data(). One past the last element lies outside.
    const MemoryRange range = MemoryRangeOf(reversed);
    EXPECT_TRUE(range.Contains(base.data()));
    EXPECT_TRUE(range.Contains(base.data() + 3));
    EXPECT_FALSE(range.Contains(base.data() + 4));
    EXPECT_TRUE(MemoryRangeOf(CreatePolyArray(std::vector<std::size_t>{0})).empty);
}

TEST(AssignArrayTest, BroadcastsAndChecksShapes) {
    PolyArray target = ToArray(Dense{{2, 3}, {0, 0, 0, 0, 0, 0}});
    // The shape {3} gains a leading axis and fills both rows.
    AssignArray(target, ToArray(Dense{{3}, {1, 2, 3}}));
    ExpectSame(Dense{{2, 3}, {1, 2, 3, 1, 2, 3}}, target);
    try {
        AssignArray(target, ToArray(Dense{{2}, {1, 2}}));
        FAIL() << "no refusal";
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()), "could not broadcast input array from shape (2) into shape (2, 3)");
    }
}

TEST(AssignArrayTest, OverlappingValueIsReadBeforeWriting) {
    PolyArray a = ToArray(Counting({4}));
    PolyArray reversed = CreateView(a, ViewIndex{{Kind::Range, 3, 4, -1}});
    // Copying one by one would read elements already overwritten and give 4, 3, 3, 4.
    AssignArray(a, reversed);
    ExpectSame(Dense{{4}, {4, 3, 2, 1}}, a);
}

}  // namespace
}  // namespace libzel
