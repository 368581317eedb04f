/*
 * Checks a container of values by variable id: which polynomials it answers for, the order of its
 * entries, and what copies, moves and a missing allocator leave behind. Values joins an allocator
 * with a vector of doubles whose position is the variable id, and NaN or an infinity there stands
 * for no value. EnsureIndex lists the finite ids with their values, and Entries gives the same
 * items keyed by variables of the allocator. Both return references into the object, which is why
 * the tests compare addresses.
 */
#include "libzel/poly/values.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "poly_support.hpp"
#include "../shared_constants.hpp"

namespace libzel {
namespace {

using testing::MakeRealAllocator;
using testing::TermPoly;
using testing::Var;


static_assert(std::is_trivially_copyable_v<ValuesEntryView::iterator>);

TEST(Values, ContainsOnlySingleVariablesWithFiniteValues) {
    auto allocator = MakeRealAllocator(6);
    Values values(allocator, {1.0, kNaN, kInf, -kInf, 0.5});
    EXPECT_TRUE(values.Contains(Var(allocator, 0)));
    EXPECT_TRUE(values.Contains(Var(allocator, 4)));
    // A coefficient 1e-11 away from 1 still makes the term a plain variable, while the 2.0 below
    // does not.
    EXPECT_TRUE(values.Contains(TermPoly(allocator, {0}, 1.00000000001)));
    // Ids 1 to 3 hold NaN and the infinities. Id 5 is a variable of the allocator but lies past
    // the five values given.
    for (IndexType id : {1u, 2u, 3u, 5u}) EXPECT_FALSE(values.Contains(Var(allocator, id))) << id;
    EXPECT_FALSE(values.Contains(TermPoly(allocator, {0}, 2.0)));
    EXPECT_FALSE(values.Contains(TermPoly(allocator, {0, 4}, 1.0)));
    EXPECT_FALSE(values.Contains(Var(allocator, 0) + Var(allocator, 4)));
    EXPECT_FALSE(values.Contains(Poly(1.0)));
    // The id matches, but the variable belongs to another allocator, so it is a different key.
    EXPECT_FALSE(values.Contains(Var(MakeRealAllocator(1), 0)));
    EXPECT_FALSE(Values().Contains(Var(allocator, 0)));
    EXPECT_EQ(values.ValueOf(Var(allocator, 4)), 0.5);
}

TEST(Values, IndexHoldsFiniteEntriesInIdOrder) {
    auto allocator = MakeRealAllocator(5);
    Values values(allocator, {kNaN, 2.0, kInf, -1.0, 0.0});
    const auto &index = values.EnsureIndex();
    std::vector<std::pair<std::uint64_t, double>> seen(index.begin(), index.end());
    // The 0.0 at id 4 stays: zero is a finite value, not a missing one.
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, double>>{{1, 2.0}, {3, -1.0}, {4, 0.0}}));
    std::vector<double> entry_values;
    for (auto it = values.Entries().begin(); it != values.Entries().end(); ++it) {
        auto [key, v] = *it;
        EXPECT_TRUE(key.IsVariable());
        EXPECT_EQ(key.allocator(), allocator);
        entry_values.push_back(v);
    }
    EXPECT_EQ(entry_values, (std::vector<double>{2.0, -1.0, 0.0}));
    EXPECT_TRUE((*values.Entries().begin()).first == Var(allocator, 1));
    EXPECT_EQ(&values.EnsureIndex(), &index);
}

TEST(Values, CopiesAndMovesBuildTheirOwnCaches) {
    auto allocator = MakeRealAllocator(2);
    Values values(allocator, {3.0, 4.0});
    // Entries runs on the source before the copy, so a copy that shared the source's result would
    // show the same address.
    const auto *original = &values.Entries();
    Values copy(values);
    EXPECT_NE(&copy.Entries(), original);
    EXPECT_EQ(copy.Entries().size(), 2u);
    Values moved(std::move(copy));
    EXPECT_EQ(moved.Entries().size(), 2u);
    EXPECT_EQ(moved.allocator(), allocator);
    Values assigned;
    assigned = values;
    EXPECT_EQ(assigned.Entries().size(), 2u);
    EXPECT_EQ((*assigned.Entries().begin()).second, 3.0);
}

TEST(Values, EmptyAndAllNonFiniteHaveNoEntries) {
    EXPECT_TRUE(Values().Entries().empty());
    EXPECT_TRUE(Values(MakeRealAllocator(2), {kNaN, -kInf}).Entries().empty());
}

struct NoAllocatorCase {
    std::vector<double> by_id;
    bool accepted;
};

class ValuesWithoutAllocator : public ::testing::TestWithParam<NoAllocatorCase> {};

// Keys are variables of the allocator, so a value without one is refused and
// what is accepted has no entries to print.
TEST_P(ValuesWithoutAllocator, HoldNoValues) {
    const auto &c = GetParam();
    if (!c.accepted) {
        // The try block lets the message be compared; an exception of another type passes the
        // handler and fails the test.
        try {
            Values values(nullptr, c.by_id);
            FAIL() << "accepted values without an allocator";
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "values of variables need the allocator of the variables");
        }
        return;
    }
    Values values(nullptr, c.by_id);
    EXPECT_TRUE(values.Entries().empty());
    EXPECT_EQ(values.Entries().begin(), values.Entries().end());
}

// One finite number is enough for a refusal, and 0.0 counts as one.
INSTANTIATE_TEST_SUITE_P(Cases, ValuesWithoutAllocator,
                         ::testing::Values(NoAllocatorCase{{}, true}, NoAllocatorCase{{kNaN, kInf, -kInf}, true},
                                           NoAllocatorCase{{1.0}, false}, NoAllocatorCase{{kNaN, 0.0}, false},
                                           NoAllocatorCase{{-kInf, -2.5, kNaN}, false}));

TEST(Values, MovedFromHoldsNothing) {
    auto allocator = MakeRealAllocator(2);
    Values source(allocator, {3.0, 4.0});
    // Asking for the entries before the move matters: a move that left them behind would keep keys
    // for an allocator the source has given up.
    EXPECT_EQ(source.Entries().size(), 2u);
    Values constructed(std::move(source));
    EXPECT_EQ(source.allocator(), nullptr);
    EXPECT_TRUE(source.by_id().empty());
    EXPECT_TRUE(source.Entries().empty());

    Values other(allocator, {1.0});
    EXPECT_EQ(other.Entries().size(), 1u);
    Values assigned;
    assigned = std::move(other);
    EXPECT_EQ(other.allocator(), nullptr);
    EXPECT_TRUE(other.Entries().empty());
    EXPECT_EQ(assigned.Entries().size(), 1u);
    EXPECT_EQ(constructed.Entries().size(), 2u);
}

}  // namespace
}  // namespace libzel
