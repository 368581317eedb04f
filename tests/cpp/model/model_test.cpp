/*
 * Exercises Model, an objective polynomial plus a list of constraints: what copies share, how the
 * operators change it, which variables it reports, and how it prints. The fixture supplies one
 * allocator and two constraints built on it, and tests combine these into small models. Results of
 * CalcUnconstrainedObjectivePoly are compared with ReferenceUnconstrained, which adds the weighted
 * penalties independently. Asking for penalties can issue new variables in the shared allocator,
 * so several tests also watch its size. A large generated model repeats the calculation under one
 * and eight threads.
 */
#include "libzel/model/model.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../poly/pool_scope.hpp"
#include "../poly/poly_support.hpp"
#include "../poly/reference_poly.hpp"
#include "libzel/constraint/factories.hpp"
#include "libzel/constraint/format_constraint.hpp"
#include "libzel/poly/format_poly.hpp"
#include "libzel/process/settings.hpp"

namespace libzel {
namespace {

using testing::MakeAllocator;
using testing::operator*;
using testing::ReferencePoly;
using testing::SameTerms;
using testing::Var;

constexpr const char *kMixedAllocators =
    "arithmetic operation between polynomials with different variable allocator is invalid";

// Lists hold shared pointers, so the same constraint can appear in several models, and a later
// SetWeight on it is seen by all of them.
std::shared_ptr<Constraint> Shared(Constraint &&c) { return std::make_shared<Constraint>(std::move(c)); }

// The sum starts as a default Poly without an allocator; an empty id list therefore returns an
// empty polynomial tied to none.
Poly SumOf(const std::shared_ptr<VariableAllocator> &allocator, std::vector<IndexType> ids) {
    Poly sum;
    for (IndexType id : ids) sum += Var(allocator, id);
    return sum;
}

// googletest builds a fresh fixture for each test, so weights set and variables issued in one do
// not reach the next. The allocator must stay the first member, since the initialisers of both
// constraints use it. Ids 0 to 2 are binary and id 3 is an integer variable.
struct Models : ::testing::Test {
    std::shared_ptr<VariableAllocator> allocator =
        MakeAllocator({VariableType::Binary, VariableType::Binary, VariableType::Binary, VariableType::Integer});
    std::shared_ptr<Constraint> one_hot = Shared(EqualTo(SumOf(allocator, {0, 1, 2}), 1.0, "one hot"));
    // An integer-valued inequality whose penalty issues an auxiliary integer variable.
    std::shared_ptr<Constraint> at_most_two =
        Shared(LessEqual(SumOf(allocator, {0, 1, 2}), 2.0, "", PenaltyFormulation::Default));
};

TEST_F(Models, EmptyModelHasAnEmptyObjective) {
    Model m;
    ASSERT_NE(m.objective(), nullptr);
    EXPECT_EQ(m.objective()->size(), 0u);
    EXPECT_TRUE(m.constraints().empty());
    EXPECT_TRUE(m.GetVariables(false).empty());
    EXPECT_TRUE(m.GetVariables(true).empty());
    EXPECT_EQ(m.CalcUnconstrainedObjectivePoly().size(), 0u);
}

TEST_F(Models, NullObjectiveBecomesAnEmptyPolynomial) {
    // Null is accepted by the constructor and by the setter, and both replace it, so callers can
    // dereference objective() without a check.
    Model m(std::shared_ptr<Poly>(), one_hot);
    ASSERT_NE(m.objective(), nullptr);
    m.set_objective(nullptr);
    EXPECT_NE(m.objective(), nullptr);
}

TEST_F(Models, CopiesShareObjectiveAndConstraints) {
    auto objective = std::make_shared<Poly>(Var(allocator, 0));
    Model m(objective, one_hot);
    Model copy(m);
    EXPECT_EQ(copy.objective(), objective);
    EXPECT_EQ(copy.constraints()[0], one_hot);
    Model with = m + at_most_two;  // shares the objective, copies the list
    // Adding in place changes the shared polynomial itself, so the model "with" sees x0 + x1 as
    // well. Its list is its own and keeps two constraints while m keeps one.
    m += Var(allocator, 1);
    EXPECT_EQ(*with.objective(), Var(allocator, 0) + Var(allocator, 1));
    EXPECT_EQ(m.constraints().size(), 1u);
    ASSERT_EQ(with.constraints().size(), 2u);
    EXPECT_EQ(with.constraints()[1], at_most_two);

    Model sum = m + Var(allocator, 2);  // a new objective
    EXPECT_NE(sum.objective(), m.objective());
    // By now the shared objective is x0 + x1 + x3, while sum, split off one step earlier, stays at
    // x0 + x1 + x2.
    m += Var(allocator, 3);
    EXPECT_EQ(*sum.objective(), SumOf(allocator, {0, 1, 2}));
    Model difference = m - Var(allocator, 3);
    EXPECT_EQ(*difference.objective(), SumOf(allocator, {0, 1}));
    m -= Var(allocator, 0);
    // The pointer passed in at the start still refers to the model's objective: x0 + x1 + x3 minus
    // x0 leaves x1 + x3.
    EXPECT_EQ(*objective, SumOf(allocator, {1, 3}));
}

TEST_F(Models, InPlaceListAdditionsAndAssignment) {
    Model m(std::make_shared<Poly>(), ConstraintList{one_hot, at_most_two});
    // The argument is the model's own list, so the append reads from the container it is growing.
    // Two entries must become exactly four, with the first one repeated at index 2.
    m += m.constraints();
    ASSERT_EQ(m.constraints().size(), 4u);
    EXPECT_EQ(m.constraints()[2], one_hot);
    // Assigning the list to itself must not clear it before it is read.
    m.set_constraints(m.constraints());
    EXPECT_EQ(m.constraints().size(), 4u);
    m += one_hot;
    EXPECT_EQ(m.constraints().size(), 5u);
    ConstraintList given{at_most_two};
    Model n(std::make_shared<Poly>(), given);
    given.push_back(one_hot);  // the model holds its own copy of the list
    EXPECT_EQ(n.constraints().size(), 1u);
}

TEST_F(Models, EqualityNeedsTheSameObjectiveObject) {
    auto objective = std::make_shared<Poly>(Var(allocator, 0));
    Model a(objective, one_hot), b(objective, one_hot);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == Model(a));
    // Same terms but another object, hence unequal: the objective is compared by identity, not by
    // content.
    EXPECT_FALSE(a == Model(std::make_shared<Poly>(Var(allocator, 0)), one_hot));
    EXPECT_FALSE(a == Model(objective, ConstraintList{}));
    EXPECT_FALSE(a == Model(objective, at_most_two));
    EXPECT_TRUE(Model(objective, ConstraintList{}) == Model(objective, ConstraintList{}));
}

TEST_F(Models, VariablesInIdOrderEachOnce) {
    // Ids 0 to 2 come twice from the repeated constraint and id 3 from the objective. The result
    // is the sorted union, independent of where a variable was met first.
    Model m(std::make_shared<Poly>(Var(allocator, 3)), ConstraintList{one_hot, one_hot});
    std::vector<IndexType> ids;
    for (const auto *r : m.GetVariables(false)) ids.push_back(r->id);
    EXPECT_EQ(ids, (std::vector<IndexType>{0, 1, 2, 3}));
}

TEST_F(Models, AllocatorFoundThroughConstraints) {
    // The default polynomial brings no allocator, so it has to come from the constraint.
    Model m(std::make_shared<Poly>(), one_hot);
    EXPECT_EQ(m.GetAllocator(), allocator);
    // The allocator holds four variables, but id 3 is used nowhere in this model and is not
    // reported.
    EXPECT_EQ(m.GetVariables(false).size(), 3u);
}

TEST_F(Models, AuxiliaryVariablesOnlyWithPenalty) {
    Model m(std::make_shared<Poly>(), at_most_two);
    EXPECT_EQ(m.GetVariables(false).size(), 3u);
    // Passing true brings in the penalty, and with it the auxiliary variable. The allocator
    // already holds ids 0 to 3, so the new one gets id 4.
    const auto with = m.GetVariables(true);
    ASSERT_EQ(with.size(), 4u);
    EXPECT_EQ(with.back()->id, 4u);  // issued after the four given ones
    EXPECT_EQ(with.back()->type, VariableType::Integer);

    // Weight 0 gives the zero weighted penalty: the issued variable is left out.
    at_most_two->SetWeight(0.0);
    EXPECT_EQ(m.GetVariables(true).size(), 3u);
    // The variable disappears from the model's list only. Its record stays in the allocator: four
    // given plus one issued.
    EXPECT_EQ(allocator->size(), 5u);
}

TEST_F(Models, MixedAllocatorsAreRefused) {
    auto other = MakeAllocator({VariableType::Binary});
    // Both allocators have a variable with id 0, so a check by id alone would miss the mix.
    Model m(std::make_shared<Poly>(Var(other, 0)), one_hot);
    // The conflict must be reported with the same text whether or not penalties are requested.
    for (bool with_penalty : {false, true}) {
        try {
            m.GetVariables(with_penalty);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), kMixedAllocators);
        }
    }
    EXPECT_THROW(m.CalcUnconstrainedObjectivePoly(), std::invalid_argument);
    EXPECT_THROW(m + Var(allocator, 0), std::invalid_argument);
    EXPECT_THROW(m += Var(allocator, 0), std::invalid_argument);
    // The refused += must leave the objective as it was.
    EXPECT_EQ(*m.objective(), Var(other, 0));
}

// --- Unconstrained objective ----------------------------------------------

std::vector<VariableType> TypesOf(const VariableAllocator &allocator) {
    // One type for each record, in record order. This is a snapshot: variables issued afterwards
    // are not in it.
    std::vector<VariableType> types;
    for (const auto &r : allocator.records()) types.push_back(r.type);
    return types;
}

// The objective plus, for every occurrence of a constraint, its own penalty
// scaled by its weight, summed term by term.
ReferencePoly ReferenceUnconstrained(const Model &m, const std::vector<VariableType> &types) {
    ReferencePoly sum = ReferencePoly::Of(*m.objective(), types);
    for (const auto &c : m.constraints()) {
        ReferencePoly penalty = ReferencePoly::Of(c->GetPenalty(), types);
        // The weight is applied to the reference copy, so the constraint's own penalty stays
        // unscaled. A constraint listed twice passes here twice and counts double.
        sum += penalty.Scale(c->weight());
    }
    return sum;
}

TEST_F(Models, UnconstrainedObjectiveIsObjectivePlusWeightedPenalties) {
    auto clamp = Shared(Clamp(SumOf(allocator, {0, 1, 3}), 1.0, 3.0, "", PenaltyFormulation::QuadraticRelaxation));
    auto ge = Shared(
        GreaterEqual(2.0 * Var(allocator, 0) + 0.5 * Var(allocator, 1), 1.0, "", PenaltyFormulation::RealVariable));
    // one_hot has weight 2 and stands twice in the list below, so its penalty enters the result
    // four times.
    one_hot->SetWeight(2.0);
    // A quadratic, a linear and a constant term, so that every degree up to two has to be merged
    // with the penalties.
    Poly objective = Var(allocator, 0) * Var(allocator, 1) + (-3.0) * Var(allocator, 2) + 7.0;
    Model m(std::make_shared<Poly>(objective), ConstraintList{one_hot, at_most_two, clamp, ge, one_hot});
    // Runs before the types are read below, so that the auxiliary variables issued for the
    // penalties are already among the records.
    const Poly result = m.CalcUnconstrainedObjectivePoly();
    EXPECT_TRUE(SameTerms(result, ReferenceUnconstrained(m, TypesOf(*allocator)), 1e-9));
    // The penalties are cached: a second call gives the same and issues nothing.
    const std::size_t count = allocator->size();
    EXPECT_EQ(m.CalcUnconstrainedObjectivePoly(), result);
    EXPECT_EQ(allocator->size(), count);
}

TEST_F(Models, UnconstrainedObjectiveWithoutConstraintsIsACopy) {
    auto objective = std::make_shared<Poly>(Var(allocator, 0) * Var(allocator, 1) * Var(allocator, 2) + 1.0);
    Model m(objective, ConstraintList{});
    Poly result = m.CalcUnconstrainedObjectivePoly();
    EXPECT_EQ(result, *objective);
    // Changing the result must not reach the model's objective, even when there was no penalty to
    // add.
    result += 1.0;
    EXPECT_NE(result, *objective);
}

TEST_F(Models, CubicObjectiveLeavesTheSparsePath) {
    Poly cubic = Var(allocator, 0) * Var(allocator, 1) * Var(allocator, 3);
    Model m(std::make_shared<Poly>(cubic), ConstraintList{one_hot, at_most_two});
    EXPECT_TRUE(SameTerms(m.CalcUnconstrainedObjectivePoly(), ReferenceUnconstrained(m, TypesOf(*allocator)), 1e-9));
}

// Many one-hot groups and integer inequalities: enough work for every thread.
struct Built {
    // Kept beside the model so the test can compare the variables issued during the calculation.
    std::shared_ptr<VariableAllocator> allocator;
    Model model;
};

Built BuildLargeModel() {
    // 40 groups of 70 give 2800 binary variables. Group g owns ids g * 70 to g * 70 + 69, so group
    // 2 covers 140 to 209, and no two groups overlap.
    constexpr IndexType kGroups = 40, kSize = 70;
    auto allocator = MakeAllocator(std::vector<VariableType>(kGroups * kSize, VariableType::Binary));
    ConstraintList constraints;
    for (IndexType g = 0; g < kGroups; ++g) {
        std::vector<IndexType> ids;
        for (IndexType k = 0; k < kSize; ++k) ids.push_back(g * kSize + k);
        constraints.AppendMoved(EqualTo(SumOf(allocator, ids), 1.0, ""));
        constraints.AppendMoved(LessEqual(SumOf(allocator, ids), 3.0, "", PenaltyFormulation::Default));
        constraints.AppendMoved(GreaterEqual(SumOf(allocator, ids), 0.5, "", PenaltyFormulation::RealVariable));
    }
    // Repeats the first constraint as the same object, so one penalty is needed at both ends of
    // the list.
    constraints.push_back(constraints.front());
    Poly objective;
    // Steps of 7 give 400 products, the last being ids 2793 and 2794. The bound on id + 1 keeps
    // the second factor inside the allocator.
    for (IndexType id = 0; id + 1 < kGroups * kSize; id += 7) objective += Var(allocator, id) * Var(allocator, id + 1);
    return {allocator, Model(std::move(objective), std::move(constraints))};
}

TEST(ModelThreads, SameResultAndAuxiliaryVariablesAtAnyThreadCount) {
    // Each run needs a model and allocator of its own: the calculation issues variables and caches
    // penalties, so a second run on the same model would not do the work again.
    Built serial = BuildLargeModel();
    // The lambda limits the thread setting to this one calculation.
    Poly serial_result = [&] {
        testing::ScopedThreads threads(1);
        return serial.model.CalcUnconstrainedObjectivePoly();
    }();
    Built parallel = BuildLargeModel();
    Poly parallel_result = [&] {
        testing::ScopedThreads threads(8);
        return parallel.model.CalcUnconstrainedObjectivePoly();
    }();
    // Compared without a tolerance: splitting the work must not change the order of terms or the
    // rounding of a coefficient.
    EXPECT_EQ(testing::TermList(serial_result), testing::TermList(parallel_result));
    ASSERT_EQ(serial.allocator->size(), parallel.allocator->size());
    // Makes sure auxiliary variables were really issued; otherwise the loop below would only
    // compare the 2800 given ones.
    EXPECT_GT(serial.allocator->size(), 40u * 70u);
    // Names and types are compared id by id, so numbering may not depend on which thread finishes
    // first.
    for (IndexType id = 0; id < serial.allocator->size(); ++id) {
        EXPECT_EQ(serial.allocator->GetName(id), parallel.allocator->GetName(id));
        EXPECT_EQ(serial.allocator->record(id).type, parallel.allocator->record(id).type);
    }
    EXPECT_TRUE(SameTerms(parallel_result, ReferenceUnconstrained(parallel.model, TypesOf(*parallel.allocator)), 1e-9));
}

// --- Printed forms ----------------------------------------------------------

TEST_F(Models, PlainForm) {
    Model empty(std::make_shared<Poly>(Var(allocator, 0) + 1.0), ConstraintList{});
    // Without constraints the "subject to" block is left out entirely.
    EXPECT_EQ(Format("{}", empty), "minimize:\n  " + Format("{}", *empty.objective()));
    Model m(std::make_shared<Poly>(Var(allocator, 0)), ConstraintList{one_hot, at_most_two});
    EXPECT_EQ(Format("{}", m), Format("minimize:\n  {}\nsubject to:\n  {},\n  {}", *m.objective(), *one_hot,
                                      *at_most_two));
}

TEST_F(Models, PlainFormIgnoresTheListThreshold) {
    const PrintOptions saved = GlobalPrintOptions;
    // Ten constraints are well over this limit of four. The setting is global, so it is restored
    // at the end; the checks are EXPECT rather than ASSERT so that a failed one does not return
    // before that.
    GlobalPrintOptions.constraintlist_threshold = 4;
    Model m(std::make_shared<Poly>(), ConstraintList(10, one_hot));
    const std::string text = Format("{}", m);
    EXPECT_EQ(text.find("..."), std::string::npos);
    std::size_t count = 0;
    // Counts the label of the constraint, which is printed once per entry; searching again from at
    // + 1 moves past the last hit.
    for (std::size_t at = text.find("one hot"); at != std::string::npos; at = text.find("one hot", at + 1)) ++count;
    EXPECT_EQ(count, 10u);
    GlobalPrintOptions = saved;
}

TEST_F(Models, ReprForm) {
    Model m(std::make_shared<Poly>(Var(allocator, 0)), ConstraintList{one_hot, at_most_two});
    const std::string list = Format("{}", m.constraints());
    // A guard for the test itself: with a list on one line the indentation below would go
    // unchecked.
    ASSERT_NE(list.find('\n'), std::string::npos);
    std::string indented;
    // Continuation lines are aligned under the start of the list: "  constraints: " is 15
    // characters wide.
    for (char ch : list) indented += ch == '\n' ? std::string("\n") + std::string(15, ' ') : std::string(1, ch);
    // Doubled braces are the format string's escape for single ones.
    EXPECT_EQ(Format("{:r}", m), Format("Model({{\n  objective: {},\n  constraints: {}\n}})", *m.objective(),
                                        indented));
    EXPECT_EQ(Format("{:r}", Model()), "Model({\n  objective: 0,\n  constraints: []\n})");
}

TEST_F(Models, LatexForm) {
    Model m(std::make_shared<Poly>(Var(allocator, 0)), one_hot);
    EXPECT_EQ(Format("{:l}", m), Format("\\begin{{array}}{{l}}\\text{{minimize:}}\\\\\\quad {:l}\\\\"
                                        "\\text{{subject to:}}\\\\\\quad {:l}\\end{{array}}",
                                        *m.objective(), m.constraints()));
    // With no constraints the second block goes, but the line break after the objective stays, and
    // the empty objective prints as 0.
    EXPECT_EQ(Format("{:l}", Model()), "\\begin{array}{l}\\text{minimize:}\\\\\\quad 0\\\\\\end{array}");
}

TEST(ModelFormat, OtherSpecsAreRefused) {
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), Model()), fmt::format_error);
    // The letters "r" and "l" are each valid alone, but not combined.
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:rl}"), Model()), fmt::format_error);
}

}  // namespace
}  // namespace libzel
