/*
 * Tests how variables get their ids, names, types and bounds. VariableAllocator hands out
 * consecutive ids with one record each, and GetName draws on explicit names or on naming ranges,
 * which compute a name from a prefix and an index for runs of unnamed scalars and for arrays.
 * Refused calls throw, and the tests then look for records or ranges left behind. VariableRecord
 * applies the bound and value rules of its type, and detail::VariableNames is compared with a
 * std::map under several orders of writing.
 */
#include "libzel/poly/variable_allocator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include "../shared_constants.hpp"

namespace libzel {
namespace {

using Bound = std::optional<double>;

// Exception comes first because nothing in the arguments lets the compiler deduce it, so callers
// name it and leave Fn to deduction. A function that returns normally is a failure, and an
// exception of another type is not caught here.
template <typename Exception, typename Fn>
void ExpectThrowWithMessage(Fn &&fn, const std::string &message) {
    try {
        fn();
        ADD_FAILURE() << "expected an exception: " << message;
    } catch (const Exception &e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

std::vector<std::string> Names(const VariableAllocator &alloc) {
    std::vector<std::string> names;
    for (IndexType id = 0; id < alloc.size(); ++id) names.push_back(alloc.GetName(id));
    return names;
}

TEST(VariableAllocatorTest, IdsAreDenseAndTypesKept) {
    VariableAllocator alloc;
    const VariableType types[] = {VariableType::Binary, VariableType::Ising, VariableType::Integer,
                                  VariableType::Real};
    // Cycling through the types shows that they share one id counter. Id 5 gets types[5 % 4],
    // which is Ising, as checked further down.
    for (IndexType i = 0; i < 8; ++i) EXPECT_EQ(alloc.Allocate(types[i % 4], {}, {}), i);
    std::vector<std::uint64_t> shape{2, 3};
    // The call returns the first id of the block. A shape of 2 by 3 takes ids 8 to 13, so the next
    // scalar gets 14 and the size becomes 15.
    EXPECT_EQ(alloc.AllocateArray(VariableType::Integer, "y", shape), 8u);
    EXPECT_EQ(alloc.Allocate(VariableType::Real, {}, {}, "z"), 14u);
    ASSERT_EQ(alloc.size(), 15u);
    for (IndexType i = 0; i < alloc.size(); ++i) EXPECT_EQ(alloc.record(i).id, i);
    EXPECT_EQ(alloc.record(5).type, VariableType::Ising);
    EXPECT_EQ(alloc.record(13).type, VariableType::Integer);
    EXPECT_EQ(static_cast<std::uint32_t>(VariableType::Real), 3u);
}

TEST(VariableAllocatorTest, UnnamedScalarsCountPerType) {
    VariableAllocator alloc;
    for (int i = 0; i < 12; ++i) alloc.Allocate(VariableType::Binary, {}, {});
    alloc.Allocate(VariableType::Ising, {}, {});
    alloc.Allocate(VariableType::Integer, {}, {});
    alloc.Allocate(VariableType::Real, {}, {});
    alloc.Allocate(VariableType::Real, {}, {});
    // The index counts within a type, so the Ising variable with id 12 is s_0. An index of one
    // digit stands bare, and from 10 on it gets braces.
    EXPECT_EQ(Names(alloc), (std::vector<std::string>{"q_0", "q_1", "q_2", "q_3", "q_4", "q_5", "q_6", "q_7", "q_8",
                                                      "q_9", "q_{10}", "q_{11}", "s_0", "n_0", "x_0", "x_1"}));
    // Twelve Binary scalars made in a row are one range.
    EXPECT_EQ(alloc.naming_ranges().size(), 4u);
    EXPECT_EQ(alloc.naming_ranges()[0].count, 12u);
}

TEST(VariableAllocatorTest, NamedScalarsTakeNoIndex) {
    VariableAllocator alloc;
    alloc.Allocate(VariableType::Binary, {}, {});
    alloc.Allocate(VariableType::Binary, {}, {}, "z");
    alloc.Allocate(VariableType::Binary, {}, {});
    alloc.Allocate(VariableType::Binary, {}, {}, "");  // an empty name means none
    EXPECT_EQ(Names(alloc), (std::vector<std::string>{"q_0", "z", "q_1", "q_2"}));
    // The named variable uses id 1 but no index, so ids and indices no longer run in step. Id 2
    // carries index 1, which needs a second range; it covers ids 2 and 3.
    ASSERT_EQ(alloc.naming_ranges().size(), 2u);
    EXPECT_EQ(alloc.naming_ranges()[1].first_id, 2u);
    EXPECT_EQ(alloc.naming_ranges()[1].count, 2u);
}

TEST(VariableAllocatorTest, RefusedScalarStillUsesItsIndex) {
    VariableAllocator alloc;
    // The refused call makes no record and no range but does use up index 0, so the first accepted
    // variable has id 0 and the name q_1.
    EXPECT_THROW(alloc.Allocate(VariableType::Binary, 0.5, {}), std::invalid_argument);
    EXPECT_EQ(alloc.size(), 0u);
    EXPECT_TRUE(alloc.naming_ranges().empty());
    EXPECT_EQ(alloc.Allocate(VariableType::Binary, {}, {}), 0u);
    EXPECT_EQ(alloc.GetName(0), "q_1");
}

TEST(VariableAllocatorTest, PrefixesFixedByFirstUse) {
    {
        VariableAllocator alloc;
        alloc.Allocate(VariableType::Binary, {}, {});
        // The scalar above has already fixed the prefix q for unnamed Binary variables, so the
        // caller gets a primed one. Later scalars keep q, and each further call adds a prime.
        EXPECT_EQ(alloc.TakeDefaultPrefix(VariableType::Binary), "q'");
        alloc.Allocate(VariableType::Binary, {}, {});
        EXPECT_EQ(Names(alloc), (std::vector<std::string>{"q_0", "q_1"}));
        EXPECT_EQ(alloc.TakeDefaultPrefix(VariableType::Binary), "q''");
    }
    {
        VariableAllocator alloc;
        // Here the call comes before any scalar, so it takes the plain q and the scalars have to
        // move to q'.
        EXPECT_EQ(alloc.TakeDefaultPrefix(VariableType::Binary), "q");
        alloc.Allocate(VariableType::Binary, {}, {});
        EXPECT_EQ(alloc.GetName(0), "q'_0");
        EXPECT_EQ(alloc.ActivePrefix(VariableType::Binary), "q'");
        // Asking for the active prefix also fixes it. That is why the next line gets s', where the
        // same call on an untouched Binary type gave the plain q.
        EXPECT_EQ(alloc.ActivePrefix(VariableType::Ising), "s");
        EXPECT_EQ(alloc.TakeDefaultPrefix(VariableType::Ising), "s'");
    }
}

TEST(VariableAllocatorTest, NamingRangesMergeOnlyWhenContiguous) {
    VariableAllocator alloc;
    // The arguments are first id, count, first index and prefix. The first range ends before id 2
    // and index 2, exactly where the second starts, so they become one range of 5. Each later
    // range breaks one condition: the third starts at index 6 where 5 would follow, the fourth
    // changes the prefix, and the fifth starts at id 8 where 7 would follow.
    alloc.AddNamingRange(0, 2, 0, "a");
    alloc.AddNamingRange(2, 3, 2, "a");  // merges
    alloc.AddNamingRange(5, 1, 6, "a");  // index gap
    alloc.AddNamingRange(6, 1, 7, "b");  // other prefix
    alloc.AddNamingRange(8, 1, 8, "b");  // id gap
    ASSERT_EQ(alloc.naming_ranges().size(), 4u);
    EXPECT_EQ(alloc.naming_ranges()[0].count, 5u);
    std::vector<std::uint64_t> shape{3};
    VariableAllocator arrays;
    arrays.AllocateArray(VariableType::Binary, "y", shape);
    // Id, index and prefix all continue the array of three, so nothing but its being an array
    // keeps the ranges apart.
    arrays.AddNamingRange(3, 1, 3, "y");  // never merges into an array
    EXPECT_EQ(arrays.naming_ranges().size(), 2u);
}

TEST(VariableAllocatorTest, ArrayNamesAndIds) {
    VariableAllocator alloc;
    alloc.Allocate(VariableType::Real, {}, {});
    std::vector<std::uint64_t> grid{2, 3}, line{12}, none{}, empty{2, 0, 3};
    IndexType first = alloc.AllocateArray(VariableType::Binary, "y", grid);
    EXPECT_EQ(first, 1u);
    // Elements are numbered in row-major order from the array's first id. In a 2 by 3 shape,
    // offset 5 is 1 * 3 + 2, hence {1,2}, and offset 3 is {1,0}.
    EXPECT_EQ(alloc.GetName(first + 5), "y_{1,2}");
    EXPECT_EQ(alloc.GetName(first + 3), "y_{1,0}");
    EXPECT_EQ(alloc.GetName(first), "y_{0,0}");
    IndexType l = alloc.AllocateArray(VariableType::Binary, "w", line);
    EXPECT_EQ(alloc.GetName(l + 3), "w_3");
    EXPECT_EQ(alloc.GetName(l + 9), "w_9");
    EXPECT_EQ(alloc.GetName(l + 10), "w_{10}");
    EXPECT_EQ(alloc.GetName(l + 11), "w_{11}");
    // A shape without dimensions has a product of 1, so this makes one variable, named by the bare
    // prefix without a subscript.
    IndexType s = alloc.AllocateArray(VariableType::Integer, "v", none, 0.0, 5.0);
    EXPECT_EQ(alloc.GetName(s), "v");
    EXPECT_EQ(alloc.record(s).lower_bound, Bound(0.0));
    EXPECT_EQ(alloc.record(s).upper_bound, Bound(5.0));
    std::size_t ranges = alloc.naming_ranges().size();
    // A zero among the dimensions means no elements. The call returns the id the next variable
    // would get and adds neither record nor range.
    EXPECT_EQ(alloc.AllocateArray(VariableType::Binary, "e", empty), alloc.size());
    EXPECT_EQ(alloc.naming_ranges().size(), ranges);
    EXPECT_EQ(alloc.size(), 1u + 6u + 12u + 1u);
}

TEST(VariableAllocatorTest, BoundedArrayTakesBoundsOrAddsNothing) {
    VariableAllocator alloc;
    std::vector<std::uint64_t> shape{3};
    IndexType first = alloc.AllocateArray(VariableType::Integer, "n", shape, -2.0, 4.0);
    for (IndexType i = first; i < first + 3; ++i) {
        EXPECT_EQ(alloc.record(i).lower_bound, Bound(-2.0));
        EXPECT_EQ(alloc.record(i).upper_bound, Bound(4.0));
    }
    // The crossed bounds must be refused before the first of the three records is made; otherwise
    // the size would show part of an array.
    EXPECT_THROW(alloc.AllocateArray(VariableType::Integer, "m", shape, 3.0, 2.0), std::invalid_argument);
    EXPECT_EQ(alloc.size(), 3u);
    EXPECT_EQ(alloc.naming_ranges().size(), 1u);
}

TEST(VariableAllocatorTest, ArraySizeOverflow) {
    VariableAllocator alloc;
    const std::uint64_t big = std::uint64_t{1} << 32;
    const std::string message =
        "array size overflow: the product of the shape 4294967296, 4294967296 exceeds the maximum size "
        "18446744073709551615";
    // 2^32 times 2^32 is 2^64, one more than the largest 64-bit value. The order of the dimensions
    // matters: a leading zero keeps the product at 0, while a trailing zero comes too late because
    // the first two factors have already overflowed.
    std::vector<std::uint64_t> square{big, big}, zero_first{0, big, big}, zero_last{big, big, 0};
    ExpectThrowWithMessage<std::overflow_error>([&] { alloc.AllocateArray(VariableType::Binary, "a", square); },
                                                message);
    EXPECT_EQ(alloc.AllocateArray(VariableType::Binary, "a", zero_first), 0u);
    ExpectThrowWithMessage<std::overflow_error>(
        [&] { alloc.AllocateArray(VariableType::Binary, "a", zero_last); },
        "array size overflow: the product of the shape 4294967296, 4294967296, 0 exceeds the maximum size "
        "18446744073709551615");
    EXPECT_EQ(alloc.size(), 0u);
    EXPECT_TRUE(alloc.naming_ranges().empty());
}

TEST(VariableAllocatorTest, VariableCountStaysWithin32Bits) {
    const std::string message =
        "variable count overflow: adding 1 variables to 4294967295 exceeds the maximum count 4294967295";
    ExpectThrowWithMessage<std::overflow_error>([] { detail::CheckVariableCount(0xFFFFFFFFULL, 1); }, message);
    // 4294967294 + 1 reaches the maximum count exactly and is still allowed, so the largest
    // possible id is 4294967294.
    EXPECT_NO_THROW(detail::CheckVariableCount(0xFFFFFFFEULL, 1));
    EXPECT_NO_THROW(detail::CheckVariableCount(0, 0xFFFFFFFFULL));
    EXPECT_THROW(detail::CheckVariableCount(1, 0xFFFFFFFFULL), std::overflow_error);
    EXPECT_THROW(detail::CheckVariableCount(0, std::uint64_t{1} << 40), std::overflow_error);
    // An array past the limit is refused before any record is made.
    VariableAllocator alloc;
    // 2^16 times 2^16 is 2^32. That fits the 64-bit size check but is one past the variable limit,
    // so the second check has to refuse it.
    std::vector<std::uint64_t> shape{std::uint64_t{1} << 16, std::uint64_t{1} << 16};
    ExpectThrowWithMessage<std::overflow_error>(
        [&] { alloc.AllocateArray(VariableType::Binary, "a", shape); },
        "variable count overflow: adding 4294967296 variables to 0 exceeds the maximum count 4294967295");
    EXPECT_EQ(alloc.size(), 0u);
    EXPECT_TRUE(alloc.naming_ranges().empty());
}

TEST(VariableAllocatorTest, ExplicitNames) {
    VariableAllocator alloc;
    alloc.Allocate(VariableType::Binary, {}, {});
    alloc.Allocate(VariableType::Binary, {}, {}, "q_0");  // names need not be unique
    EXPECT_EQ(alloc.GetName(0), alloc.GetName(1));
    alloc.SetName(0, "first");
    EXPECT_EQ(alloc.GetName(0), "first");
    // An empty name set here is kept as a name and hides the generated q_0, unlike an empty name
    // passed to Allocate, which means none.
    alloc.SetName(0, "");
    EXPECT_EQ(alloc.GetName(0), "");
    // An id past the end gives an empty string rather than an exception, so the result alone
    // cannot tell it from a variable with an empty name.
    EXPECT_EQ(alloc.GetName(7), "");
}

struct BoundCase {
    VariableType type;
    Bound lower, upper;
    std::optional<std::string> error;  // none: accepted
    // Rows that leave these out expect no stored bound. A Binary variable accepts the lower bound
    // -5 and drops it, since it excludes neither 0 nor 1.
    Bound stored_lower = {}, stored_upper = {};
};

class VariableBoundsTest : public ::testing::TestWithParam<BoundCase> {};

// The order shows in the message for an Integer with bounds 3 and 2: the lower bound is taken
// first, so the upper bound is the one reported as wrong.
TEST_P(VariableBoundsTest, AllocateAppliesLowerThenUpper) {
    const BoundCase &c = GetParam();
    VariableAllocator alloc;
    if (c.error) {
        ExpectThrowWithMessage<std::invalid_argument>([&] { alloc.Allocate(c.type, c.lower, c.upper); }, *c.error);
        EXPECT_EQ(alloc.size(), 0u);
        return;
    }
    IndexType id = alloc.Allocate(c.type, c.lower, c.upper);
    EXPECT_EQ(alloc.record(id).lower_bound, c.stored_lower);
    EXPECT_EQ(alloc.record(id).upper_bound, c.stored_upper);
}

const std::string kBinaryLowerHalf =
    "A Binary variable takes {0, 1} and cannot carry the lower bound 0.5. Add a constraint with `equal_to` to fix "
    "the value, or use an Integer variable";

// For Binary and Ising a bound has three outcomes. One that excludes no value is dropped, one that
// cuts off a single value is refused with a hint at a constraint, and one that leaves nothing gets
// a different message: for Binary, a lower bound of 0.5 removes 0, while 2 removes both values. An
// infinity on the open side is stored as no bound, and on the other side it is refused. NaN is
// refused before the rules of the type, as the last row shows.
INSTANTIATE_TEST_SUITE_P(
    Rules, VariableBoundsTest,
    ::testing::Values(
        BoundCase{VariableType::Binary, 0.0, 1.0, {}},
        BoundCase{VariableType::Binary, -5.0, {}, {}},
        BoundCase{VariableType::Binary, {}, 3.0, {}},
        BoundCase{VariableType::Binary, 0.5, {}, kBinaryLowerHalf},
        BoundCase{VariableType::Binary, 2.0, {},
                  "The lower bound 2 leaves no value for a Binary variable, which takes {0, 1}. Give a variable of "
                  "another type, or drop the bound"},
        BoundCase{VariableType::Binary, {}, -0.5,
                  "The upper bound -0.5 leaves no value for a Binary variable, which takes {0, 1}. Give a variable "
                  "of another type, or drop the bound"},
        BoundCase{VariableType::Ising, {}, 0.0,
                  "An Ising variable takes {-1, 1} and cannot carry the upper bound 0. Add a constraint with "
                  "`equal_to` to fix the value, or use an Integer variable"},
        BoundCase{VariableType::Ising, -1.0, 1.0, {}},
        BoundCase{VariableType::Ising, 1.5, {},
                  "The lower bound 1.5 leaves no value for an Ising variable, which takes {-1, 1}. Give a variable "
                  "of another type, or drop the bound"},
        BoundCase{VariableType::Ising, {}, -2.0,
                  "The upper bound -2 leaves no value for an Ising variable, which takes {-1, 1}. Give a variable of "
                  "another type, or drop the bound"},
        BoundCase{VariableType::Integer, 3.0, 2.0, "the upper bound must be greater than or equal to the lower bound"},
        BoundCase{VariableType::Integer, -kInf, kInf, {}},
        BoundCase{VariableType::Integer, 1.0, 1.0, {}, 1.0, 1.0},
        BoundCase{VariableType::Real, -2.5, {}, {}, -2.5, {}},
        BoundCase{VariableType::Real, kInf, {}, "the lower bound must not be positive infinity, which leaves no value"},
        BoundCase{VariableType::Real, {}, -kInf, "the upper bound must not be negative infinity, which leaves no value"},
        BoundCase{VariableType::Real, kNaN, {}, "the lower bound must be a finite value or None"},
        BoundCase{VariableType::Real, {}, kNaN, "the upper bound must be a finite value or None"},
        BoundCase{VariableType::Binary, kNaN, {}, "the lower bound must be a finite value or None"}));

TEST(VariableRecordTest, SettersValidateAndLeaveRecordOnRefusal) {
    VariableRecord r{0, VariableType::Integer, 0.0, 5.0};
    // 6 lies above the stored upper bound 5. The setter must compare before it writes, so that a
    // refusal leaves the old bound in place.
    ExpectThrowWithMessage<std::invalid_argument>([&] { r.SetLowerBound(6.0); },
                                                  "the lower bound must be less than or equal to the upper bound");
    EXPECT_EQ(r.lower_bound, Bound(0.0));
    ExpectThrowWithMessage<std::invalid_argument>([&] { r.SetUpperBound(-1.0); },
                                                  "the upper bound must be greater than or equal to the lower bound");
    EXPECT_EQ(r.upper_bound, Bound(5.0));
    // A bound can be cleared in two ways: by the infinity that excludes nothing, or by an empty
    // optional.
    r.SetLowerBound(-kInf);
    EXPECT_EQ(r.lower_bound, Bound());
    r.SetUpperBound(Bound());
    EXPECT_EQ(r.upper_bound, Bound());
    VariableRecord b{0, VariableType::Binary, {}, {}};
    // Setters follow the same rule as Allocate: 1 excludes no Binary value, so nothing is stored.
    b.SetUpperBound(1.0);
    EXPECT_EQ(b.upper_bound, Bound());
}

struct ValueCase {
    VariableType type;
    Bound lower, upper;
    double value;
    bool valid;
};

TEST(VariableAllocatorTest, CountedAllocationIsOneRunOfUnnamedVariables) {
    VariableAllocator alloc;
    alloc.Allocate(VariableType::Binary, std::nullopt, std::nullopt);
    // A count of zero adds nothing and returns the next free id, which the following call then
    // returns as well.
    EXPECT_EQ(alloc.Allocate(VariableType::Binary, 0), 1U);
    EXPECT_EQ(alloc.size(), 1U);
    EXPECT_EQ(alloc.Allocate(VariableType::Binary, 3), 1U);
    ASSERT_EQ(alloc.size(), 4U);
    // The three new variables continue both the ids and the indices of the first scalar, so one
    // range covers all four.
    EXPECT_EQ(alloc.naming_ranges().size(), 1U);
    EXPECT_EQ(alloc.GetName(3), "q_3");
    EXPECT_FALSE(alloc.record(2).lower_bound.has_value());
    EXPECT_EQ(alloc.Allocate(VariableType::Ising, 2), 4U);
    EXPECT_EQ(alloc.GetName(5), "s_1");
}

TEST(VariableAllocatorTest, CopyOfUsedVariablesKeepsNamesBoundsAndCounters) {
    VariableAllocator alloc;
    const std::uint64_t shape[] = {2, 3};
    alloc.AllocateArray(VariableType::Binary, "x", shape);
    alloc.Allocate(VariableType::Integer, 1.0, 5.0, "n");
    alloc.Allocate(VariableType::Binary, 2);
    // One entry per source id, nonzero to keep it. Ids 0 to 5 are the array, 6 is n, and 7 and 8
    // are q_0 and q_1; the kept ones are renumbered 0 to 5 in order.
    const std::vector<std::uint8_t> used = {1, 0, 1, 1, 0, 1, 1, 0, 1};
    VariableAllocator copy = alloc.CopyUsed(used);
    ASSERT_EQ(copy.size(), 6U);
    const std::vector<IndexType> sources = {0, 2, 3, 5, 6, 8};
    for (IndexType j = 0; j < copy.size(); ++j) {
        // Names must follow the variable, not its new id: source id 2 becomes id 1 but is still
        // x_{0,2}.
        EXPECT_EQ(copy.GetName(j), alloc.GetName(sources[j])) << j;
        EXPECT_EQ(copy.record(j).type, alloc.record(sources[j]).type);
    }
    EXPECT_EQ(copy.record(4).lower_bound, 1.0);
    EXPECT_EQ(copy.record(4).upper_bound, 5.0);
    // The next unnamed Binary variable continues the source's numbering.
    copy.Allocate(VariableType::Binary, 1);
    // q_0 was left out, yet the counter stays at 2. Counting the kept variables instead would give
    // q_1 a second time.
    EXPECT_EQ(copy.GetName(6), "q_2");
}

class VariableValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(VariableValueTest, IsValidValue) {
    const ValueCase &c = GetParam();
    // The braces fill the record directly, without the checks of the setters, so it holds the
    // row's bounds as written.
    VariableRecord r{0, c.type, c.lower, c.upper};
    EXPECT_EQ(r.IsValidValue(c.value), c.valid) << c.value;
}

// Values may miss by a small tolerance: 2.99999999995 passes as the integer 3, while -1e-9 is too
// far from 0. At a lower bound of 0, Real accepts -5e-11 but Integer does not. NaN fails as soon
// as a Real variable has a bound, and passes without one. A type outside the enumerators accepts
// no value.
INSTANTIATE_TEST_SUITE_P(
    Rules, VariableValueTest,
    ::testing::Values(ValueCase{VariableType::Binary, {}, {}, 1e-11, true},
                      ValueCase{VariableType::Binary, {}, {}, 1.00000000005, true},
                      ValueCase{VariableType::Binary, {}, {}, 0.5, false},
                      ValueCase{VariableType::Binary, {}, {}, -1e-9, false},
                      ValueCase{VariableType::Ising, {}, {}, -1.0, true},
                      ValueCase{VariableType::Ising, {}, {}, 0.0, false},
                      ValueCase{VariableType::Integer, {}, {}, 2.99999999995, true},
                      ValueCase{VariableType::Integer, {}, {}, 2.5, false},
                      ValueCase{VariableType::Integer, 0.0, 3.0, 4.0, false},
                      ValueCase{VariableType::Integer, 0.0, {}, -5e-11, false},
                      ValueCase{VariableType::Real, 0.0, {}, -5e-11, true},
                      ValueCase{VariableType::Real, 0.0, 1.0, 1.5, false},
                      ValueCase{VariableType::Real, 0.0, {}, kNaN, false},
                      ValueCase{VariableType::Real, {}, {}, kNaN, true},
                      ValueCase{static_cast<VariableType>(7), {}, {}, 0.0, false}));

// The name store against a plain map, name after name, for the orders in
// which names reach it: allocation (ascending ids), a file's names in hash
// order, renames that grow, shrink or empty a name.
enum class NameOrder { Ascending, Descending, Shuffled, AscendingThenRenamed, GrowingRenames };

class VariableNamesTest : public ::testing::TestWithParam<NameOrder> {};

std::vector<std::pair<IndexType, std::string>> NameSteps(NameOrder order) {
    constexpr IndexType kCount = 300;
    std::vector<std::pair<IndexType, std::string>> steps;
    // Every third id stays unnamed, so that look-ups miss between names.
    for (IndexType id = 0; id < kCount; ++id) {
        if (id % 3 != 1) steps.emplace_back(id, "v" + std::to_string(id));
    }
    // The fixed seed gives the same shuffle on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    switch (order) {
        case NameOrder::Ascending:
            break;
        case NameOrder::Descending:
            std::reverse(steps.begin(), steps.end());
            break;
        case NameOrder::Shuffled:
            std::shuffle(steps.begin(), steps.end(), rng);
            break;
        case NameOrder::AscendingThenRenamed:
            // Multiples of 8 get a longer name and the other multiples of 4 an empty one: v8
            // becomes long_name_8 and v12 is emptied. Id 4 had no name, so for it this is an
            // insertion of an empty name.
            for (IndexType id = 0; id < kCount; id += 4) {
                steps.emplace_back(id, id % 8 == 0 ? "long_name_" + std::to_string(id) : "");
            }
            // Id 310 lies past the names so far. Id 151 was skipped by the first loop, so it has
            // to be inserted between existing names.
            steps.emplace_back(kCount + 10, "after");
            steps.emplace_back(kCount / 2 + 1, "between");
            break;
        case NameOrder::GrowingRenames:
            // Id 7 starts unnamed and grows from one letter to 40. Id 8 jumps from v8 to 39
            // letters and then loses one at a time down to the empty name.
            for (int round = 0; round < 40; ++round) steps.emplace_back(7, std::string(round + 1, 'a'));
            for (int round = 40; round-- > 0;) steps.emplace_back(8, std::string(round, 'b'));
            break;
    }
    return steps;
}

TEST_P(VariableNamesTest, EveryIdFindsItsLatestName) {
    detail::VariableNames names;
    std::map<IndexType, std::string> expected;
    for (const auto &[id, name] : NameSteps(GetParam())) {
        names.Set(id, name);
        expected[id] = name;
        // Looking up right after each write stops the test at the first step that goes wrong,
        // instead of at the end.
        ASSERT_EQ(names.Find(id), std::optional<std::string_view>(name)) << id;
    }
    // Renames must not count twice, and ids with an empty name do count, as they do in the map.
    EXPECT_EQ(names.size(), expected.size());
    // The range runs past 310, the highest id used, so misses beyond the last name are covered. An
    // id never set must give no value, which differs from an empty name.
    for (IndexType id = 0; id < 420; ++id) {
        auto it = expected.find(id);
        std::optional<std::string_view> want;
        if (it != expected.end()) want = it->second;
        EXPECT_EQ(names.Find(id), want) << id;
    }
    // A copy answers alike.
    detail::VariableNames copy = names;
    for (const auto &[id, name] : expected) EXPECT_EQ(copy.Find(id), std::optional<std::string_view>(name));
}

INSTANTIATE_TEST_SUITE_P(Orders, VariableNamesTest,
                         ::testing::Values(NameOrder::Ascending, NameOrder::Descending, NameOrder::Shuffled,
                                           NameOrder::AscendingThenRenamed, NameOrder::GrowingRenames));

TEST(VariableNamesTest, RenameToAViewOfItsOwnName) {
    detail::VariableNames names;
    names.Set(0, "abcdef");
    names.Set(1, "xyz");
    // The argument is a view into the store's own characters, so Set must not overwrite or release
    // them before it has read the new name.
    names.Set(0, names.Find(0)->substr(2));
    const std::string twice = std::string(*names.Find(1)) + std::string(*names.Find(1));
    // Here the name doubles in length, from an independent string. The checks below also show that
    // the growth leaves the name of id 0 intact.
    names.Set(1, twice);
    EXPECT_EQ(names.Find(0), std::optional<std::string_view>("cdef"));
    EXPECT_EQ(names.Find(1), std::optional<std::string_view>("xyzxyz"));
}

TEST(VariableAllocatorTest, ExplicitNamesSetOutOfOrderSurviveCopyUsed) {
    VariableAllocator alloc;
    for (IndexType i = 0; i < 6; ++i) alloc.Allocate(VariableType::Binary, {}, {}, "b" + std::to_string(i));
    alloc.Allocate(VariableType::Real, 3);
    // The ids 7, 2, 4 are out of order on purpose. Id 7 already has the generated name x_1, which
    // the explicit one replaces; x_2 keeps its index.
    alloc.SetName(7, "late");
    alloc.SetName(2, "renamed_to_a_longer_name");
    alloc.SetName(4, "");
    EXPECT_EQ(Names(alloc),
              (std::vector<std::string>{"b0", "b1", "renamed_to_a_longer_name", "b3", "", "b5", "x_0", "late", "x_2"}));
    // Ids 1 and 3 are dropped, so later names move down: b5 goes from id 5 to 3. The emptied name
    // of id 4 must arrive as an empty name at id 2.
    const std::vector<std::uint8_t> used{1, 0, 1, 0, 1, 1, 1, 1, 1};
    EXPECT_EQ(Names(alloc.CopyUsed(used)),
              (std::vector<std::string>{"b0", "renamed_to_a_longer_name", "", "b5", "x_0", "late", "x_2"}));
}

}  // namespace
}  // namespace libzel
