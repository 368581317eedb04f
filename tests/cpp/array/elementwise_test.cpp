/*
 * Checks elementwise operators on polynomial arrays by running the same operation on plain doubles
 * and comparing shapes and values. Dense arrays are turned into constant polynomials, combined out
 * of place or in place, and read back; a small broadcast model supplies the expected result where
 * it is not written out. The in-place tests concentrate on operands that share memory with the
 * target, where reading after writing would give wrong numbers. Others cover typed numeric views,
 * truth values, comparisons, size limits and refusals.
 */
#include "libzel/array/elementwise.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "../poly/poly_support.hpp"
#include "array_support.hpp"
#include "libzel/array/numeric_array.hpp"
#include "libzel/array/shape_ops.hpp"
#include "libzel/array/view.hpp"
#include "libzel/poly/poly_arithmetic.hpp"

namespace libzel {
namespace {

using testing::Counting;
using testing::Dense;
using testing::ExpectSame;
using testing::Indices;
using testing::MakeRealAllocator;
using testing::TermList;
using testing::TermPoly;
using testing::ToArray;
using testing::Var;

// NumPy's broadcast of two dense arrays under f, computed index by index.
template <typename F>
Dense ReferenceBroadcast(const Dense &a, const Dense &b, F f) {
    // Shapes are aligned at their last axis and a missing leading axis counts as extent 1. With
    // {4, 1, 2} and {3, 1}, n is 3, the second shape reads as {1, 3, 1}, and the result is {4, 3,
    // 2}.
    const std::size_t n = std::max(a.shape.size(), b.shape.size());
    std::vector<std::size_t> shape(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t ea = k + a.shape.size() >= n ? a.shape[k + a.shape.size() - n] : 1;
        const std::size_t eb = k + b.shape.size() >= n ? b.shape[k + b.shape.size() - n] : 1;
        // An extent of 1 yields to the other one, zero included. Unequal extents are not detected
        // here, so callers must pass shapes that do broadcast.
        shape[k] = ea == 1 ? eb : ea;
    }
    // Maps an index of the result to the operand's own element: leading axes the operand lacks are
    // dropped and unit axes are pinned to 0. For shape {3, 1}, result index (2, 1, 1) becomes (1,
    // 0), which is flat element 1.
    auto pick = [n](const Dense &d, const std::vector<std::size_t> &index) {
        std::vector<std::size_t> own(d.shape.size());
        for (std::size_t k = 0; k < own.size(); ++k) {
            const std::size_t extent = d.shape[k];
            own[k] = extent == 1 ? 0 : index[k + n - d.shape.size()];
        }
        return d.At(own);
    };
    Dense out{shape, {}};
    // A zero-dimensional result still has one, empty, index and so one value; a zero extent gives
    // no index and an empty result.
    for (const auto &index : Indices(shape)) out.values.push_back(f(pick(a, index), pick(b, index)));
    return out;
}

// A pair of operand shapes that must broadcast together, since the reference does not check them.
struct BroadcastCase {
    std::vector<std::size_t> left, right;
};

class BroadcastTest : public ::testing::TestWithParam<BroadcastCase> {};

TEST_P(BroadcastTest, PlusMatchesReference) {
    const Dense a = Counting(GetParam().left);
    Dense b = Counting(GetParam().right);
    // Scaling by ten keeps different pairs from having equal sums: {1, 2} and {1, 2, 3} would give
    // 1 + 2 = 2 + 1, but 1 + 20 and 2 + 10 differ.
    for (double &x : b.values) x *= 10;
    const auto plus = [](double x, double y) { return x + y; };
    ExpectSame(ReferenceBroadcast(a, b, plus), ApplyElementwise<Plus>(ToArray(a), ToArray(b)));

    // The same through a NumPy-like typed view of the right operand.
    std::vector<std::int64_t> numbers(b.values.begin(), b.values.end());
    // Strides count elements, not bytes, and are built from the last axis backwards: shape {2, 3}
    // gives {3, 1}.
    std::vector<std::ptrdiff_t> strides(b.shape.size());
    std::ptrdiff_t running = 1;
    for (std::size_t k = b.shape.size(); k-- > 0;) {
        strides[k] = running;
        running *= static_cast<std::ptrdiff_t>(b.shape[k]);
    }
    const NumArray<std::int64_t> view(numbers.data(), b.shape, strides);
    ExpectSame(ReferenceBroadcast(a, b, plus), ApplyElementwise<Plus>(ToArray(a), view));
    // The operands are swapped in both calls because the result shape and the reference must hold
    // with the view on the left too.
    ExpectSame(ReferenceBroadcast(b, a, plus), ApplyElementwise<Plus>(view, ToArray(a)));
}

// Every arithmetic family over the same shapes: arrays, typed views in both
// orders, a number, and in place.
TEST_P(BroadcastTest, ArithmeticFamiliesMatchReference) {
    const Dense a = Counting(GetParam().left);
    Dense b = Counting(GetParam().right);
    // The values 1.5, 2, 2.5 and so on are exact in float, so the typed view loses nothing against
    // the double reference, and none is zero when they serve as divisors.
    for (double &x : b.values) x = x * 0.5 + 1;
    const std::vector<float> floats(b.values.begin(), b.values.end());
    std::vector<std::ptrdiff_t> strides = RowMajorStrides(b.shape);
    const NumArray<float> view(floats.data(), b.shape, strides);

    // The first parameter is an empty tag that lets the call deduce Op; f is the same operation on
    // doubles. A plain number is modelled as a Dense with an empty shape and one value.
    auto check = [&]<typename Op>(Op, auto f) {
        ExpectSame(ReferenceBroadcast(a, b, f), ApplyElementwise<Op>(ToArray(a), ToArray(b)));
        ExpectSame(ReferenceBroadcast(a, b, f), ApplyElementwise<Op>(ToArray(a), view));
        ExpectSame(ReferenceBroadcast(b, a, f), ApplyElementwise<Op>(view, ToArray(a)));
        ExpectSame(ReferenceBroadcast(a, Dense{{}, {4.0}}, f), ApplyElementwise<Op>(ToArray(a), 4.0));
        ExpectSame(ReferenceBroadcast(Dense{{}, {4.0}}, a, f), ApplyElementwise<Op>(4.0, ToArray(a)));
    };
    check(Minus{}, [](double x, double y) { return x - y; });
    check(Times{}, [](double x, double y) { return x * y; });
    check(Plus{}, [](double x, double y) { return x + y; });

    // Division stays outside check because that lambda also puts polynomial arrays on the right,
    // while each divisor here is a number or a numeric view.
    const auto divide = [](double x, double y) { return x / y; };
    ExpectSame(ReferenceBroadcast(a, b, divide), ApplyElementwise<DivideByNumber>(ToArray(a), view));
    ExpectSame(ReferenceBroadcast(a, Dense{{}, {4.0}}, divide), ApplyElementwise<DivideByNumber>(ToArray(a), 4.0));
}

TEST_P(BroadcastTest, InPlaceMatchesTheOutOfPlaceResult) {
    const Dense a = Counting(GetParam().left);
    const Dense b = Counting(GetParam().right);
    const PolyArray expected = ApplyElementwise<Minus>(ToArray(a), ToArray(b));
    PolyArray target = ToArray(a);
    // The target cannot grow: shapes {2, 1} and {1, 3} give 6 elements for a target of 2, so the
    // update must throw and leave the target as it was.
    if (expected.size() != target.size()) {
        EXPECT_THROW(UpdateElementwise<Minus>(target, ToArray(b)), std::runtime_error);
        ExpectSame(a, target);
        return;
    }
    UpdateElementwise<Minus>(target, ToArray(b));
    ExpectSame(testing::ToDense(expected), target);
}

// The pairs cover equal shapes, a missing leading axis, both sides stretched, a zero-dimensional
// operand, mixed ranks and a zero extent.
INSTANTIATE_TEST_SUITE_P(Shapes, BroadcastTest,
                         ::testing::Values(BroadcastCase{{3}, {3}}, BroadcastCase{{2, 3}, {3}},
                                           BroadcastCase{{2, 1}, {1, 3}}, BroadcastCase{{}, {2, 2}},
                                           BroadcastCase{{4, 1, 2}, {3, 1}}, BroadcastCase{{0, 3}, {1, 3}}));

TEST(BroadcastTest, MismatchIsRefused) {
    try {
        // Alignment starts at the last axis, so 3 meets 2 here; the equal leading 2 does not help.
        ApplyElementwise<Plus>(ToArray(Counting({2, 3})), ToArray(Counting({2})));
        FAIL() << "no refusal";
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()), "operands could not be broadcast together");
    }
}

// Operands in the result's row-major order take the index-by-index road,
// others the broadcast walk; both give the same elements, and a failure on
// either leaves nothing half made.
TEST(ElementwiseTest, FlatAndWalkedOperandsAgree) {
    auto alloc = MakeRealAllocator(12);
    const std::vector<std::size_t> shape{3, 4};
    PolyArray a = CreatePolyArray(shape), b = CreatePolyArray(shape);
    for (IndexType i = 0; i < 12; ++i) {
        a.data()[i] = Var(alloc, i);
        // Where i is a multiple of 3, b holds -x_i and the sum cancels to no terms. Elsewhere the
        // variables differ, as in x_1 + 2 x_6, and two terms remain.
        b.data()[i] = i % 3 == 0 ? TermPoly(alloc, Symbols{i}, -1.0) : TermPoly(alloc, Symbols{(i + 5) % 12}, 2.0);
    }
    const PolyArray at = TransposeView(a), bt = TransposeView(b);
    const PolyArray flat = ApplyElementwise<Plus>(a, b);
    // Transposing the result back gives the 3 x 4 order again, so both roads can be compared
    // element by element.
    const PolyArray walked = TransposeView(ApplyElementwise<Plus>(at, bt));
    const PolyArray flat_difference = ApplyElementwise<Minus>(a, b);
    const PolyArray walked_difference = TransposeView(ApplyElementwise<Minus>(at, bt));
    for (std::size_t i = 0; i < 12; ++i) {
        // For i = 7 this is row 1, column 3. The walked result is addressed through its strides
        // because its elements need not lie in row-major order.
        const std::size_t r = i / 4, c = i % 4;
        EXPECT_EQ(TermList(flat.data()[i]), TermList(walked.data()[r * walked.strides()[0] + c * walked.strides()[1]]));
        EXPECT_EQ(TermList(flat_difference.data()[i]), TermList(a.data()[i] - b.data()[i]));
        EXPECT_EQ(TermList(flat_difference.data()[i]),
                  TermList(walked_difference.data()[r * walked_difference.strides()[0] +
                                                    c * walked_difference.strides()[1]]));
    }
    EXPECT_EQ(flat.data()[0].size(), 0u);  // x0 - x0 cancels

    // The foreign variable sits in the middle, so neighbours on both sides of it could be added
    // without error. The write also shows through bt, which views the same buffer, so both pairs
    // below must fail.
    b.data()[7] = Var(MakeRealAllocator(1), 0);
    for (const auto &[left, right] : {std::pair{a, b}, std::pair{at, bt}}) {
        try {
            ApplyElementwise<Plus>(left, right);
            FAIL() << "no refusal";
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()),
                      "arithmetic operation between polynomials with different variable allocator is invalid");
        }
    }
}

TEST(ElementwiseTest, ProductsAndMasksWithAPolynomial) {
    const Poly p = testing::Constant(2.0);
    const std::vector<float> numbers{1.5f, -2.0f};
    const NumArray<float> n(numbers.data(), {2}, {1});
    ExpectSame(Dense{{2}, {3.0, -4.0}}, ApplyElementwise<Times>(p, n));
    ExpectSame(Dense{{2}, {3.0, -4.0}}, ApplyElementwise<Times>(n, p));
    // The expected quotient is computed in double, so the float divisor has to be widened before
    // dividing.
    ExpectSame(Dense{{2}, {2.0 / 1.5, -1.0}}, ApplyElementwise<DivideByNumber>(p, n));

    const std::vector<std::uint8_t> bytes{0, 7};  // any nonzero byte is true
    const NumArray<Bool8> mask(reinterpret_cast<const Bool8 *>(bytes.data()), {2}, {1});
    // A true byte acts as 1, and the polynomial need not be 0 or 1: And gives 2 * 1 = 2, and Or
    // gives 1 + 2 - 1 * 2 = 1.
    ExpectSame(Dense{{2}, {0.0, 2.0}}, ApplyElementwise<And>(p, mask));
    ExpectSame(Dense{{2}, {2.0, 1.0}}, ApplyElementwise<Or>(mask, p));
}

TEST(ElementwiseTest, ComparisonsGiveBools) {
    // The last element is off 4.0 by 5e-11 and must still compare equal, so the comparison has a
    // tolerance above that. The right operand {1, 4} is repeated for both rows.
    const PolyArray a = ToArray(Dense{{2, 2}, {1.0, 2.0, 0.0, 4.0 + 5e-11}});
    const NumericArray<bool> equal = ApplyElementwise<Equal>(a, ToArray(Dense{{2}, {1.0, 4.0}}));
    EXPECT_EQ(equal.shape(), (std::vector<std::size_t>{2, 2}));
    EXPECT_EQ(std::vector<bool>(equal.data(), equal.data() + 4), (std::vector<bool>{true, false, false, true}));
    const NumericArray<bool> different = ApplyElementwise<NotEqual>(a, 0.0);
    EXPECT_EQ(std::vector<bool>(different.data(), different.data() + 4), (std::vector<bool>{true, true, false, true}));
    // Both numbers exceed the signed 64-bit range, so going through a signed integer would make
    // them negative. The second, 2^64 - 1, has no exact double and rounds to 2^64.
    const std::vector<std::uint64_t> big{(std::uint64_t{1} << 63), ~std::uint64_t{0}};
    const NumArray<std::uint64_t> unsigned_view(big.data(), {2}, {1});
    const NumericArray<bool> rounded =
        ApplyElementwise<Equal>(ToArray(Dense{{2}, {0x1p63, 0x1p64}}), unsigned_view);
    EXPECT_TRUE(rounded.data()[0] && rounded.data()[1]);
    EXPECT_EQ(ApplyElementwise<Equal>(ToArray(Counting({0, 3})), 1.0).size(), 0u);
}

TEST(ElementwiseTest, LogicWithTruthValues) {
    const PolyArray a = ToArray(Dense{{3}, {0.0, 1.0, 1.0}});
    const std::vector<std::uint8_t> bytes{0, 2, 1};  // any nonzero byte is true
    const NumArray<Bool8> mask(reinterpret_cast<const Bool8 *>(bytes.data()), {3}, {1});
    ExpectSame(Dense{{3}, {0.0, 1.0, 1.0}}, ApplyElementwise<And>(a, mask));
    ExpectSame(Dense{{3}, {0.0, 1.0, 1.0}}, ApplyElementwise<Or>(mask, a));
    ExpectSame(Dense{{3}, {0.0, 0.0, 0.0}}, ApplyElementwise<Xor>(a, mask));
    // Xor with true negates: 0, 1, 1 becomes 1, 0, 0.
    ExpectSame(Dense{{3}, {1.0, 0.0, 0.0}}, ApplyElementwise<Xor>(Bool8{1}, a));
    ExpectSame(Dense{{3}, {0.0, 1.0, 1.0}}, ApplyElementwise<Or>(a, a));
    PolyArray b = ToArray(Dense{{3}, {0.0, 1.0, 1.0}});
    UpdateElementwise<Or>(b, Bool8{1});
    ExpectSame(Dense{{3}, {1.0, 1.0, 1.0}}, b);
    UpdateElementwise<And>(b, mask);
    ExpectSame(Dense{{3}, {0.0, 1.0, 1.0}}, b);
}

TEST(ElementwiseTest, MapAndReplaceElementsOfAView) {
    PolyArray a = ToArray(Counting({2, 3}));
    // Range items hold start, count and step, so this takes both rows at column 1: the elements 2
    // and 5.
    const PolyArray column = CreateView(a, ViewIndex{{IndexItem::Kind::Range, 0, 2, 1}, {IndexItem::Kind::Position, 1}});
    ExpectSame(Dense{{2}, {-2.0, -5.0}}, MapElements(column, [](const Poly &p) { return -p; }));
    // Copying the handle shares the elements, so the squares 4 and 25 land in a while its other
    // four elements stay.
    PolyArray target = column;
    ReplaceElements(target, [](const Poly &p) { return p * p; });
    ExpectSame(Dense{{2, 3}, {1, 4, 3, 4, 25, 6}}, a);
}

TEST(NumericArrayTest, CountAndByteLimits) {
    EXPECT_EQ(NumericArray<double>(std::vector<std::size_t>{2, 0, 3}).size(), 0u);
    EXPECT_EQ(NumericArray<bool>(std::vector<std::size_t>{}).size(), 1u);
    // 2^61 * 4 = 2^63 still fits as an element count, but at 8 bytes each it does not fit as a
    // byte count. The next shape, 2^32 * 2^32, already overflows the count, which is a different
    // exception.
    const std::vector<std::size_t> wide{std::size_t{1} << 61, 4};
    EXPECT_THROW(NumericArray<double>{wide}, ArrayTooLarge);
    const std::vector<std::size_t> overflowing{std::size_t{1} << 32, std::size_t{1} << 32};
    EXPECT_THROW(NumericArray<bool>{overflowing}, std::overflow_error);
}

// In place: every operand is read before any element is written.
TEST(InPlaceTest, ArrayPlusItselfDoubles) {
    PolyArray a = ToArray(Counting({2, 3}));
    UpdateElementwise<Plus>(a, a);
    ExpectSame(Dense{{2, 3}, {2, 4, 6, 8, 10, 12}}, a);
}

TEST(InPlaceTest, OverlappingOperandGoesThroughATemporary) {
    PolyArray a = ToArray(Counting({3, 3}));
    // The reference needs values taken before the update, since t and a share elements. Without a
    // temporary, (0, 1) becomes 2 + 4 = 6 and (1, 0) then reads it as 4 + 6 = 10 instead of 6.
    const Dense before = testing::ToDense(a);
    const PolyArray t = TransposeView(a);
    UpdateElementwise<Plus>(a, t);
    ExpectSame(ReferenceBroadcast(before, testing::ToDense(TransposeView(ToArray(before))),
                                  [](double x, double y) { return x + y; }),
               a);
}

TEST(InPlaceTest, ReversedViewOfItselfIsReadFirst) {
    PolyArray a = ToArray(Counting({4}));
    const PolyArray reversed = CreateView(a, ViewIndex{{IndexItem::Kind::Range, 3, 4, -1}});
    // Each sum is 5 if the operand is read first. Updating one by one would make the third element
    // 3 + 5 = 8.
    UpdateElementwise<Plus>(a, reversed);
    ExpectSame(Dense{{4}, {5, 5, 5, 5}}, a);
}

TEST(InPlaceTest, ProductWithItsOwnFirstElement) {
    PolyArray a = ToArray(Counting({3}));
    UpdateElementwise<Times>(a, a.data()[0]);
    ExpectSame(Dense{{3}, {1, 2, 3}}, a);
    // The first array multiplies by 1 and would hide a late read. Here the factor 2 turns into 4
    // after the first write, which would make the second element 12 instead of 6.
    PolyArray b = ToArray(Dense{{3}, {2, 3, 4}});
    UpdateElementwise<Times>(b, b.data()[0]);
    ExpectSame(Dense{{3}, {4, 6, 8}}, b);
}

TEST(InPlaceTest, DifferenceWithItsTransposeIsAntisymmetric) {
    PolyArray a = ToArray(Counting({3, 3}));
    // With late reads, (1, 0) would be 4 - (-2) = 6 instead of 4 - 2 = 2.
    UpdateElementwise<Minus>(a, TransposeView(a));
    ExpectSame(Dense{{3, 3}, {0, -2, -4, 2, 0, -2, 4, 2, 0}}, a);
}

TEST(InPlaceTest, PolynomialOperandInsideTheTargetIsCopiedFirst) {
    PolyArray a = ToArray(Counting({3}));
    // A reference into the target, holding 2. It becomes 4 when its own element is updated, so
    // without a copy the last element would be 3 + 4 = 7.
    const Poly &second = a.data()[1];
    UpdateElementwise<Plus>(a, second);
    ExpectSame(Dense{{3}, {3, 4, 5}}, a);
}

TEST(InPlaceTest, BroadcastOperandMayAddLeadingUnitAxes) {
    PolyArray a = ToArray(Counting({3}));
    UpdateElementwise<Plus>(a, ToArray(Dense{{1, 3}, {10, 20, 30}}));
    // The target takes the result's shape {1, 3}; that is allowed because the element count stays
    // 3.
    ExpectSame(Dense{{1, 3}, {11, 22, 33}}, a);
}

TEST(InPlaceTest, ResultWithMoreElementsIsRefusedUnchanged) {
    PolyArray a = ToArray(Counting({3}));
    try {
        UpdateElementwise<Plus>(a, ToArray(Counting({2, 3})));
        FAIL() << "no refusal";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "xbuffer_storage not resizeable");
    }
    ExpectSame(Counting({3}), a);
}

}  // namespace
}  // namespace libzel
