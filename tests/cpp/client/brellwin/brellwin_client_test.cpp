// The legacy client without a service: the answer readers, the route and
// polling arithmetic, the folding of constraints the service cannot take,
// and the decoding of answers and their times on the solve road.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../poly/poly_support.hpp"
#include "../../poly/warning_capture.hpp"
#include "libzel/client/brellwin/brellwin_client.hpp"
#include "libzel/client/brellwin/brellwin_solve_steps.hpp"
#include "libzel/constraint/constraint.hpp"

namespace libzel {
namespace {

using testing::MakeAllocator;
using testing::TermPoly;
using testing::Var;
using testing::operator*;

template <typename T>
T Read(const std::string &text) {
    const json::Document doc = json::Document::Parse(text);
    return json::Cast<T>(doc.Root());
}

template <typename T>
std::string ReadFailure(const std::string &text) {
    try {
        Read<T>(text);
    } catch (const json::BadCast &e) {
        return e.what();
    }
    return "no failure";
}

TEST(BrellwinClientResult, ReadsEveryMember) {
    const auto r = Read<BrellwinClientResult>(
        R"({"execution_time":{"annealing_time":12.5,"queue_time":1,"cpu_time":2.25,"time_stamps":[10,20.5]},)"
        R"("energies":[-2,-1.5],"spins":[[1,0,-1],[127,-128]],"feasibilities":[true,false],)"
        R"("execution_parameters":{"num_gpus":2,"timeout":-4294967291,"num_iterations":3.9,)"
        R"("penalty_calibration":true,"penalty_multipliers":[1.5],"version":"0.9.4"},"message":"m","sorted":false})");
    EXPECT_EQ(r.execution_time.annealing_time.count(), 12.5);
    EXPECT_EQ(r.execution_time.queue_time.count(), 1.0);
    EXPECT_EQ(r.execution_time.cpu_time.count(), 2.25);
    ASSERT_EQ(r.execution_time.time_stamps.size(), 2u);
    EXPECT_EQ(r.execution_time.time_stamps[1].count(), 20.5);
    EXPECT_EQ(r.energies, (std::vector<double>{-2.0, -1.5}));
    EXPECT_EQ(r.spins, (std::vector<std::vector<signed char>>{{1, 0, -1}, {127, -128}}));
    ASSERT_EQ(r.feasibilities.size(), 2u);
    EXPECT_TRUE(r.feasibilities[0]);
    EXPECT_FALSE(r.feasibilities[1]);
    EXPECT_EQ(r.execution_parameters.num_gpus, 2);
    EXPECT_EQ(r.execution_parameters.timeout.count(), -4294967291LL);
    EXPECT_EQ(r.execution_parameters.num_iterations, 3);
    EXPECT_TRUE(r.execution_parameters.penalty_calibration);
    EXPECT_EQ(r.execution_parameters.penalty_multipliers, std::vector<double>{1.5});
    EXPECT_EQ(r.execution_parameters.version, "0.9.4");
    EXPECT_EQ(r.message, "m");
    // Never read from the answer.
    EXPECT_TRUE(r.sorted);
    EXPECT_EQ(r.response_time.count(), 0.0);
}

TEST(BrellwinClientResult, EmptyObjectGivesDefaults) {
    const auto r = Read<BrellwinClientResult>("{}");
    EXPECT_TRUE(r.spins.empty() && r.energies.empty() && r.feasibilities.empty() && r.message.empty());
    EXPECT_TRUE(r.execution_time.time_stamps.empty());
    EXPECT_EQ(r.execution_parameters.timeout.count(), 0);
    EXPECT_FALSE(r.execution_parameters.penalty_calibration);
    EXPECT_TRUE(r.sorted);
    const auto job = Read<BrellwinClientJob>("{}");
    EXPECT_EQ(job.status, BrellwinClientJobStatus::Submitted);
    EXPECT_FALSE(job.location.has_value());
}

struct ReadFailureCase {
    const char *text;
    const char *message;
};

class BrellwinResultFailure : public ::testing::TestWithParam<ReadFailureCase> {};

TEST_P(BrellwinResultFailure, NamesTheTargetType) {
    EXPECT_EQ(ReadFailure<BrellwinClientResult>(GetParam().text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Members, BrellwinResultFailure,
    ::testing::Values(
        ReadFailureCase{"[]", "libzel::BrellwinClientResult is not constructible from JSON"},
        ReadFailureCase{R"({"energies":null})", "std::vector<double> is not constructible from JSON null"},
        // A count where a list belongs is refused, never read as that many zeros.
        ReadFailureCase{R"({"energies":3})", "std::vector<double> is not constructible from JSON integer"},
        ReadFailureCase{R"({"energies":1e10})", "std::vector<double> is not constructible from JSON number"},
        ReadFailureCase{R"({"energies":true})", "std::vector<double> is not constructible from JSON bool"},
        ReadFailureCase{R"({"spins":[2]})", "std::vector<signed char> is not constructible from JSON integer"},
        ReadFailureCase{R"({"spins":-1})",
                        "std::vector<std::vector<signed char>> is not constructible from JSON integer"},
        ReadFailureCase{R"({"spins":[[128]]})",
                        "overflow detected: signed char is not constructible from JSON integer 128"},
        ReadFailureCase{R"({"feasibilities":7})",
                        "boost::container::vector<bool> is not constructible from JSON integer"},
        ReadFailureCase{R"({"feasibilities":[null]})", "bool is not constructible from JSON null"},
        ReadFailureCase{R"({"execution_time":{"time_stamps":2}})",
                        "std::vector<std::chrono::duration<double, std::ratio<1, 1000>>> is not constructible from "
                        "JSON integer"},
        ReadFailureCase{R"({"execution_time":null})",
                        "libzel::BrellwinClientResultExecutionTime is not constructible from JSON"},
        ReadFailureCase{R"({"execution_parameters":{"num_gpus":4294967296}})",
                        "overflow detected: int is not constructible from JSON integer 4294967296"},
        ReadFailureCase{R"({"execution_parameters":{"penalty_multipliers":{}}})",
                        "std::vector<double> is not constructible from JSON object"},
        // The first bad member in document order decides.
        ReadFailureCase{R"({"energies":null,"spins":"x"})", "std::vector<double> is not constructible from JSON null"},
        ReadFailureCase{R"({"message":1})", "std::basic_string<char> is not constructible from JSON integer"}));

TEST(BrellwinClientJob, StatusTexts) {
    EXPECT_EQ(Read<BrellwinClientJob>(R"({"status":"InProgress","location":"/v0/jobs/1"})").location, "/v0/jobs/1");
    EXPECT_EQ(ReadFailure<BrellwinClientJob>(R"({"status":"Running"})"),
              "JSON string, Running, is not convertible to VantrelAEClientJobStatus");
    EXPECT_EQ(ReadFailure<BrellwinClientJob>(R"({"status":2})"),
              "std::basic_string_view<char> is not constructible from JSON integer");
}

TEST(BrellwinHealth, VersionOrTheParseFailure) {
    EXPECT_EQ(detail::ReadHealthVersion(R"({"status":"ok","version":"0.9.1","n":3})"), "0.9.1");
    for (const char *answer : {"not json", "[1]", R"({"status":"ok"})", R"({"version":9})", ""}) {
        try {
            detail::ReadHealthVersion(answer);
            ADD_FAILURE() << answer;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), std::string("Failed to parse JSON response: ") + answer);
        }
    }
}

struct VersionCase {
    const char *version;
    bool asynchronous;
};

class BrellwinVersionGate : public ::testing::TestWithParam<VersionCase> {};

TEST_P(BrellwinVersionGate, NineOrLaterOfMajorZero) {
    EXPECT_EQ(detail::TakesAsyncJobs(GetParam().version), GetParam().asynchronous) << GetParam().version;
}

INSTANTIATE_TEST_SUITE_P(Versions, BrellwinVersionGate,
                         ::testing::Values(VersionCase{"0.9.0", true}, VersionCase{"0.12.3", true},
                                           VersionCase{"0.9a.1", true}, VersionCase{"0.2147483647.0", true},
                                           VersionCase{"0.8.5", false}, VersionCase{"1.0.0", false},
                                           VersionCase{"0.9", false}, VersionCase{"0.10", false},
                                           VersionCase{"0.x.1", false}, VersionCase{"0..1", false},
                                           VersionCase{"0.-9.1", false}, VersionCase{"0.2147483648.0", false},
                                           VersionCase{"0.99999999999999999999.0", false},
                                           VersionCase{"0.", false}, VersionCase{"", false}));

struct PauseCase {
    std::int64_t remaining, budget, pause;
};

class BrellwinRunningPause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(BrellwinRunningPause, RemainingTimeAtLeastTheStep) {
    EXPECT_EQ(detail::RunningJobPause(GetParam().remaining, GetParam().budget), GetParam().pause);
}

INSTANTIATE_TEST_SUITE_P(Budgets, BrellwinRunningPause,
                         ::testing::Values(PauseCase{0, 5000, 100}, PauseCase{0, 20000, 200},
                                           PauseCase{0, 250000, 1000}, PauseCase{0, 100099, 1000},
                                           PauseCase{30, 60000, 600}, PauseCase{-3, 200000, 1000},
                                           PauseCase{20000, 50000, 20000}, PauseCase{-1000, 50000, 500},
                                           PauseCase{0, std::numeric_limits<std::int64_t>::max(), 1000}));

std::shared_ptr<Constraint> MakeConstraint(Poly left, ConditionalOperator op, double right, Poly penalty) {
    return std::make_shared<Constraint>(Conditional(std::move(left), op, right),
                                        std::make_shared<const Poly>(std::move(penalty)), "");
}

class BrellwinRequest : public testing::WarningCapture {
  protected:
    std::shared_ptr<VariableAllocator> vars =
        MakeAllocator({VariableType::Binary, VariableType::Binary, VariableType::Binary, VariableType::Integer});
    Poly q0 = Var(vars, 0);
    Poly q1 = Var(vars, 1);
    Poly n3 = Var(vars, 3);
    BrellwinClient client;
};

TEST_F(BrellwinRequest, ConstraintsTheServiceCannotTakeAreFoldedIntoTheObjective) {
    client.objective_format.Set(ObjectiveFormat::Sparse);
    auto folded = MakeConstraint(q0 + n3, ConditionalOperator::EQ, 1.0, q0 * q1);
    folded->SetWeight(2.0);
    const ConstraintList constraints{folded};
    EXPECT_EQ(client.BuildRequest(q1, constraints, true).Write(),
              R"({"outputs":{},"constraints":[],"polynomial":[[0,1,2.0],[1,1.0]]})");
}

TEST_F(BrellwinRequest, DenseCubicWarnsAndGoesSparseWhenConverted) {
    client.objective_format.Set(ObjectiveFormat::Dense);
    const Poly objective = TermPoly(vars, Symbols{0, 1, 2}, 1.5);
    EXPECT_EQ(client.BuildRequest(objective, {}, true).Write(), R"({"outputs":{},"polynomial":[[0,1,2,1.5]]})");
    EXPECT_EQ(warnings, std::vector<std::string>{"the objective function is sent in a sparse format because the dense "
                                                 "format holds quadratic terms only."});
}

TEST_F(BrellwinRequest, StrictConditionsKeepTheirOperator) {
    client.objective_format.Set(ObjectiveFormat::Sparse);
    const ConstraintList constraints{MakeConstraint(q0 + q1, ConditionalOperator::LT, 2.0, q0 * q1),
                                     MakeConstraint(q0 + q1, ConditionalOperator::GT, 0.0, q0 * q1)};
    const std::string text = client.BuildRequest(q0, constraints, true).Write();
    EXPECT_NE(text.find(R"("op":"LT","right":2.0)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("op":"GT","right":0.0)"), std::string::npos) << text;
}

BrellwinClientResult Answers(std::vector<std::vector<signed char>> spins, std::vector<double> stamps, bool sorted) {
    BrellwinClientResult result;
    result.spins = std::move(spins);
    for (const double s : stamps) result.execution_time.time_stamps.emplace_back(s);
    result.sorted = sorted;
    return result;
}

std::vector<double> DecodedTimes(BrellwinClientResult result, std::uint32_t n) {
    std::vector<std::vector<double>> answers;
    std::vector<Milliseconds> times;
    SolveSteps<BrellwinClient>::Decode(result, n, answers, times);
    std::vector<double> out;
    for (const auto t : times) out.push_back(t.count());
    return out;
}

TEST(BrellwinDecode, TimesAreTheLastStampsNewestFirstWhenSorted) {
    const std::vector<std::vector<signed char>> three{{1}, {0}, {1}};
    EXPECT_EQ(DecodedTimes(Answers(three, {10, 20, 30, 40, 50}, true), 1), (std::vector<double>{50, 40, 30}));
    EXPECT_EQ(DecodedTimes(Answers(three, {10, 20, 30, 40, 50}, false), 1), (std::vector<double>{30, 40, 50}));
    // Fewer stamps than answers: the rest take 0, never a stamp past the list.
    EXPECT_EQ(DecodedTimes(Answers(three, {7}, true), 1), (std::vector<double>{7, 0, 0}));
    EXPECT_EQ(DecodedTimes(Answers(three, {}, false), 1), (std::vector<double>{0, 0, 0}));
}

TEST(BrellwinDecode, ShortAnswersLeaveNoValueAndLongOnesFail) {
    BrellwinClientResult result = Answers({{1, -1}}, {1}, true);
    std::vector<std::vector<double>> answers;
    std::vector<Milliseconds> times;
    SolveSteps<BrellwinClient>::Decode(result, 3, answers, times);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][0], 1.0);
    EXPECT_EQ(answers[0][1], -1.0);
    EXPECT_TRUE(std::isnan(answers[0][2]));
    BrellwinClientResult too_long = Answers({{1, 0, 0, 1}}, {}, true);
    answers.clear();
    EXPECT_THROW(
        {
            try {
                SolveSteps<BrellwinClient>::Decode(too_long, 3, answers, times);
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(),
                             "the length of values array in response too large; expected length is <= 3, actual 4");
                throw;
            }
        },
        std::runtime_error);
}

}  // namespace
}  // namespace libzel
