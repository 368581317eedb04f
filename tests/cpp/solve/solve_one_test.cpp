// The solve road over a native client that answers from a script: the
// template's attempts, decoding, mapping back and Result assembly, and a
// pool job running it the way parallel_solve does.
#include "libzel/solve/solve_one.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "../constraint/constraint_support.hpp"
#include "../poly/pool_scope.hpp"
#include "libzel/constraint/conditional.hpp"
#include "libzel/process/log.hpp"
#include "libzel/solve/parallel_jobs.hpp"
#include "libzel/solve/solve_with_client.hpp"
#include "../shared_constants.hpp"

namespace libzel {
namespace testing {

// Runs the solve template against a client that replays a script, so each outcome of an attempt
// can be set up by hand. SolveWithClient reaches the client through the SolveSteps specialisation:
// Send plays the next entry or throws, and Decode turns its answers into full-length vectors. A
// second client kind inherits these steps and adds only the domain check. The fixture holds a
// three-variable model and collects error messages, which the tests compare with the surviving
// solutions. The last test does conversion, SolveOne and Result assembly as separate steps.
struct ScriptedAnswer {
    std::vector<std::vector<double>> answers;
    bool fail = false;
};

// Attempt k plays script[k]; a failing entry throws a service error.
struct ScriptedClient {
    std::vector<ScriptedAnswer> script;
    // Also the index of the next script entry, so a client used for a second solve goes on where
    // the first stopped. Mutable because the steps receive the client by const reference.
    mutable std::size_t sent = 0;
    mutable std::size_t dry_runs = 0;
};

struct ScriptedResult {
    std::vector<std::vector<double>> answers;
};

}  // namespace testing

template <>
struct ClientResultOf<testing::ScriptedClient> {
    using type = testing::ScriptedResult;
};

template <>
struct SolveSteps<testing::ScriptedClient> {
    static constexpr bool calls_python = false;

    static AcceptableDegrees GetAcceptableDegrees(const testing::ScriptedClient &) {
        AcceptableDegrees degrees{};
        degrees.objective[static_cast<std::size_t>(VariableType::Binary)] = Degree::Quadratic;
        degrees.equality_constraints[static_cast<std::size_t>(VariableType::Binary)] = Degree::Linear;
        return degrees;
    }
    static void DryRun(const testing::ScriptedClient &client, const Model &) { ++client.dry_runs; }
    static std::shared_ptr<testing::ScriptedResult> Send(const testing::ScriptedClient &client, const Model &,
                                                         Milliseconds &response, Milliseconds &execution) {
        // The counter moves before the entry is examined, so a failing entry is used up too and
        // the next attempt gets the next one. at() throws when there are more attempts than
        // entries.
        const auto &entry = client.script.at(client.sent++);
        if (entry.fail) throw std::runtime_error("service unavailable");
        response = Milliseconds(10.0);
        execution = Milliseconds(2.0);
        // The answers are copied, so the padding that Decode does in place never reaches the
        // script.
        return std::make_shared<testing::ScriptedResult>(testing::ScriptedResult{entry.answers});
    }
    static void Decode(testing::ScriptedResult &result, std::uint32_t n, std::vector<std::vector<double>> &answers,
                       std::vector<Milliseconds> &times) {
        for (auto &answer : result.answers) {
            // Unlike a throw from Send, this one is not counted as a failed attempt: it ends the
            // whole solve, as the overlong-answer tests expect.
            if (answer.size() > n) throw std::runtime_error("too long");
            // With n = 3 the answer {1} becomes {1, no value, no value}. Solutions are therefore
            // full length even when the script is short.
            answer.resize(n, detail::kNoValue);
            answers.push_back(answer);
            // One time per answer keeps the two output vectors in step.
            times.emplace_back(1.5);
        }
    }
};

namespace testing {

// The same script from a kind whose answers are a service's text: values
// outside their variable's domain fail the attempt.
struct CheckedScriptedClient : ScriptedClient {};

}  // namespace testing

template <>
struct ClientResultOf<testing::CheckedScriptedClient> {
    using type = testing::ScriptedResult;
};

template <>
struct SolveSteps<testing::CheckedScriptedClient> : SolveSteps<testing::ScriptedClient> {
    static constexpr bool checks_answer_domains = true;
};

namespace testing {
namespace {


CheckedScriptedClient Checked(std::vector<ScriptedAnswer> script) {
    CheckedScriptedClient client;
    client.script = std::move(script);
    return client;
}

class SolveOneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink captures the fixture, so TearDown has to put the default back before the
        // fixture is destroyed. Messages of other levels than error are dropped, which lets a test
        // compare the whole list.
        LoggingOutput = [this](LogLevel level, std::string message) {
            if (level == LogLevel::error) errors.push_back(std::move(message));
            return true;
        };
        // q0 + 2 q1 - q2 with q0 + q1 == 1.
        auto constraint = std::make_shared<Constraint>(Conditional(b.q0 + b.q1, ConditionalOperator::EQ, 1.0),
                                                       nullptr, "");
        model = Model(std::make_shared<Poly>(b.q0 + 2.0 * b.q1 + (-1.0) * b.q2), constraint);
    }
    void TearDown() override {
        LoggingOutput = DefaultLogSink;
        // SetUp leaves this sink alone, but a test may replace it with a lambda that refers to its
        // own locals; left in place, it would outlive them.
        WarningOutput = DefaultWarningSink;
    }

    template <typename Client>
    Result<Client> Solve(Client &client, std::uint64_t num_solves, bool dry_run = false) {
        return SolveWithClient(model, client, dry_run, ConversionOptions{}, num_solves, false, true);
    }

    Binaries b;
    Model model;
    std::vector<std::string> errors;
};

// By hand: (1,0,1) gives 1 - 1 = 0 and (0,1,0) gives 2, both with q0 + q1 = 1. (1,1,0) gives 3
// with a sum of 2, so it is infeasible and comes last.
TEST_F(SolveOneTest, AnswersBecomeSolutionsOverTheUserVariables) {
    ScriptedClient client{{{{{1, 0, 1}, {0, 1, 0}, {1, 1, 0}}}}};
    auto result = Solve(client, 1);
    ASSERT_EQ(result.num_solves(), 1u);
    const auto view = result.solutions().view();
    ASSERT_EQ(view.size(), 3u);
    // Sorted: feasible first, then by objective.
    EXPECT_TRUE(view[0].feasible);
    EXPECT_DOUBLE_EQ(view[0].objective, 0.0);
    EXPECT_EQ(view[0].values.by_id(), (std::vector<double>{1, 0, 1}));
    EXPECT_TRUE(view[1].feasible);
    EXPECT_DOUBLE_EQ(view[1].objective, 2.0);
    EXPECT_FALSE(view[2].feasible);
    EXPECT_DOUBLE_EQ(view[2].time.count(), 1.5);
    EXPECT_EQ(result.timing().response_times, std::vector<Milliseconds>{Milliseconds(10.0)});
    EXPECT_EQ(result.timing().total_times.size(), 1u);
    // One attempt: its total is the call's time less the loop's own bookkeeping.
    EXPECT_GT(result.timing().total_times[0].count(), 0.0);
    EXPECT_LE(result.timing().total_times[0], result.timing().total_time);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SolveOneTest, ShortAnswersLeaveVariablesWithoutValue) {
    ScriptedClient client{{{{{1}}}}};
    auto result = Solve(client, 1);
    const auto &values = result.solutions().view()[0].values.by_id();
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], 1.0);
    // No value is NaN, which compares unequal even to itself, so an equality check could not find
    // it.
    EXPECT_TRUE(std::isnan(values[1]) && std::isnan(values[2]));
}

// Evaluating the answer 5 warns, and the handler replaces the model's parts
// while they are evaluated: the solution still reads the model as solved.
TEST_F(SolveOneTest, AWarningHandlerReplacingTheModelLeavesTheSolutionsWhole) {
    ScriptedClient client{{{{{5, 0, 1}}}}};
    int warnings = 0;
    WarningOutput = [&](WarnCategory, std::string) {
        ++warnings;
        model.set_constraints(ConstraintList{});
        // At the answer q2 is 1, so an objective read from the replaced model would be 1 and not
        // the 4 expected below.
        model.set_objective(std::make_shared<Poly>(b.q2));
        return true;
    };
    auto result = Solve(client, 1);
    EXPECT_GT(warnings, 0);
    EXPECT_TRUE(model.constraints().empty());
    const auto view = result.solutions().view();
    ASSERT_EQ(view.size(), 1u);
    // q0 + 2 q1 - q2 at (5, 0, 1), and q0 + q1 == 1 broken.
    EXPECT_DOUBLE_EQ(view[0].objective, 4.0);
    EXPECT_FALSE(view[0].feasible);
}

TEST_F(SolveOneTest, FailureAccountingOverRepeatedAttempts) {
    // The middle attempt throws. The two others still yield their results and times, and the log
    // names the failed attempt by its zero-based index before the summary.
    ScriptedClient one_failing{{{{{1, 0, 0}}}, {{}, true}, {{{0, 1, 0}}}}};
    auto result = Solve(one_failing, 3);
    EXPECT_EQ(result.num_solves(), 2u);
    EXPECT_EQ(result.client_results().size(), 2u);
    EXPECT_EQ(result.timing().execution_times.size(), 2u);
    EXPECT_EQ(errors, (std::vector<std::string>{"solve 1: RuntimeError: service unavailable",
                                                "1 cases out of 3 solves failed"}));

    errors.clear();
    ScriptedClient all_failing{{{{}, true}, {{}, true}}};
    EXPECT_EQ(MessageOf([&] { Solve(all_failing, 2); }), "all solves failed");
    EXPECT_EQ(errors.size(), 2u);

    errors.clear();
    ScriptedClient single{{{{}, true}}};
    // A lone attempt passes the client's own message to the caller and logs nothing, whereas
    // several failures are replaced by a general one.
    EXPECT_EQ(MessageOf([&] { Solve(single, 1); }), "service unavailable");
    EXPECT_TRUE(errors.empty());
}

TEST_F(SolveOneTest, ZeroSolvesAndDryRuns) {
    // The script is empty, so a Send on either path would throw from at().
    ScriptedClient client{};
    auto none = Solve(client, 0);
    EXPECT_EQ(none.num_solves(), 0u);
    EXPECT_EQ(client.sent, 0u);

    auto dry = Solve(client, 2, true);
    EXPECT_EQ(client.dry_runs, 2u);
    EXPECT_EQ(client.sent, 0u);
    EXPECT_EQ(dry.num_solves(), 2u);
    EXPECT_EQ(dry.solutions().size(), 0u);
    EXPECT_EQ(dry.client_results(), (std::vector<std::shared_ptr<ScriptedResult>>{nullptr, nullptr}));
    EXPECT_EQ(dry.timing().response_times, std::vector<Milliseconds>(2, Milliseconds(0.0)));
    EXPECT_TRUE(errors.empty());
}

TEST_F(SolveOneTest, OverlongAnswerEndsTheSolve) {
    ScriptedClient client{{{{{1, 0, 0, 1}}}, {{{1, 0, 0}}}}};
    EXPECT_EQ(MessageOf([&] { Solve(client, 2); }), "too long");
}

TEST_F(SolveOneTest, OutOfDomainValueFailsTheAttempt) {
    const std::string name = model.GetAllocator()->GetName(0);
    CheckedScriptedClient single = Checked({{{{7, 0, 1}}}});
    EXPECT_EQ(MessageOf([&] { Solve(single, 1); }),
              "the answer gives Binary variable " + name + " the value 7, outside its domain");

    // Counted as any failed attempt: the next one still lands.
    CheckedScriptedClient repeated = Checked({{{{1, 0, 0}, {1, 0.5, 0}}}, {{{0, 1, 0}}}});
    auto result = Solve(repeated, 2);
    EXPECT_EQ(result.num_solves(), 1u);
    ASSERT_EQ(result.solutions().size(), 1u);
    EXPECT_EQ(result.solutions().view()[0].values.by_id(), (std::vector<double>{0, 1, 0}));
    EXPECT_EQ(errors, (std::vector<std::string>{"solve 0: RuntimeError: the answer gives Binary variable " +
                                                    model.GetAllocator()->GetName(1) +
                                                    " the value 0.5, outside its domain",
                                                "1 cases out of 2 solves failed"}));
}

TEST_F(SolveOneTest, NoValueIsNoDomainFailure) {
    // The second answer has one value and Decode pads it, so both kinds of missing value, scripted
    // and padded, go through the domain check.
    CheckedScriptedClient client = Checked({{{{1, kNaN, 0}, {1}}}});
    auto result = Solve(client, 1);
    EXPECT_EQ(result.solutions().size(), 2u);
    EXPECT_TRUE(errors.empty());
}

// A too long answer still ends the solve once every attempt has run, even
// when a later attempt failed on its values.
TEST_F(SolveOneTest, OverlongAnswerStillEndsTheSolveOfACheckedKind) {
    CheckedScriptedClient client = Checked({{{{1, 0, 0, 1}}}, {{{-1, 0, 0}}}});
    EXPECT_EQ(MessageOf([&] { Solve(client, 2); }), "too long");
    EXPECT_EQ(client.sent, 2u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("solve 1: RuntimeError: the answer gives Binary variable "));
}

TEST_F(SolveOneTest, PoolJobRunsTheSolveOffTheCallingThread) {
    ScopedThreads threads(2);
    ScriptedClient client{{{{{0, 1, 0}}}}};
    auto [intermediate, mapping] = ConvertModel(model, SolveSteps<ScriptedClient>::GetAcceptableDegrees(client), {});
    const auto start = detail::SteadyClock::now();
    // The client is captured by reference, so it has to live until the job is done, which
    // future.get() below waits for. The lambda is mutable because moving the captured model and
    // mapping out changes them.
    auto future = detail::SubmitPoolJob(GlobalThreadPool, [&, m = std::move(intermediate),
                                                           map = std::move(mapping)]() mutable {
        return detail::SolveOne(std::move(m), std::move(map), client, 1, false);
    });
    auto result = detail::BuildSolveResult(future.get(), model, 3, start, true, true);
    ASSERT_EQ(result.solutions().size(), 1u);
    EXPECT_DOUBLE_EQ(result.solutions().view()[0].objective, 2.0);
}

}  // namespace
}  // namespace testing
}  // namespace libzel
