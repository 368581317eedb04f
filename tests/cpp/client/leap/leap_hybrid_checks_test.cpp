// The Leap hybrid clients' own checks, the request form they choose, the
// senses a constraint is sent with, and the printing of their parameters.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "libzel/client/client_base.hpp"
#include "libzel/client/leap/leap_hybrid_checks.hpp"
#include "libzel/client/leap/leap_hybrid_parameters.hpp"
#include "libzel/constraint/conditional.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/format.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "../../poly/warning_capture.hpp"

namespace libzel {
namespace {

// One variable of each type: ids 0 Binary, 1 Binary, 2 Ising, 3 Ising, 4 Integer, 5 Real.
struct Variables {
    // Each Poly that Term builds shares this one allocator, so terms of the same Variables can be
    // added together. Two Variables objects hold separate allocators even though their ids match,
    // which the last check of ObjectiveDegreesAndAllocators depends on.
    std::shared_ptr<VariableAllocator> allocator = std::make_shared<VariableAllocator>();
    Variables() {
        allocator->Allocate(VariableType::Binary, 2);
        allocator->Allocate(VariableType::Ising, 2);
        allocator->Allocate(VariableType::Integer, std::nullopt, 5.0);
        allocator->Allocate(VariableType::Real, std::nullopt, std::nullopt);
    }
    // The key lists the ids that are multiplied together, and a repeated id raises the power: {4}
    // is the Integer variable, {4, 4} its square, {5, 0} the Real variable times the first Binary
    // one.
    Poly Term(Symbols key, double coefficient = 1.0) const {
        Poly p(allocator, std::move(key));
        p *= coefficient;
        return p;
    }
};

// Returns the empty string when nothing was thrown, so comparing with a non-empty message fails
// both for a missing exception and for a wrong one. Anything not derived from std::exception
// passes through to the test framework.
std::string MessageOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

// The rows are compared whole, so a change to one variable type's limit fails here. The last entry
// is the one for Real: Linear in the constrained model's row agrees with
// ObjectiveDegreesAndAllocators, where {5} is accepted but {5, 5} is refused.
TEST(LeapHybridDegrees, HybridTakesNoConstraintConstrainedModelRealsLinearOnly) {
    using D = Degree;
    const AcceptableDegrees hybrid = detail::GetHybridAcceptableDegrees();
    EXPECT_EQ(hybrid.objective, (AcceptableDegrees::PerVariableType{D::Quadratic, D::Quadratic, D::Zero, D::Zero}));
    EXPECT_EQ(hybrid.equality_constraints, (AcceptableDegrees::PerVariableType{D::Zero, D::Zero, D::Zero, D::Zero}));
    EXPECT_EQ(hybrid.inequality_constraints, hybrid.equality_constraints);
    const AcceptableDegrees cqm = detail::GetConstrainedModelAcceptableDegrees();
    const AcceptableDegrees::PerVariableType row{D::Quadratic, D::Quadratic, D::Quadratic, D::Linear};
    EXPECT_EQ(cqm.objective, row);
    EXPECT_EQ(cqm.equality_constraints, row);
    EXPECT_EQ(cqm.inequality_constraints, row);
}

// `lower` is used for BW alone, where `right` becomes the upper bound; the other operators ignore
// it. No range is passed, yet the constraint ends up with one for its left side:
// TrivialModelsAndTheirMessages needs it to find x0 + x1 <= 2 always met.
std::shared_ptr<Constraint> MakeConstraint(Poly left, ConditionalOperator op, double right, double lower = 0.0) {
    Conditional c = op == ConditionalOperator::BW ? Conditional(std::move(left), op, lower, right)
                                                  : Conditional(std::move(left), op, right);
    return std::make_shared<Constraint>(std::move(c), nullptr, "");
}

struct SenseCase {
    const char *name;
    ConditionalOperator op;
    // The expected senses with their right sides, in sending order.
    std::vector<std::pair<std::string, double>> sent;
};

class ConstraintSenses : public ::testing::TestWithParam<SenseCase> {};

// Each operator gets the same left side and the same numbers, 3 and -1, so the sent pairs differ
// by operator only. BW is the one that becomes two constraints: first >= -1, then <= 3.
TEST_P(ConstraintSenses, SentByOperator) {
    const SenseCase &c = GetParam();
    Variables v;
    const auto constraint = MakeConstraint(v.Term({0}) + v.Term({4}), c.op, 3.0, -1.0);
    const detail::SentConstraints sent = detail::GetSentConstraints(*constraint);
    std::vector<std::pair<std::string, double>> got;
    // Only the first `count` slots are read. The sense is copied into a std::string so that the
    // vectors compare by text, not by pointer.
    for (std::size_t i = 0; i < sent.count; ++i) got.emplace_back(std::string(sent.sent[i].first), sent.sent[i].second);
    EXPECT_EQ(got, c.sent);
}

INSTANTIATE_TEST_SUITE_P(Operators, ConstraintSenses,
                         ::testing::Values(SenseCase{"EQ", ConditionalOperator::EQ, {{"==", 3.0}}},
                                           SenseCase{"LE", ConditionalOperator::LE, {{"<=", 3.0}}},
                                           SenseCase{"GE", ConditionalOperator::GE, {{">=", 3.0}}},
                                           SenseCase{"BW", ConditionalOperator::BW, {{">=", -1.0}, {"<=", 3.0}}}),
                         [](const auto &info) { return std::string(info.param.name); });

// A left side within the degree limits reaches the operator check, where LT and GT throw. One
// beyond them yields a count of 0 before the operator matters, so the same LT that throws for {5}
// is quiet for {5, 0}.
TEST(ConstraintSenses, StrictWithinLimitsRefusedBeyondFolded) {
    Variables v;
    testing::CapturedOutput output;  // the range estimate warns for the folded sides
    for (auto op : {ConditionalOperator::LT, ConditionalOperator::GT}) {
        EXPECT_EQ(MessageOf([&] { detail::GetSentConstraints(*MakeConstraint(v.Term({5}), op, 1.0)); }),
                  "Unsupported constraint operator");
        // A Real variable in a quadratic term: folded, whatever the operator.
        EXPECT_EQ(detail::GetSentConstraints(*MakeConstraint(v.Term({5, 0}), op, 1.0)).count, 0u);
    }
    // Three distinct variables make degree 3, above the Quadratic limit, so even EQ, otherwise
    // sent as one constraint, gives nothing to send.
    EXPECT_EQ(detail::GetSentConstraints(*MakeConstraint(v.Term({0, 1, 2}), ConditionalOperator::EQ, 1.0)).count,
              0u);
}

// Starts from a Poly built without an allocator, so the result has a value but no variables, and
// it can stand as the objective next to constraints on any allocator.
Poly Constant(double value) {
    Poly p;
    p += value;
    return p;
}

TEST(ConstrainedModelChecks, TrivialModelsAndTheirMessages) {
    Variables v;
    const std::string model = "LeapHybridCQMSamplerClient cannot treat a model with no variables";
    EXPECT_EQ(MessageOf([&] { detail::CheckConstrainedModel(Poly(), {}); }), model);
    EXPECT_EQ(MessageOf([&] { detail::CheckConstrainedModel(Constant(2.0), {}); }), model);
    // x0 + x1 lies in [0, 2]: always at or below 2, not always at or below 1.
    const Poly left = v.Term({0}) + v.Term({1});
    // The constraint has variables but can never be broken, so the model still counts as having
    // none. With the bound 1 below, x0 = x1 = 1 gives 2 and breaks it, so that model passes
    // although its objective is constant.
    EXPECT_EQ(MessageOf([&] {
                  detail::CheckConstrainedModel(Constant(2.0), {MakeConstraint(left, ConditionalOperator::LE, 2.0)});
              }),
              model);
    EXPECT_NO_THROW(
        detail::CheckConstrainedModel(Constant(2.0), {MakeConstraint(left, ConditionalOperator::LE, 1.0)}));
    // Without a range estimate the model is not trivial.
    ConstraintList unknown{std::make_shared<Constraint>(Conditional(left, ConditionalOperator::LE, 2.0), LhsRange{},
                                                        nullptr, "")};
    // This is the same x0 + x1 <= 2 that was refused above; only the empty range differs.
    EXPECT_NO_THROW(detail::CheckConstrainedModel(Constant(2.0), unknown));

    const std::string poly = "LeapHybridCQMSamplerClient cannot treat a polynomial with no variables";
    // This check sees the objective alone, with no constraints that could bring in variables, so a
    // constant is refused outright.
    EXPECT_EQ(MessageOf([&] { detail::CheckConstrainedObjective(Poly()); }), poly);
    EXPECT_EQ(MessageOf([&] { detail::CheckConstrainedObjective(Constant(4.0)); }), poly);
}

TEST(ConstrainedModelChecks, ObjectiveDegreesAndAllocators) {
    Variables v;
    const std::string type = "unsupported variable type is detected. The binary quaratic polynomial is required.";
    // The first two keys use the Real variable beyond its linear limit; the other two have degree
    // 3, once with distinct variables and once as a cube.
    for (const Symbols &key : {Symbols{5, 0}, Symbols{5, 5}, Symbols{0, 1, 2}, Symbols{4, 4, 4}}) {
        EXPECT_EQ(MessageOf([&] { detail::CheckConstrainedModel(v.Term(key), {}); }), type);
        EXPECT_EQ(MessageOf([&] { detail::CheckConstrainedObjective(v.Term(key)); }), type);
    }
    // These sit exactly at the limits: degree 2 without the Real variable, or the Real variable by
    // itself.
    for (const Symbols &key : {Symbols{4, 4}, Symbols{0, 4}, Symbols{2, 3}, Symbols{5}}) {
        EXPECT_NO_THROW(detail::CheckConstrainedModel(v.Term(key), {}));
        EXPECT_NO_THROW(detail::CheckConstrainedObjective(v.Term(key)));
    }
    // Both sides are within the degree limits and x1 <= 0 is not always met, so the differing
    // allocators are the only ground for refusal.
    Variables other;
    EXPECT_EQ(MessageOf([&] {
                  detail::CheckConstrainedModel(v.Term({0}),
                                                {MakeConstraint(other.Term({1}), ConditionalOperator::LE, 0.0)});
              }),
              "arithmetic operation between polynomials with different variable allocator is invalid");
}

TEST(LeapHybridParameters, PrintedInRowOrderAndCopiedWithFreshHolders) {
    LeapHybridCQMSamplerClientParameters parameters;
    EXPECT_EQ(Format("{}", parameters), "{}");
    // Set before the label but printed after it: the output follows the parameters' own order, not
    // the order of the calls. Unset ones are left out, hence the bare {} above.
    parameters.time_limit.Set(Seconds{1.5});
    parameters.label.Set(std::string("run"));
    EXPECT_EQ(Format("{}", parameters), R"({"label":"run","time_limit":1.5})");
    EXPECT_EQ(Format("{:p}", parameters), "{\n    \"label\": \"run\",\n    \"time_limit\": 1.5\n}");
    LeapHybridCQMSamplerClientParameters copy(parameters);
    // Clearing the copy's label must leave the source at "run"; a holder shared by both would lose
    // it in each.
    copy.label.Set(std::nullopt);
    EXPECT_EQ(parameters.label.Get(), std::optional<std::string>("run"));
    EXPECT_EQ(Format("{}", copy), R"({"time_limit":1.5})");
    // fmt::runtime puts off the check of the format string until the call, so the unknown spec
    // shows up as an exception the test can catch.
    EXPECT_THROW((void)Format(fmt::runtime("{:x}"), copy), fmt::format_error);
}

}  // namespace
}  // namespace libzel
