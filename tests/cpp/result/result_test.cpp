/*
 * Checks that a Result keeps its parts in step: the solutions, the values of the intermediate
 * model, the optional embedding, the client results and the timing. The elements carry tags, so
 * after a filter, sort, copy, move or split the companion lists can be compared with the solutions
 * by number. Further tests cover parts whose solve counts differ, results with no solves, and how
 * ModelConversion counts variables.
 */
#include "libzel/result/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "libzel/constraint/factories.hpp"
#include "libzel/model/model.hpp"
#include "result_support.hpp"

namespace libzel {

// An empty type is enough for a client here, because Result finds the record type through
// ClientResultOf.
struct TestClient {};
struct TestClientResult {
    int solve;
};
// The specialization must be seen before Result<TestClient> is first instantiated. It stands
// outside the unnamed namespace because a specialization has to be declared in a namespace that
// encloses the primary template.
template <>
struct ClientResultOf<TestClient> {
    using type = TestClientResult;
};

namespace {

using testing::MakeRealAllocator;
using testing::MakeSolutions;
using testing::MakeTaggedValues;
using testing::SolutionCase;
using testing::Tag;
using testing::TagOf;
using testing::Var;
using TestResult = Result<TestClient>;
using Cases = std::vector<std::vector<SolutionCase>>;

std::vector<double> Tags(const SolutionListView &view) {
    std::vector<double> tags;
    for (std::size_t k = 0; k < view.size(); ++k) tags.push_back(TagOf(view.view()[k].values));
    return tags;
}

// A ValuesList element holds its tag in variable 0, while a chain break fraction is the tag
// itself. The if constexpr drops the unused branch, so TagOf is not compiled for a double.
template <typename List>
std::vector<double> CompanionTags(const List &list) {
    std::vector<double> tags;
    for (std::size_t k = 0; k < list.size(); ++k) {
        if constexpr (std::is_same_v<List, ValuesList>) {
            tags.push_back(TagOf(list.view()[k]));
        } else {
            tags.push_back(list.view()[k]);
        }
    }
    return tags;
}

// Gives the solves distinct times, so a split that picks the wrong one is noticed. Solve 1 gets a
// response time of 2.0, an execution time of 1.0 and a total of 20.0 ms.
Timing MakeTiming(std::size_t solves) {
    Timing timing{Milliseconds(100.0), {}, {}, {}};
    for (std::size_t i = 0; i < solves; ++i) {
        timing.response_times.emplace_back(1.0 + i);
        timing.execution_times.emplace_back(0.5 * (i + 1));
        timing.total_times.emplace_back(10.0 * (i + 1));
    }
    return timing;
}

// Chain break fractions tagged like the values.
ChainBreakFractionList MakeTaggedFractions(const Cases &cases) {
    FractionLists lists;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto list = std::make_shared<std::vector<double>>();
        for (std::size_t j = 0; j < cases[i].size(); ++j) list->push_back(Tag(i, j));
        lists.push_back(list);
    }
    return ChainBreakFractionList(std::move(lists));
}

// Three solves hold six solutions with the tags 0, 1, 2, 100, 101 and 200. Four are feasible: 0,
// 2, 101 and 200.
struct Results : ::testing::Test {
    std::shared_ptr<VariableAllocator> allocator = MakeRealAllocator(3);
    Cases cases{{{3.0, true}, {1.0, false}, {2.0, true}}, {{0.5, false}, {-1.0, true}}, {{7.0, true}}};

    TestResult Make(bool filter, bool sort, bool with_embedding) {
        std::optional<GraphConversion> embedding;
        if (with_embedding) {
            // The chains hold 2 + 1 + 3 = 6 ids and skip id 3. A count of the ids (6) therefore
            // differs from the highest id plus one (7), which matters for num_variables in the
            // split test.
            auto chains = std::make_shared<GraphConversion::Chains>(GraphConversion::Chains{{0, 4}, {1}, {2, 5, 6}});
            embedding.emplace(std::make_shared<GraphConversion::Edges>(GraphConversion::Edges{{0, 1}}),
                              PhysicalGraphView{}, chains,
                              std::make_shared<Poly>(), MakeTaggedValues(allocator, cases), MakeTaggedFractions(cases));
        }
        TestResult::ClientResults client_results;
        for (int i = 0; i < 3; ++i) client_results.push_back(std::make_shared<TestClientResult>(TestClientResult{i}));
        auto model = std::make_shared<Model>(Var(allocator, 0) + Var(allocator, 1), ConstraintList{});
        return TestResult(MakeSolutions(allocator, cases),
                          ModelConversion(model, nullptr, MakeTaggedValues(allocator, cases)), std::move(embedding),
                          std::move(client_results), MakeTiming(3), filter, sort);
    }

    // Compares tags in order, so a companion with the right elements in another order fails as
    // well. A result without an embedding has only the intermediate values to compare.
    void ExpectCompanionsFollow(const TestResult &result) {
        auto tags = Tags(result.solutions());
        EXPECT_EQ(CompanionTags(result.intermediate().values_list()), tags);
        if (result.embedding()) {
            EXPECT_EQ(CompanionTags(result.embedding()->values_list()), tags);
            EXPECT_EQ(CompanionTags(result.embedding()->chain_break_fractions()), tags);
        }
    }
};

TEST_F(Results, CompanionListsFollowEveryFilterAndSort) {
    for (bool embed : {false, true}) {
        TestResult result = Make(true, false, embed);
        ExpectCompanionsFollow(result);
        EXPECT_EQ(result.solutions().size(), 4u);
        result.FilterSolution(false);
        ExpectCompanionsFollow(result);
        result.Sort();
        ExpectCompanionsFollow(result);
        EXPECT_EQ(TagOf(result.Best().values), Tag(1, 1));
        // Comparing addresses shows that Best returns a reference to the first element of the
        // sorted view, not to a copy.
        EXPECT_EQ(&result.Best(), &result.solutions().view()[0]);
        result.FilterSolution(true);
        ExpectCompanionsFollow(result);
        // The filter keeps the sorted order. The feasible objectives ascend as -1, 2, 3 and 7,
        // which gives the tags 101, 2, 0 and 200.
        EXPECT_EQ(Tags(result.solutions()), (std::vector<double>{Tag(1, 1), Tag(0, 2), Tag(0, 0), Tag(2, 0)}));
    }
}

TEST_F(Results, CopiesShareTheRecordsAndKeepTheirOwnIndices) {
    TestResult result = Make(false, false, true);
    TestResult copy(result);
    // Sorting and filtering the copy must leave the source's order alone, while the pointer
    // comparisons below show that both still hold the same records.
    copy.Sort();
    copy.FilterSolution(true);
    ExpectCompanionsFollow(copy);
    ExpectCompanionsFollow(result);
    EXPECT_FALSE(result.solutions().sorted());
    EXPECT_EQ(copy.client_results()[1], result.client_results()[1]);
    EXPECT_EQ(copy.intermediate().model(), result.intermediate().model());
    EXPECT_EQ(copy.embedding()->chains(), result.embedding()->chains());
    TestResult moved(std::move(copy));
    ExpectCompanionsFollow(moved);
    EXPECT_EQ(moved.solutions().size(), 4u);
}

TEST_F(Results, PartsThatDisagreeOnTheSolvesAreRefused) {
    // The three counts can be set apart from the three solves of the solutions. The client results
    // are null pointers, as the test needs just their number.
    auto build = [&](std::size_t client_results, std::size_t timing, std::size_t values_solves) {
        Cases value_cases(cases.begin(), cases.begin() + values_solves);
        return TestResult(MakeSolutions(allocator, cases),
                          ModelConversion(nullptr, nullptr, MakeTaggedValues(allocator, value_cases)), std::nullopt,
                          TestResult::ClientResults(client_results), MakeTiming(timing), true, true);
    };
    // Returns the text of the runtime_error, or an empty string when the call throws nothing.
    auto message = [](auto f) -> std::string {
        try {
            f();
        } catch (const std::runtime_error &e) {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ(message([&] { build(2, 3, 3); }), "solutions and client_result size mismatch");
    EXPECT_EQ(message([&] { build(3, 4, 3); }), "solutions and timing size mismatch");
    // The re-sync comes first.
    EXPECT_EQ(message([&] { build(2, 4, 2); }), "number solves mismatch");
    // With equal counts construction goes through, so the messages above come from the mismatches
    // and not from the null model or records.
    EXPECT_EQ(message([&] { build(3, 3, 3); }), "");
}

TEST_F(Results, SplitSolveDescribesOneSolveAndLeavesTheSourceAlone) {
    TestResult result = Make(true, false, true);
    TestResult split = result.SplitSolve(1);
    EXPECT_EQ(split.num_solves(), 1u);
    // Equal pointers mean that the split shares the solution list of solve 1. Its elements
    // therefore keep the tags 100 and 101, though the solve is number 0 in the split.
    EXPECT_EQ(split.solutions().lists()[0], result.solutions().lists()[1]);
    EXPECT_EQ(Tags(split.solutions()), (std::vector<double>{Tag(1, 1)}));
    ExpectCompanionsFollow(split);
    EXPECT_EQ(split.client_results().size(), 1u);
    EXPECT_EQ(split.client_results()[0], result.client_results()[1]);
    // The total time of the split is the one of solve 1, 10.0 * (1 + 1) = 20.0, not a figure for
    // the whole result.
    EXPECT_EQ(split.timing().total_time.count(), 20.0);
    EXPECT_EQ(split.timing().response_times, (std::vector<Milliseconds>{Milliseconds(2.0)}));
    EXPECT_EQ(split.timing().execution_times, (std::vector<Milliseconds>{Milliseconds(1.0)}));
    EXPECT_EQ(split.intermediate().model(), result.intermediate().model());
    EXPECT_EQ(split.intermediate().num_variables(), 3u);
    EXPECT_EQ(split.embedding()->num_variables(), 6u);
    EXPECT_EQ(split.embedding()->src_graph(), result.embedding()->src_graph());

    // Solve 1 has two solutions, one of them infeasible, so lifting the filter on the split shows
    // both. The source keeps its own filter and its four feasible ones.
    split.FilterSolution(false);
    EXPECT_EQ(split.solutions().size(), 2u);
    EXPECT_EQ(result.solutions().size(), 4u);
    EXPECT_THROW(result.SplitSolve(3), std::out_of_range);

    // A split takes over the sorted flag of its source.
    result.Sort();
    EXPECT_TRUE(result.SplitSolve(0).solutions().sorted());
}

TEST_F(Results, EmptyResultsHaveNoBest) {
    // Zero solves pass the size checks because the solutions, client results, timing and values
    // are equally empty. Summing no times gives 0, but Best has nothing to return and throws.
    TestResult none(MakeSolutions(allocator, {}), ModelConversion(), std::nullopt, {}, Timing{}, true, true);
    EXPECT_EQ(none.num_solves(), 0u);
    EXPECT_EQ(SumTimes(none.timing().execution_times).count(), 0.0);
    EXPECT_THROW(none.Best(), std::runtime_error);
    TestResult placeholder;
    EXPECT_TRUE(placeholder.solutions().filter());
    EXPECT_EQ(placeholder.num_solves(), 0u);
}

TEST(ModelConversions, CountTheVariablesOfTheModelsAllocator) {
    auto allocator = MakeRealAllocator(5);
    // The constant objective names no variable, so the allocator has to be found through the
    // constraint. The count is the allocator's 5 variables, not the single one in use.
    auto constrained = std::make_shared<Model>(
        Poly(2.0), ConstraintList{std::make_shared<Constraint>(EqualTo(Var(allocator, 1), 1.0, ""))});
    EXPECT_EQ(ModelConversion(constrained, nullptr, ValuesList()).num_variables(), 5u);
    auto constant = std::make_shared<Model>(Poly(2.0), ConstraintList{});
    EXPECT_EQ(ModelConversion(constant, nullptr, ValuesList()).num_variables(), 0u);

    // The objective and the constraint use variables of two allocators, so no single count fits
    // and the constructor throws.
    auto mixed = std::make_shared<Model>(
        Var(allocator, 0),
        ConstraintList{std::make_shared<Constraint>(EqualTo(Var(MakeRealAllocator(1), 0), 1.0, ""))});
    try {
        ModelConversion(mixed, nullptr, ValuesList());
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "arithmetic operation between polynomials with different variable allocator is invalid");
    }

    ModelConversion empty;
    EXPECT_EQ(empty.model(), nullptr);
    EXPECT_EQ(empty.mapping(), nullptr);
    EXPECT_EQ(empty.num_variables(), 0u);
    EXPECT_EQ(empty.values_list().lists().size(), 0u);
}

}  // namespace
}  // namespace libzel
