// Reading the Fujitsu service's answers into records: the accepted forms,
// the fixed failure texts, and the job list order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "libzel/client/fujitsu/fujitsu_da_format.hpp"
#include "libzel/client/fujitsu/fujitsu_da_records.hpp"

namespace libzel {
namespace {

template <typename T>
T ReadFujitsuRecord(const std::string &text) {
    const json::Document document = json::Document::Parse(text);
    return json::Cast<T>(document.Root());
}

template <typename T>
std::string FujitsuRecordFailure(const std::string &text) {
    try {
        ReadFujitsuRecord<T>(text);
    } catch (const json::BadCast &error) {
        return error.what();
    } catch (const std::bad_optional_access &error) {
        return error.what();
    }
    return "no failure";
}

struct FailureCase {
    const char *text;
    const char *message;
};

class ResponseFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ResponseFailures, Text) {
    EXPECT_EQ(FujitsuRecordFailure<FujitsuDA4ClientQuboResponse>(GetParam().text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    FujitsuRecords, ResponseFailures,
    ::testing::Values(
        FailureCase{"[]", "libzel::FujitsuDA4ClientQuboResponse is not constructible from JSON array"},
        FailureCase{"null", "libzel::FujitsuDA4ClientQuboResponse is not constructible from JSON null"},
        FailureCase{"1", "libzel::FujitsuDA4ClientQuboResponse is not constructible from JSON integer"},
        FailureCase{R"({"message":null})", "std::basic_string<char> is not constructible from JSON null"},
        FailureCase{R"({"status":"done"})", "JSON string, done, is not convertible to FujitsuDA4ClientJobStatusEnum"},
        FailureCase{R"({"status":1})", "std::basic_string_view<char> is not constructible from JSON integer"},
        FailureCase{R"({"qubo_solution":{"result_status":2}})",
                    "overflow detected: bool is not constructible from JSON integer 2"},
        FailureCase{R"({"qubo_solution":{"result_status":[]}})", "bool is not constructible from JSON array"},
        FailureCase{R"({"qubo_solution":{"solutions":[{"frequency":2147483648}]}})",
                    "overflow detected: int is not constructible from JSON integer 2147483648"},
        FailureCase{R"({"qubo_solution":{"solutions":{}}})",
                    "std::vector<libzel::FujitsuDA4ClientQuboSolution> is not constructible from JSON object"},
        FailureCase{R"({"qubo_solution":{"progress":[1]}})",
                    "libzel::FujitsuDA4ClientProgress is not constructible from JSON integer"},
        FailureCase{R"({"qubo_solution":{"solutions":[{"configuration":[]}]}})",
                    "std::unordered_map<std::basic_string<char>, bool> is not constructible from JSON array"},
        FailureCase{R"({"qubo_solution":{"timing":null}})",
                    "FujitsuDA4ClientSolverTiming is not constructible from JSON"},
        // A time that is no text is a wrong kind like any other member's.
        FailureCase{R"({"qubo_solution":{"timing":{"solve_time":150}}})",
                    "std::basic_string_view<char> is not constructible from JSON integer"},
        FailureCase{R"({"qubo_solution":{"timing":{"total_elapsed_time":null}}})",
                    "std::basic_string_view<char> is not constructible from JSON null"}));

TEST(FujitsuRecords, EmptyAnswerReadsAsDefaults) {
    const auto answer = ReadFujitsuRecord<FujitsuDA4ClientQuboResponse>("{}");
    EXPECT_EQ(answer.status, FujitsuDA4ClientJobStatusEnum::Done);
    EXPECT_FALSE(answer.qubo_solution.result_status);
    EXPECT_TRUE(answer.qubo_solution.solutions.empty() && answer.qubo_solution.progress.empty());
    EXPECT_EQ(answer.qubo_solution.timing.solve_time, 0.0);
    EXPECT_EQ(answer.message, "");
}

TEST(FujitsuRecords, ScalarsAndRepeats) {
    const auto answer = ReadFujitsuRecord<FujitsuDA4ClientQuboResponse>(
        R"({"x":1,"message":"a","message":"b","qubo_solution":{"result_status":null,"solutions":[)"
        R"({"frequency":2.9,"configuration":{"0":true,"1":false,"0":false,"3":null}}]}})");
    EXPECT_EQ(answer.message, "b");
    EXPECT_FALSE(answer.qubo_solution.result_status);
    const auto &solution = answer.qubo_solution.solutions.at(0);
    EXPECT_EQ(solution.frequency, 2);
    EXPECT_EQ(solution.configuration.at("0"), true);
    EXPECT_EQ(solution.configuration.at("1"), false);
    EXPECT_EQ(solution.configuration.at("3"), false);
}

struct TimingCase {
    const char *text;
    double milliseconds;
};

class SolveTimes : public ::testing::TestWithParam<TimingCase> {};

TEST_P(SolveTimes, LeadingNumber) {
    const auto timing = ReadFujitsuRecord<FujitsuDA4ClientSolverTiming>(std::string(R"({"solve_time":")") + GetParam().text + "\"}");
    EXPECT_EQ(timing.solve_time, GetParam().milliseconds);
}

INSTANTIATE_TEST_SUITE_P(FujitsuRecords, SolveTimes,
                         ::testing::Values(TimingCase{"150", 150}, TimingCase{"20.5", 20.5}, TimingCase{"12ms", 12},
                                           TimingCase{"abc", 0}, TimingCase{" 1", 0}, TimingCase{"+1", 0},
                                           TimingCase{"-2e3", -2000}, TimingCase{"", 0}));

TEST(FujitsuRecords, JobListOldestFirst) {
    auto list = ReadFujitsuRecord<FujitsuDA4ClientJobStatusList>(
        R"({"job_status_list":[{"job_id":"late","start_time":"2024-05-02T09:00:00+09:00"},)"
        R"({"job_id":"early","job_status":"Running","start_time":"2024-05-01T09:00:00+09:00"},{"job_id":"none"}]})");
    detail::SortJobsByStartTime(list.job_status_list);
    std::vector<std::string> ids;
    for (const auto &job : list.job_status_list) ids.push_back(job.job_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"none", "early", "late"}));
    EXPECT_EQ(list.job_status_list[1].ToJson().Write(),
              R"({"job_id":"early","job_status":"Running","start_time":"2024-05-01T09:00:00+09:00"})");
    EXPECT_TRUE(ReadFujitsuRecord<FujitsuDA4ClientJobStatusList>("{}").job_status_list.empty());
    EXPECT_EQ(FujitsuRecordFailure<FujitsuDA4ClientJobStatusList>(R"({"job_status_list":{}})"),
              "std::vector<libzel::FujitsuDA4ClientJobStatusInfo> is not constructible from JSON object");
}

TEST(FujitsuRecords, ReadErrorOfAnEmptyBody) {
    EXPECT_THROW(ReadFujitsuRecord<FujitsuDA4ClientJobID>(""), json::ReadError);
}

TEST(FujitsuRecords, Printing) {
    FujitsuDA4ClientQuboSolution solution;
    solution.energy = -3;
    solution.frequency = 2;
    solution.configuration = {{"0", true}};
    EXPECT_EQ(Format("{}", solution),
              R"({"energy":-3.0,"penalty_energy":0.0,"frequency":2,"configuration":{"0":true}})");
    EXPECT_EQ(Format("{:p}", solution),
              "{\n    \"energy\": -3.0,\n    \"penalty_energy\": 0.0,\n    \"frequency\": 2,\n"
              "    \"configuration\": {\n        \"0\": true\n    }\n}");
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), solution), fmt::format_error);
    FujitsuDA4ClientCommonError error;
    error.error.code = 3;
    EXPECT_EQ(Format("{}", error), R"({"error":{"code":3,"title":"","message":""}})");
    EXPECT_EQ(Format("{}", FujitsuDA4ClientJobStatusEnum::Waiting), "Waiting");
    EXPECT_EQ(Format("{:r}", FujitsuDA4ClientJobStatusEnum::Waiting), "FujitsuDA4ClientJobStatusEnum.Waiting");
    EXPECT_EQ(Format("{}", static_cast<FujitsuDA4ClientJobStatusEnum>(9)), "");
}

}  // namespace
}  // namespace libzel
