// Kinds that solve the unconstrained objective as one polynomial: it is built
// once per call and sent to every attempt, and the call is trivial exactly
// when it holds no variable, whatever the constraints' ranges say.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../constraint/constraint_support.hpp"
#include "../poly/warning_capture.hpp"
#include "binary_ground_state.hpp"
#include "libzel/constraint/conditional.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/solve/solve_one.hpp"
#include "libzel/solve/solve_with_client.hpp"

namespace libzel {
namespace testing {

// Brute force over the binary variables of the polynomial it is given.
struct UnconstrainedClient {
    mutable std::vector<const Poly *> sent;
    mutable std::vector<const Poly *> dry_runs;
};

struct Minimum {
    std::vector<double> sample;
};

}  // namespace testing

template <>
struct ClientResultOf<testing::UnconstrainedClient> {
    using type = testing::Minimum;
};

template <>
struct SolveSteps<testing::UnconstrainedClient> {
    static constexpr bool calls_python = false;
    static constexpr bool unconstrained = true;

    static AcceptableDegrees GetAcceptableDegrees(const testing::UnconstrainedClient &) {
        AcceptableDegrees degrees{};
        degrees.objective[static_cast<std::size_t>(VariableType::Binary)] = Degree::Quadratic;
        return degrees;
    }
    static void DryRunUnconstrained(const testing::UnconstrainedClient &client, const Poly &poly) {
        client.dry_runs.push_back(&poly);
    }
    static std::shared_ptr<testing::Minimum> SendUnconstrained(const testing::UnconstrainedClient &client,
                                                               const Poly &poly, Milliseconds &, Milliseconds &) {
        client.sent.push_back(&poly);
        return std::make_shared<testing::Minimum>(testing::Minimum{testing::BinaryGroundState(poly)});
    }
    static void Decode(testing::Minimum &result, std::uint32_t n, std::vector<std::vector<double>> &answers,
                       std::vector<Milliseconds> &times) {
        result.sample.resize(n, detail::kNoValue);
        answers.push_back(result.sample);
        times.emplace_back(0.0);
    }
};

namespace testing {
namespace {

std::shared_ptr<Constraint> Equality(const Poly &left, double right, std::shared_ptr<const Poly> penalty) {
    return std::make_shared<Constraint>(Conditional(left, ConditionalOperator::EQ, right), std::move(penalty), "");
}

TEST(UnconstrainedStep, OnePolynomialPerCallHoldingThePenalties) {
    Binaries b;
    // Least q0 + 2 q1 + 3 q2 with exactly one of them: q0.
    ConstraintList constraints{Equality(b.q0 + b.q1 + b.q2, 1.0, nullptr)};
    constraints[0]->SetWeight(10.0);
    Model model(std::make_shared<Poly>(b.q0 + 2.0 * b.q1 + 3.0 * b.q2), constraints);
    UnconstrainedClient client;
    auto result = SolveWithClient(model, client, false, ConversionOptions{}, 3, false, true);
    ASSERT_EQ(client.sent.size(), 3u);
    EXPECT_EQ(client.sent[0], client.sent[1]);
    EXPECT_EQ(client.sent[1], client.sent[2]);
    EXPECT_DOUBLE_EQ(result.Best().objective, 1.0);
    EXPECT_TRUE(result.Best().feasible);
    EXPECT_EQ(result.Best().values.by_id(), (std::vector<double>{1, 0, 0}));
}

TEST(UnconstrainedStep, TrivialWhenTheUnconstrainedObjectiveHoldsNoVariable) {
    Binaries b;
    // The constraint's range does not always satisfy it, but its penalty is
    // zero: nothing is left to decide.
    ConstraintList constraints{Equality(b.q0 + b.q1, 1.0, std::make_shared<const Poly>())};
    Poly constant;
    constant += 2.0;
    Model model(std::make_shared<Poly>(constant), constraints);
    EXPECT_FALSE(detail::IsTrivialModel(model));
    UnconstrainedClient client;
    CapturedOutput output;
    auto result = SolveWithClient(model, client, false, ConversionOptions{}, 2, false, true);
    EXPECT_TRUE(client.sent.empty());
    EXPECT_EQ(output.logs.size(), 2u);  // one trivial-model warning per attempt
    auto dry = SolveWithClient(model, client, true, ConversionOptions{}, 2, false, true);
    EXPECT_TRUE(client.dry_runs.empty());
}

TEST(UnconstrainedStep, DryRunSendsTheSamePolynomialToEachAttempt) {
    Binaries b;
    Model model(std::make_shared<Poly>(b.q0 * b.q1 - b.q2), ConstraintList{});
    UnconstrainedClient client;
    SolveWithClient(model, client, true, ConversionOptions{}, 2, false, true);
    ASSERT_EQ(client.dry_runs.size(), 2u);
    EXPECT_EQ(client.dry_runs[0], client.dry_runs[1]);
    EXPECT_TRUE(client.sent.empty());
}

}  // namespace
}  // namespace testing
}  // namespace libzel
