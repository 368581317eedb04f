/*
 * Feeds JSON text to the casts that build the service's result, job and health records, and checks
 * the values, the defaults and the exact failure messages. One helper parses and casts; a second
 * wraps it and turns a failed cast into its message, so that bad inputs can sit in tables. The job
 * status has two readers with different rules for a missing or repeated member, and the last tests
 * cover the one that works on a bare object.
 */
#include "libzel/client/ae/vantrel_ae_records.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace libzel {
namespace {

// The document dies when this returns, so T has to own its strings and lists; a record that kept
// views into the text would dangle.
template <typename T>
T ReadAERecord(const std::string &text) {
    const json::Document doc = json::Document::Parse(text);
    return json::Cast<T>(doc.Root());
}

// Catches just the cast failure. Text that does not parse raises something else and ends the test,
// so a typing slip in a table is not mistaken for an expected refusal. The fallback text matches
// none of the expected messages.
template <typename T>
std::string AERecordFailure(const std::string &text) {
    try {
        ReadAERecord<T>(text);
    } catch (const json::BadCast &e) {
        return e.what();
    }
    return "no failure";
}

TEST(VantrelAEClientResult, ReadsEveryMember) {
    // One text covers the conversions: the integer -3 becomes a real, 2.9 is cut to 2 for the int
    // member, and 18446744073709551615, the largest 64-bit unsigned value, must arrive without
    // passing through a double. The unknown member "extra" is skipped.
    const auto r = ReadAERecord<VantrelAEClientResult>(
        R"({"solutions":[{"time_stamp_ms":812.5,"objective":-3,"values":[1,0,1],"status":"Feasible"},{}],)"
        R"("execution_time_ms":1000,"queue_time_ms":12.25,"submitted_at":"a","started_at":"b","num_gpus":2.9,)"
        R"("num_samplings":18446744073709551615,"num_flips":123456,"warnings":["w1","w2"],"version":"1.2.3",)"
        R"("extra":{"ignored":[1,2]},"response_time":5})");
    ASSERT_EQ(r.solutions.size(), 2u);
    EXPECT_EQ(r.solutions[0].time_stamp_ms.count(), 812.5);
    EXPECT_EQ(r.solutions[0].objective, -3.0);
    EXPECT_EQ(r.solutions[0].values, (std::vector<signed char>{1, 0, 1}));
    EXPECT_EQ(r.solutions[0].status, VantrelAEClientSolutionStatus::Feasible);
    // The second solution is {} in the text, so it shows the defaults: Infeasible and no values.
    EXPECT_EQ(r.solutions[1].status, VantrelAEClientSolutionStatus::Infeasible);
    EXPECT_TRUE(r.solutions[1].values.empty());
    EXPECT_EQ(r.execution_time_ms.count(), 1000.0);
    EXPECT_EQ(r.queue_time_ms.count(), 12.25);
    EXPECT_EQ(r.submitted_at, "a");
    EXPECT_EQ(r.started_at, "b");
    EXPECT_EQ(r.num_gpus, 2);
    EXPECT_EQ(r.num_samplings, 18446744073709551615ull);
    EXPECT_EQ(r.num_flips, 123456u);
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"w1", "w2"}));
    EXPECT_EQ(r.version, "1.2.3");
    // The text says 5, yet the member stays 0: response_time is not taken from the body.
    EXPECT_EQ(r.response_time.count(), 0.0);
}

TEST(VantrelAEClientResult, EmptyObjectGivesDefaultsAndLastDuplicateWins) {
    const auto r = ReadAERecord<VantrelAEClientResult>("{}");
    EXPECT_TRUE(r.solutions.empty());
    EXPECT_EQ(r.execution_time_ms.count(), 0.0);
    EXPECT_EQ(r.num_gpus, 0);
    EXPECT_TRUE(r.version.empty());
    // A repeated member overwrites the earlier one here. ReadJobStatus goes the other way and
    // keeps the first.
    EXPECT_EQ(ReadAERecord<VantrelAEClientResult>(R"({"version":"1","version":"2"})").version, "2");
}

// One row of a failure table: the JSON text and the complete message expected for it. Both point
// to string literals, so nothing has to be freed.
struct Failure {
    const char *text;
    const char *message;
};

TEST(VantrelAEClientResult, WrongMembersFailWithTheCastMessage) {
    // Each row breaks one rule. 4294967296 is 2^32 and too wide for int, and 200 is above 127, the
    // limit of signed char. A status of 2 fails while it is read as text, before any name is
    // looked up, so the message speaks of a string view and not of the enum. Failures inside a
    // solution name the inner type, without a path to the member.
    const Failure cases[] = {
        {"[]", "libzel::VantrelAEClientResult is not constructible from JSON"},
        {R"({"num_gpus":4294967296})", "overflow detected: int is not constructible from JSON integer 4294967296"},
        {R"({"num_flips":-1})", "overflow detected: unsigned long long is not constructible from JSON integer -1"},
        {R"({"solutions":[{"values":[200]}]})",
         "overflow detected: signed char is not constructible from JSON integer 200"},
        {R"({"solutions":[{"status":"optimal"}]})",
         "JSON string, optimal, is not convertible to VantrelAEClientSolutionStatus"},
        {R"({"solutions":[{"status":2}]})", "std::basic_string_view<char> is not constructible from JSON integer"},
        {R"({"solutions":{}})",
         "std::vector<libzel::VantrelAEClientResultSolution> is not constructible from JSON object"},
        {R"({"solutions":[1]})", "libzel::VantrelAEClientResultSolution is not constructible from JSON"},
        {R"({"warnings":null})", "std::vector<std::basic_string<char>> is not constructible from JSON null"},
        {R"({"version":1.5})", "std::basic_string<char> is not constructible from JSON number"},
        {R"({"execution_time_ms":"1"})", "double is not constructible from JSON string"},
    };
    for (const auto &c : cases) EXPECT_EQ(AERecordFailure<VantrelAEClientResult>(c.text), c.message) << c.text;
}

TEST(VantrelAEClientJob, ReadsLocationOnlyFromText) {
    const auto job = ReadAERecord<VantrelAEClientJob>(R"({"status":"Waiting","submitted_at":"t","location":"/v1/jobs/7"})");
    EXPECT_EQ(job.status, VantrelAEClientJobStatus::Waiting);
    EXPECT_EQ(job.submitted_at, "t");
    EXPECT_EQ(job.location, "/v1/jobs/7");
    // A missing location leaves the optional empty and a missing status means Submitted. Null is
    // not the same as missing: it is cast to a string and fails.
    const auto bare = ReadAERecord<VantrelAEClientJob>("{}");
    EXPECT_EQ(bare.status, VantrelAEClientJobStatus::Submitted);
    EXPECT_FALSE(bare.location.has_value());
    EXPECT_EQ(AERecordFailure<VantrelAEClientJob>(R"({"location":null})"),
              "std::basic_string<char> is not constructible from JSON null");
    EXPECT_EQ(AERecordFailure<VantrelAEClientJob>(R"({"status":"Done"})"),
              "JSON string, Done, is not convertible to VantrelAEClientJobStatus");
}

TEST(VantrelAEClientHealth, ReadsStatusAndVersion) {
    const auto health = ReadAERecord<VantrelAEClientHealth>(R"({"status":"ok","version":"1.1.0"})");
    EXPECT_EQ(health.status, "ok");
    EXPECT_EQ(health.version, "1.1.0");
    // The version may be missing, which reads as an empty string and not as a failure.
    EXPECT_TRUE(ReadAERecord<VantrelAEClientHealth>(R"({"status":"ok"})").version.empty());
    EXPECT_EQ(AERecordFailure<VantrelAEClientHealth>("[]"), "libzel::VantrelAEClientHealth is not constructible from JSON");
}

// The match is on the whole name and is case-sensitive; anything else, the empty string included,
// gives no value instead of throwing.
TEST(JobStatus, ExactNamesOnly) {
    EXPECT_EQ(detail::JobStatusFromString("InProgress"), VantrelAEClientJobStatus::InProgress);
    EXPECT_EQ(detail::JobStatusFromString("Completed"), VantrelAEClientJobStatus::Completed);
    EXPECT_FALSE(detail::JobStatusFromString("completed").has_value());
    EXPECT_FALSE(detail::JobStatusFromString("").has_value());
}

// An object without a status, such as a result body holding solutions, counts as a finished job.
// The job record's own default is Submitted, so the two readers must not be swapped.
TEST(ReadJobStatus, MissingStatusIsCompletedAndUnknownOnesAreNamed) {
    auto status_of = [](const std::string &text) {
        // The document stays alive until the status has been read, and the status is returned by
        // value.
        const json::Document doc = json::Document::Parse(text);
        return detail::ReadJobStatus(doc.Root().AsObject());
    };
    EXPECT_EQ(status_of("{}"), VantrelAEClientJobStatus::Completed);
    EXPECT_EQ(status_of(R"({"solutions":[]})"), VantrelAEClientJobStatus::Completed);
    // The first of two equal keys decides, so the result is Error and not Waiting.
    EXPECT_EQ(status_of(R"({"status":"Error","status":"Waiting"})"), VantrelAEClientJobStatus::Error);
    // The refused value is echoed as JSON, so strings keep their quotes while 3 and null appear
    // bare.
    const Failure cases[] = {
        {R"({"status":"Cancelled"})", R"(unknown job status: "Cancelled")"},
        {R"({"status":"completed"})", R"(unknown job status: "completed")"},
        {R"({"status":3})", "unknown job status: 3"},
        {R"({"status":null})", "unknown job status: null"},
    };
    for (const auto &c : cases) {
        try {
            status_of(c.text);
            // Records the failure without leaving the loop, so the remaining rows still run.
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace libzel
