/*
 * Checks SolutionListView, which orders and filters solutions through index entries of solve and
 * position, and ValuesList, the companion that takes over this order through SyncIndex. The
 * solution lists are shared between copies and splits, while the indices and flags belong to the
 * single view. Expected orders are written as tags or index entries. The tests also fix the
 * ranking used by the sort and by Best, including NaN and ties, and the error for each way of
 * finding no best solution.
 */
#include "libzel/result/solution_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "result_support.hpp"
#include "../shared_constants.hpp"

namespace libzel {
namespace {

using testing::MakeRealAllocator;
using testing::MakeSolutions;
using testing::MakeTaggedValues;
using testing::SolutionCase;
using testing::Tag;
using testing::TagOf;


// Both overloads return plain tags in view order, so a view and its companion can be compared
// directly.
std::vector<double> ListTags(const SolutionListView &view) {
    std::vector<double> tags;
    auto solutions = view.view();
    for (std::size_t k = 0; k < solutions.size(); ++k) tags.push_back(TagOf(solutions[k].values));
    return tags;
}

std::vector<double> ListTags(const ValuesList &list) {
    std::vector<double> tags;
    auto values = list.view();
    for (std::size_t k = 0; k < values.size(); ++k) tags.push_back(TagOf(values[k]));
    return tags;
}

struct SolutionLists : ::testing::Test {
    std::shared_ptr<VariableAllocator> allocator = MakeRealAllocator(1);
    // Solve 0: three solutions, solve 1: none, solve 2: two.
    std::vector<std::vector<SolutionCase>> cases{
        {{3.0, true}, {1.0, false}, {2.0, true}},
        {},
        {{0.5, false}, {2.0, true}},
    };
};

TEST_F(SolutionLists, IndicesWalkListsInOrderAndFilterPicksTheFeasible) {
    SolutionListView view(MakeSolutions(allocator, cases), false, false);
    // The empty solve 1 adds no entry but still counts, so the last two entries carry solve 2.
    EXPECT_EQ(view.all_index(), (FlatIndex{{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1}}));
    EXPECT_EQ(view.feasible_index(), (FlatIndex{{0, 0}, {0, 2}, {2, 1}}));
    EXPECT_EQ(ListTags(view), (std::vector<double>{Tag(0, 0), Tag(0, 1), Tag(0, 2), Tag(2, 0), Tag(2, 1)}));
    // Filtering changes which index the view reads: from here on it walks the three feasible
    // entries instead of the five.
    view.FilterSolution(true);
    EXPECT_EQ(ListTags(view), (std::vector<double>{Tag(0, 0), Tag(0, 2), Tag(2, 1)}));
    EXPECT_EQ(view.size(), 3u);
}

TEST_F(SolutionLists, SortPutsFeasibleFirstThenAscendingObjective) {
    SolutionListView view(MakeSolutions(allocator, cases), false, true);
    EXPECT_TRUE(view.sorted());
    auto tags = ListTags(view);
    // Feasible 2.0 twice: their order is free.
    ASSERT_EQ(tags.size(), 5u);
    EXPECT_EQ(tags[2], Tag(0, 0));
    // Infeasible solutions come after the feasible ones even with smaller objectives: 0.5 and 1.0
    // stand behind 3.0.
    EXPECT_EQ(std::vector<double>(tags.begin() + 3, tags.end()), (std::vector<double>{Tag(2, 0), Tag(0, 1)}));
    view.FilterSolution(true);
    EXPECT_EQ(view.size(), 3u);
    EXPECT_EQ(ListTags(view)[2], Tag(0, 0));
}

// The order the sort must give, written out: each class in turn, numbers ascending, NaN last.
TEST(SolutionOrderTest, SortWithNaNAndInfinitiesMatchesTheClassOrder) {
    auto allocator = MakeRealAllocator(1);
    // A fixed seed makes mt19937 produce the same numbers on each run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    // 400 draws from ten values give many ties, and 0.0 and -0.0 compare equal as well.
    std::vector<double> objectives{kNaN, -kInf, kInf, 0.0, -0.0, 1.0, -2.5, kNaN, 3.0, 1.0};
    std::vector<std::vector<SolutionCase>> cases(1);
    for (int i = 0; i < 400; ++i) cases[0].push_back({objectives[rng() % objectives.size()], rng() % 2 == 0});
    SolutionListView view(MakeSolutions(allocator, cases), false, true);

    auto solutions = view.view();
    ASSERT_EQ(solutions.size(), cases[0].size());
    // Ranks run from 0 to 3: feasible number, feasible NaN, infeasible number, infeasible NaN.
    // Ranks must not fall along the list, and objectives are compared just within a rank of
    // numbers, since a comparison with NaN is false.
    auto rank = [](const Solution &s) { return (s.feasible ? 0 : 2) + (std::isnan(s.objective) ? 1 : 0); };
    for (std::size_t k = 1; k < solutions.size(); ++k) {
        const Solution &a = solutions[k - 1], &b = solutions[k];
        ASSERT_LE(rank(a), rank(b)) << k;
        if (rank(a) == rank(b) && !std::isnan(a.objective)) ASSERT_LE(a.objective, b.objective) << k;
    }
    // Every solution is there once.
    FlatIndex index = view.all_index();
    // Sorting the copied index puts equal entries side by side for adjacent_find. No duplicates,
    // together with the size check above, means that no solution was lost or repeated.
    std::sort(index.begin(), index.end());
    EXPECT_EQ(std::adjacent_find(index.begin(), index.end()), index.end());
    EXPECT_EQ(view.Best(), view.all_index().front());
}

// std::sort requires a strict weak order, which a bare < on objectives with NaN does not give. The
// loops try the eight combinations of objective and feasibility for irreflexivity, asymmetry and
// transitivity.
TEST(SolutionOrderTest, IsAStrictWeakOrder) {
    std::vector<Solution> s;
    for (double objective : {kNaN, 1.0, -kInf, 0.0})
        for (bool feasible : {true, false}) s.push_back({Values(), objective, feasible, Milliseconds(0)});
    for (const auto &a : s) {
        EXPECT_FALSE(SolutionOrder(a, a));
        for (const auto &b : s) {
            if (SolutionOrder(a, b)) EXPECT_FALSE(SolutionOrder(b, a));
            for (const auto &c : s) {
                if (SolutionOrder(a, b) && SolutionOrder(b, c)) EXPECT_TRUE(SolutionOrder(a, c));
            }
        }
    }
}

TEST_F(SolutionLists, BestPrefersFeasibleThenSmallestAndKeepsTheEarlierTie) {
    SolutionListView view(MakeSolutions(allocator, {{{2.0, true}, {1.0, false}, {2.0, true}, {5.0, true}}}), false,
                          false);
    // Positions 0 and 2 tie at 2.0 and the earlier one wins. The infeasible 1.0 at position 1
    // loses despite its smaller objective.
    EXPECT_EQ(view.Best(), (IndexEntry{0, 0}));

    // Without a feasible solution, Best falls back to the smallest infeasible objective, here -1.0
    // at position 1. With the filter on that fallback is closed, and Best throws.
    SolutionListView infeasible(MakeSolutions(allocator, {{{4.0, false}, {-1.0, false}}}), false, false);
    EXPECT_EQ(infeasible.Best(), (IndexEntry{0, 1}));
    infeasible.FilterSolution(true);
    try {
        infeasible.Best();
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "result has no feasible solution");
    }
    infeasible.FilterSolution(false);
    EXPECT_EQ(infeasible.Best(), (IndexEntry{0, 1}));
}

TEST_F(SolutionLists, BestOfAnUnsortedListAgreesWithTheSortOnNaN) {
    // A scan with a bare < would stay on the NaN at position 0, as nothing compares less than it.
    // The expected order is 2.0, then the feasible NaN, then the infeasible 3.0.
    SolutionListView view(MakeSolutions(allocator, {{{kNaN, true}, {3.0, false}, {2.0, true}}}), false, false);
    EXPECT_EQ(view.Best(), (IndexEntry{0, 2}));
    // The same solutions go through the sort, so both ways of finding the best must give position
    // 2.
    SolutionListView sorted(MakeSolutions(allocator, {{{kNaN, true}, {3.0, false}, {2.0, true}}}), false, true);
    EXPECT_EQ(sorted.Best(), (IndexEntry{0, 2}));
}

TEST_F(SolutionLists, BestOfNothingSaysSo) {
    // With no solutions at all the message is the same for both filter settings, unlike the one
    // for a list that has solutions but no feasible one.
    for (bool filter : {true, false}) {
        SolutionListView view(MakeSolutions(allocator, {{}, {}}), filter, false);
        try {
            view.Best();
            FAIL();
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "result has no solution");
        }
    }
    SolutionListView empty;
    EXPECT_TRUE(empty.filter());
    EXPECT_FALSE(empty.sorted());
    EXPECT_EQ(empty.size(), 0u);
}

TEST_F(SolutionLists, CopiesShareSolutionsAndSortAndFilterOnTheirOwn) {
    SolutionListView view(MakeSolutions(allocator, cases), false, false);
    SolutionListView copy(view);
    copy.Sort();
    copy.FilterSolution(true);
    EXPECT_EQ(copy.lists()[0], view.lists()[0]);
    EXPECT_FALSE(view.sorted());
    EXPECT_FALSE(view.filter());
    EXPECT_EQ(ListTags(view)[1], Tag(0, 1));
    // The copy's view points into the copy.
    EXPECT_EQ(&copy.view().index(), &copy.feasible_index());
    // After the move, the view has to refer to the index inside the new object, not to the one in
    // the object moved from.
    SolutionListView moved(std::move(copy));
    EXPECT_EQ(&moved.view().index(), &moved.feasible_index());
    EXPECT_EQ(moved.size(), 3u);
}

TEST_F(SolutionLists, CompanionFollowsTheSolutionsThroughSortAndFilter) {
    SolutionListView view(MakeSolutions(allocator, cases), false, false);
    ValuesList values = MakeTaggedValues(allocator, cases);
    // A new companion has no filtered index and lists its elements in stored order, which matches
    // an unsorted, unfiltered view.
    EXPECT_FALSE(values.filtered_index());
    EXPECT_EQ(ListTags(values), ListTags(view));
    // The filter goes on, off and on again, so the companion must also get back the elements it
    // had left out.
    for (bool filter : {true, false, true}) {
        view.FilterSolution(filter);
        values.SyncIndex(view);
        EXPECT_EQ(ListTags(values), ListTags(view));
    }
    // The filter is still on here, so this covers sorting and filtering together. The two
    // solutions tied at 2.0 may come in either order, but the companion must show the same one.
    view.Sort();
    values.SyncIndex(view);
    EXPECT_EQ(ListTags(values), ListTags(view));
}

TEST_F(SolutionLists, CompanionOfAnotherShapeIsRefusedAndKeepsItsOrder) {
    SolutionListView view(MakeSolutions(allocator, cases), true, false);
    // The first shape has two solves instead of three. The second keeps three solves but has one
    // solution instead of two in solve 2, so it passes the solve count and fails on the list size.
    auto fewer_solves = cases;
    fewer_solves.pop_back();
    auto fewer_solutions = cases;
    fewer_solutions[2].pop_back();
    for (auto [shape, message] : {std::pair{fewer_solves, "number solves mismatch"},
                                  std::pair{fewer_solutions, "solutions size mismatch"}}) {
        ValuesList values = MakeTaggedValues(allocator, shape);
        auto before = ListTags(values);
        try {
            values.SyncIndex(view);
            FAIL() << message;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), message);
        }
        // A refused SyncIndex must leave the companion as it was, which means the shape is checked
        // before the index is replaced.
        EXPECT_EQ(ListTags(values), before);
        EXPECT_FALSE(values.filtered_index());
    }
}

TEST_F(SolutionLists, SplitSolveSharesOneListWithTheFlags) {
    SolutionListView view(MakeSolutions(allocator, cases), true, true);
    SolutionListView split = view.SplitSolve(2);
    ASSERT_EQ(split.lists().size(), 1u);
    EXPECT_EQ(split.lists()[0], view.lists()[2]);
    EXPECT_TRUE(split.filter());
    EXPECT_TRUE(split.sorted());
    // Solve 2 becomes solve 0 in the split. The sort puts the feasible 2.0 at position 1 ahead of
    // the infeasible 0.5 at position 0.
    EXPECT_EQ(split.all_index(), (FlatIndex{{0, 1}, {0, 0}}));
    EXPECT_EQ(split.feasible_index(), (FlatIndex{{0, 1}}));
    EXPECT_THROW(view.SplitSolve(3), std::out_of_range);

    ValuesList values = MakeTaggedValues(allocator, cases);
    values.SyncIndex(view);
    // Splitting a companion shares the list but drops the synced index. The result shows the three
    // elements of solve 0 in stored order, although the source was sorted and filtered, so it
    // needs its own SyncIndex to follow a split view.
    ValuesList one = values.SplitSolve(0);
    EXPECT_EQ(one.lists()[0], values.lists()[0]);
    EXPECT_FALSE(one.filtered_index());
    EXPECT_EQ(ListTags(one), (std::vector<double>{Tag(0, 0), Tag(0, 1), Tag(0, 2)}));
    EXPECT_THROW(values.SplitSolve(3), std::out_of_range);
}

}  // namespace
}  // namespace libzel
