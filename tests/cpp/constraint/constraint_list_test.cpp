/*
 * Exercises ConstraintList, a sequence of shared pointers to Constraint, through appending,
 * scaling, comparing and copying. Each test gets fresh constraints a and b from the fixture, so a
 * weight changed in one test does not reach the next. Many checks ask whether an operation passes
 * on the same pointers, so that a change shows through each holder, or builds new constraints.
 */
#include "libzel/constraint/constraint_list.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "../poly/poly_support.hpp"
#include "../poly/warning_capture.hpp"
#include "libzel/constraint/factories.hpp"

namespace libzel {
namespace {

using testing::MakeAllocator;
using testing::Var;

struct Lists : ::testing::Test {
    std::shared_ptr<VariableAllocator> allocator = MakeAllocator({VariableType::Binary, VariableType::Binary});
    // Must stay below allocator: members initialise in declaration order, and Var reads it here.
    std::shared_ptr<Constraint> a = std::make_shared<Constraint>(EqualTo(Var(allocator, 0), 1.0, "a"));
    std::shared_ptr<Constraint> b = std::make_shared<Constraint>(EqualTo(Var(allocator, 1), 0.0, "b"));
};

TEST_F(Lists, ConcatenationSharesTheConstraints) {
    ConstraintList l{a, b};
    ConstraintList m = l + l;
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[2], a);
    EXPECT_EQ((l + a).back(), a);
    // The list is source and target at once, so {a, b} has to become {a, b, a, b} even if growing
    // moves the storage.
    l += l;
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[2], a);
    EXPECT_EQ(l[3], b);
    l += b;
    EXPECT_EQ(l.size(), 5u);
}

TEST_F(Lists, RepeatedAppendsOfListsGrowGeometrically) {
    // A loop of `l += one` must not move the whole list on every call.
    ConstraintList l, one{a};
    int moves = 0;
    const void *storage = nullptr;
    for (int i = 0; i < 100000; ++i) {
        l += one;
        // A new data pointer marks a reallocation. Doubling reaches 100000 elements in about 18
        // moves and a factor of 1.5 in about 30, while growing to the exact size could move on
        // each append.
        if (l.data() != storage) ++moves, storage = l.data();
    }
    ASSERT_EQ(l.size(), 100000u);
    EXPECT_EQ(l.back(), a);
    EXPECT_LE(moves, 40);
    l += l;  // appending itself still reads the right elements after growing
    ASSERT_EQ(l.size(), 200000u);
    EXPECT_EQ(l[199999], a);
}

TEST_F(Lists, EqualityComparesConstraints) {
    EXPECT_TRUE(ConstraintList() == ConstraintList());
    ConstraintList l{a, b};
    EXPECT_TRUE(l == (ConstraintList{a, b}));
    EXPECT_TRUE(l == DeepCopy(l));  // copies share the condition and penalties
    EXPECT_FALSE(l == (ConstraintList{b, a}));
    EXPECT_FALSE(l == (ConstraintList{a}));
    EXPECT_FALSE(l == l * 2.0);
}

TEST_F(Lists, ScalingIntoNewLists) {
    ConstraintList l{a, b};
    ConstraintList doubled = l * 2.0;
    EXPECT_NE(doubled[0], a);
    EXPECT_EQ(doubled[0]->weight(), 2.0);
    EXPECT_EQ(a->weight(), 1.0);
    EXPECT_EQ((l / 4.0)[1]->weight(), 0.25);
    EXPECT_THROW(l * -1.0, std::invalid_argument);
    EXPECT_EQ((l / 0.0)[0]->weight(), std::numeric_limits<double>::infinity());  // not guarded
}

TEST_F(Lists, ScalingInPlaceReachesEveryHolder) {
    ConstraintList l{a, b, a};
    l *= 2.0;
    // The factor applies per position: a goes 1, 2, 4 and b goes 1, 2. Dividing by the same factor
    // undoes both.
    EXPECT_EQ(a->weight(), 4.0);  // listed twice, scaled twice
    EXPECT_EQ(b->weight(), 2.0);
    l /= 2.0;
    EXPECT_EQ(a->weight(), 1.0);
    EXPECT_EQ(b->weight(), 1.0);
}

TEST_F(Lists, RefusedFactorChangesNothing) {
    b->SetWeight(2.0);
    ConstraintList l{a, b};
    // The list holds the same pointer, so it sees this weight. 0 * -1 is not below zero, so the
    // refusal has to come from b, whose weight would be -2.
    a->SetWeight(0.0);
    // The second weight would be negative: the first must keep its weight.
    EXPECT_THROW(l *= -1.0, std::invalid_argument);
    EXPECT_EQ(a->weight(), 0.0);
    EXPECT_EQ(b->weight(), 2.0);
}

TEST_F(Lists, DeepCopyCopiesEveryPosition) {
    ConstraintList l{a, a};
    ConstraintList copy = DeepCopy(l);
    EXPECT_NE(copy[0], a);
    // One constraint at two positions becomes two separate copies; the sharing between positions
    // is not kept.
    EXPECT_NE(copy[0], copy[1]);
    copy[0]->SetLabel("changed");
    EXPECT_EQ(a->label(), "a");
}

TEST_F(Lists, AppendMovedTakesTheConstraintOver) {
    ConstraintList l;
    Constraint c = EqualTo(Var(allocator, 0), 1.0, "moved");
    l.AppendMoved(std::move(c));
    EXPECT_EQ(l[0]->label(), "moved");
    EXPECT_TRUE(c.label().empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace libzel
