// The legacy client without a service: the answer readers, the route and
// polling arithmetic, the folding of constraints the service cannot take,
// and the decoding of answers and their times on the solve road.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <type_traits>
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

// Hand-written JSON answers run through the client's readers and come back as records, one-line
// summaries or failure texts, so that tables of cases can compare plain strings. A result is read
// with the byte length of its text, which bounds the counts standing in for lists; other records
// go through the general cast. The later tests leave reading aside: a fixture builds requests from
// polynomials and compares the written JSON, and results filled in by hand go through Decode,
// which writes answers and times into two vectors given by the caller. Apart from that fixture,
// tests share helpers but no state.
template <typename T>
T ReadBrellwinRecord(const std::string &text) {
    // The document dies when this function returns, so the record handed back must own its texts
    // and lists and cannot keep views into the JSON.
    const json::Document doc = json::Document::Parse(text);
    if constexpr (std::is_same_v<T, BrellwinClientResult>) {
        // The text's size is the budget for list counts. Passing another number here would move
        // the limits that the BrellwinListCount cases sit on exactly.
        return detail::ReadBrellwinResult(doc.Root(), text.size());
    } else {
        return json::Cast<T>(doc.Root());
    }
}

template <typename T>
std::string BrellwinRecordFailure(const std::string &text) {
    try {
        // The record itself is dropped; only whether the reading throws matters. Just BadCast is
        // turned into text, so a std::length_error or a parse failure leaves this helper and fails
        // the test that called it, rather than passing for a wrong message.
        ReadBrellwinRecord<T>(text);
    } catch (const json::BadCast &e) {
        return e.what();
    }
    return "no failure";
}

// The lists and texts of a result in one line, "|" between the members.
std::string Summary(const BrellwinClientResult &r) {
    std::string out;
    // Each list closes with "]|", so an empty one still leaves "[]|" and the members keep their
    // places in the summary. std::to_string prints doubles with six decimals, which is why a zero
    // energy is expected as 0.000000 while spins and flags appear as whole numbers.
    auto list = [&out](const auto &values) {
        out += '[';
        for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + std::to_string(values[i]);
        out += "]|";
    };
    list(r.energies);
    out += '[';
    for (std::size_t i = 0; i < r.spins.size(); ++i) {
        out += i ? "," : "";
        std::vector<int> row(r.spins[i].begin(), r.spins[i].end());
        list(row);
        // Rows are parted by commas, so the "|" that list() has just added is taken off again. Two
        // rows {0,0} and {1,-1} thus print as [[0,0],[1,-1]], and the bar after the whole member
        // is added once below.
        out.pop_back();
    }
    out += "]|";
    list(std::vector<int>(r.feasibilities.begin(), r.feasibilities.end()));
    std::vector<double> stamps;
    for (const Milliseconds stamp : r.execution_time.time_stamps) stamps.push_back(stamp.count());
    list(stamps);
    list(r.execution_parameters.penalty_multipliers);
    out += r.execution_parameters.penalty_calibration ? "true|" : "false|";
    // The message comes last and has no closing bar, so a summary of an empty answer ends in
    // "false||": an empty version, the bar, an empty message.
    return out + r.execution_parameters.version + "|" + r.message;
}

// The text of a std::length_error, or the type of another failure.
std::string LengthFailure(const std::string &text) {
    try {
        // Both failures a result can be refused with are told apart here: a count over the budget
        // gives its own text, a wrong JSON kind just "BadCast". That is enough for the cases that
        // check which of two bad members is met first.
        ReadBrellwinRecord<BrellwinClientResult>(text);
    } catch (const std::length_error &e) {
        return e.what();
    } catch (const json::BadCast &) {
        return "BadCast";
    }
    return "no failure";
}

// Besides plain values, the answer holds edge values for the conversions: 127 and -128 are the
// ends of signed char, 3.9 iterations are cut to 3, and the timeout needs more than 32 bits.
// Narrowed to 32 bits, -4294967291 would turn into 5, since it is 5 above -4294967296. The
// "sorted":false is there to show that the reader leaves that member alone.
TEST(BrellwinClientResult, ReadsEveryMember) {
    const auto r = ReadBrellwinRecord<BrellwinClientResult>(
        R"({"execution_time":{"annealing_time":12.5,"queue_time":1,"cpu_time":2.25,"time_stamps":[10,20.5]},)"
        R"("energies":[-2,-1.5],"spins":[[1,0,-1],[127,-128]],"feasibilities":[true,false],)"
        R"("execution_parameters":{"num_gpus":2,"timeout":-4294967291,"num_iterations":3.9,)"
        R"("penalty_calibration":true,"penalty_multipliers":[1.5],"version":"0.9.4"},"message":"m","sorted":false})");
    EXPECT_EQ(r.execution_time.annealing_time.count(), 12.5);
    EXPECT_EQ(r.execution_time.queue_time.count(), 1.0);
    EXPECT_EQ(r.execution_time.cpu_time.count(), 2.25);
    // Asserted rather than expected, because the next check indexes the list and a short one would
    // be read past its end.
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

// Members missing from an object are no error, unlike members given as null. An absent location
// stays an empty optional, which keeps it apart from a location that was sent as an empty text,
// and a job without a status counts as Submitted.
TEST(BrellwinClientResult, EmptyObjectGivesDefaults) {
    const auto r = ReadBrellwinRecord<BrellwinClientResult>("{}");
    EXPECT_TRUE(r.spins.empty() && r.energies.empty() && r.feasibilities.empty() && r.message.empty());
    EXPECT_TRUE(r.execution_time.time_stamps.empty());
    EXPECT_EQ(r.execution_parameters.timeout.count(), 0);
    EXPECT_FALSE(r.execution_parameters.penalty_calibration);
    EXPECT_TRUE(r.sorted);
    const auto job = ReadBrellwinRecord<BrellwinClientJob>("{}");
    EXPECT_EQ(job.status, BrellwinClientJobStatus::Submitted);
    EXPECT_FALSE(job.location.has_value());
}

struct ReadFailureCase {
    const char *text;
    const char *message;
};

class BrellwinResultFailure : public ::testing::TestWithParam<ReadFailureCase> {};

TEST_P(BrellwinResultFailure, NamesTheTargetType) {
    EXPECT_EQ(BrellwinRecordFailure<BrellwinClientResult>(GetParam().text), GetParam().message);
}

// The message names the innermost type that could not be built: null for the whole energies list
// names the vector, null inside it names double, and null as a spin row names the row type.
// Numbers of the right kind but out of range get the "overflow detected" form, as with 128 for a
// signed char or 4294967296 for an int. In a list of flags the integers 2 and -1 are refused the
// same way. A wrong kind for a whole record, such as [] for the result, is reported without naming
// the kind.
INSTANTIATE_TEST_SUITE_P(
    Members, BrellwinResultFailure,
    ::testing::Values(
        ReadFailureCase{"[]", "libzel::BrellwinClientResult is not constructible from JSON"},
        ReadFailureCase{R"({"energies":null})", "std::vector<double> is not constructible from JSON null"},
        ReadFailureCase{R"({"energies":"3"})", "std::vector<double> is not constructible from JSON string"},
        ReadFailureCase{R"({"energies":[null]})", "double is not constructible from JSON null"},
        ReadFailureCase{R"({"spins":[null]})", "std::vector<signed char> is not constructible from JSON null"},
        ReadFailureCase{R"({"spins":{}})",
                        "std::vector<std::vector<signed char>> is not constructible from JSON object"},
        ReadFailureCase{R"({"spins":[[128]]})",
                        "overflow detected: signed char is not constructible from JSON integer 128"},
        ReadFailureCase{R"({"feasibilities":"yes"})",
                        "boost::container::vector<bool> is not constructible from JSON string"},
        ReadFailureCase{R"({"feasibilities":[true,2]})",
                        "overflow detected: bool is not constructible from JSON integer 2"},
        ReadFailureCase{R"({"feasibilities":[-1]})",
                        "overflow detected: bool is not constructible from JSON integer -1"},
        ReadFailureCase{R"({"feasibilities":[[]]})", "bool is not constructible from JSON array"},
        ReadFailureCase{R"({"execution_time":{"time_stamps":null}})",
                        "std::vector<std::chrono::duration<double, std::ratio<1, 1000>>> is not constructible from "
                        "JSON null"},
        ReadFailureCase{R"({"execution_parameters":{"penalty_calibration":{}}})",
                        "bool is not constructible from JSON object"},
        ReadFailureCase{R"({"execution_parameters":{"version":null}})",
                        "std::basic_string<char> is not constructible from JSON null"},
        ReadFailureCase{R"({"message":[65,null]})", "signed char is not constructible from JSON null"},
        ReadFailureCase{R"({"message":[200]})",
                        "overflow detected: signed char is not constructible from JSON integer 200"},
        ReadFailureCase{R"({"message":true})", "std::basic_string<char> is not constructible from JSON bool"},
        ReadFailureCase{R"({"message":1.5})", "std::basic_string<char> is not constructible from JSON number"},
        ReadFailureCase{R"({"message":{}})", "std::basic_string<char> is not constructible from JSON object"},
        ReadFailureCase{R"({"execution_time":null})",
                        "libzel::BrellwinClientResultExecutionTime is not constructible from JSON"},
        ReadFailureCase{R"({"execution_parameters":{"num_gpus":4294967296}})",
                        "overflow detected: int is not constructible from JSON integer 4294967296"},
        ReadFailureCase{R"({"execution_parameters":{"penalty_multipliers":{}}})",
                        "std::vector<double> is not constructible from JSON object"},
        // The first bad member in document order decides.
        ReadFailureCase{R"({"energies":null,"spins":"x"})", "std::vector<double> is not constructible from JSON null"},
        ReadFailureCase{R"({"message":1})", "std::basic_string<char> is not constructible from JSON integer"}));

struct LenientCase {
    const char *text;
    const char *summary;  // energies|spins|feasibilities|time_stamps|penalty_multipliers|calibration|version|message
};

class BrellwinLenientAnswer : public ::testing::TestWithParam<LenientCase> {};

// The service may give a count for a list, any scalar for a flag and
// character codes for a text.
TEST_P(BrellwinLenientAnswer, ReadsTheOtherKinds) {
    // Comparing the full summary also shows that the members not named in the case kept their
    // defaults.
    EXPECT_EQ(Summary(ReadBrellwinRecord<BrellwinClientResult>(GetParam().text)), GetParam().summary);
}

INSTANTIATE_TEST_SUITE_P(
    Members, BrellwinLenientAnswer,
    ::testing::Values(
        LenientCase{"{}", "[]|[]|[]|[]|[]|false||"},
        LenientCase{R"({"energies":3})", "[0.000000,0.000000,0.000000]|[]|[]|[]|[]|false||"},
        LenientCase{R"({"energies":2.9})", "[0.000000,0.000000]|[]|[]|[]|[]|false||"},
        LenientCase{R"({"energies":true})", "[0.000000]|[]|[]|[]|[]|false||"},
        LenientCase{R"({"energies":false})", "[]|[]|[]|[]|[]|false||"},
        LenientCase{R"({"energies":-0.0})", "[]|[]|[]|[]|[]|false||"},
        LenientCase{R"({"energies":[true,2]})", "[1.000000,2.000000]|[]|[]|[]|[]|false||"},
        LenientCase{R"({"spins":2})", "[]|[[],[]]|[]|[]|[]|false||"},
        LenientCase{R"({"spins":[2,[1,-1],true]})", "[]|[[0,0],[1,-1],[0]]|[]|[]|[]|false||"},
        LenientCase{R"({"spins":[[2.7,-2.7,true,false]]})", "[]|[[2,-2,1,0]]|[]|[]|[]|false||"},
        LenientCase{R"({"feasibilities":[true,0,null,"s",0.5,1,0.0,false]})",
                    "[]|[]|[1,0,0,1,1,1,0,0]|[]|[]|false||"},
        LenientCase{R"({"feasibilities":3})", "[]|[]|[0,0,0]|[]|[]|false||"},
        LenientCase{R"({"feasibilities":true})", "[]|[]|[0]|[]|[]|false||"},
        LenientCase{R"({"execution_time":{"time_stamps":2}})", "[]|[]|[]|[0.000000,0.000000]|[]|false||"},
        LenientCase{R"({"execution_parameters":{"penalty_multipliers":1,"penalty_calibration":"no"}})",
                    "[]|[]|[]|[]|[0.000000]|true||"},
        LenientCase{R"({"execution_parameters":{"penalty_calibration":null}})", "[]|[]|[]|[]|[]|false||"},
        LenientCase{R"({"execution_parameters":{"penalty_calibration":-0.0}})", "[]|[]|[]|[]|[]|false||"},
        LenientCase{R"({"execution_parameters":{"penalty_calibration":1}})", "[]|[]|[]|[]|[]|true||"},
        LenientCase{R"({"execution_parameters":{"version":[48,46,57]},"message":[104,105.9,true]})",
                    "[]|[]|[]|[]|[]|false|0.9|hi\x01"},
        LenientCase{R"({"message":[]})", "[]|[]|[]|[]|[]|false||"}));

// The expected strings carry their length because a plain literal would end at the first NUL and
// the comparison would miss the rest. Codes are signed bytes: -61 and -87 are 0xC3 and 0xA9, so
// the last two codes together spell one two-byte UTF-8 character.
TEST(BrellwinClientResult, TextsKeepNulBytesAndNegativeCodes) {
    EXPECT_EQ(ReadBrellwinRecord<BrellwinClientResult>(R"({"message":"a\u0000b"})").message, std::string("a\0b", 3));
    EXPECT_EQ(ReadBrellwinRecord<BrellwinClientResult>(R"({"message":[97,0,-61,-87]})").message, std::string("a\0\xc3\xa9", 4));
}

struct LengthCase {
    const char *text;
    const char *message;
};

class BrellwinListCount : public ::testing::TestWithParam<LengthCase> {};

// A count may reach the size of the answer in bytes and no further.
TEST_P(BrellwinListCount, BeyondTheAnswerOrNegativeIsTooLong) {
    EXPECT_EQ(LengthFailure(GetParam().text), GetParam().message);
}

// The limits can be checked by counting characters. {"energies":15} is 15 bytes long, so 15 fits
// and 16 in a text of the same length does not; 15.9 is cut to 15 first. A negative fraction is
// refused rather than cut to zero, so -0.5 fails although -0.0 gives an empty list. The budget
// runs across members: {"energies":20,"feasibilities":20} has 34 bytes, the first count leaves 14,
// and the second fails. That failure carries the text of the flags' container, which differs from
// the "vector too long" of the other lists.
INSTANTIATE_TEST_SUITE_P(
    Counts, BrellwinListCount,
    ::testing::Values(
        LengthCase{R"({"energies":15})", "no failure"},
        LengthCase{R"({"energies":16})", "vector too long"},
        LengthCase{R"({"energies":15.9})", "no failure"},
        LengthCase{R"({"energies":18.0})", "vector too long"},
        LengthCase{R"({"energies":-1})", "vector too long"},
        LengthCase{R"({"energies":-0.5})", "vector too long"},
        LengthCase{R"({"energies":1e10})", "vector too long"},
        LengthCase{R"({"energies":18446744073709551615})", "vector too long"},
        LengthCase{R"({"energies":1e300})", "vector too long"},
        LengthCase{R"({"spins":[99]})", "vector too long"},
        LengthCase{R"({"spins":-1})", "vector too long"},
        LengthCase{R"({"execution_time":{"time_stamps":99}})", "vector too long"},
        LengthCase{R"({"execution_parameters":{"penalty_multipliers":-2}})", "vector too long"},
        LengthCase{R"({"feasibilities":20})", "no failure"},
        LengthCase{R"({"feasibilities":21})", "get_next_capacity, allocator's max size reached"},
        LengthCase{R"({"feasibilities":-3})", "get_next_capacity, allocator's max size reached"},
        // The counts of one answer share the bound, so that rows given as
        // counts cannot multiply it.
        LengthCase{R"({"spins":[5,5]})", "no failure"},
        LengthCase{R"({"spins":[9,9,9]})", "vector too long"},
        LengthCase{R"({"spins":[[9,9],12,12]})", "vector too long"},
        LengthCase{R"({"spins":15,"energies":15})", "vector too long"},
        LengthCase{R"({"energies":9,"feasibilities":9})", "no failure"},
        LengthCase{R"({"energies":20,"feasibilities":20})", "get_next_capacity, allocator's max size reached"},
        LengthCase{R"({"execution_time":{"time_stamps":50},"execution_parameters":{"penalty_multipliers":50}})",
                   "vector too long"},
        // The first bad member decides, be it a count or a kind.
        LengthCase{R"({"energies":null,"spins":-1})", "BadCast"},
        LengthCase{R"({"spins":-1,"energies":null})", "vector too long"}));

// A row given as a count is that many zeros, bounded by the answer's budget
// alone; like a row written out, one longer than the request's variables is
// the decoding's to refuse.
TEST(BrellwinClientResult, RowCountIsReadAsZerosOfAnyLength) {
    // The two counts sum to 5 in a text of 15 bytes, well within the budget, and each becomes a
    // row of its own length. Rows need not be equally long at this stage.
    EXPECT_EQ(ReadBrellwinRecord<BrellwinClientResult>(R"({"spins":[3,2]})").spins,
              (std::vector<std::vector<signed char>>{{0, 0, 0}, {0, 0}}));
    EXPECT_EQ(ReadBrellwinRecord<BrellwinClientResult>(R"({"spins":[[1,1,1,1]]})").spins.at(0).size(), 4u);
    BrellwinClientResult result = ReadBrellwinRecord<BrellwinClientResult>(R"({"spins":[4]})");
    EXPECT_EQ(result.spins, (std::vector<std::vector<signed char>>{{0, 0, 0, 0}}));
    std::vector<std::vector<double>> answers;
    std::vector<Milliseconds> times;
    try {
        // The same row of 4 zeros that was read without complaint is refused here, since Decode is
        // the step that knows the number of variables, 3 in this call.
        SolveSteps<BrellwinClient>::Decode(result, 3, answers, times);
        ADD_FAILURE() << "a row of 4 over 3 variables was decoded";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "the length of values array in response too large; expected length is <= 3, actual 4");
    }
}

// {"spins":12} is exactly 12 bytes, so the largest count allowed is taken. A count for the outer
// list gives empty rows, whereas a count inside it gives a row of zeros.
TEST(BrellwinClientResult, CountUpToTheAnswerSizeGivesDefaults) {
    const auto r = ReadBrellwinRecord<BrellwinClientResult>(R"({"spins":12})");
    EXPECT_EQ(r.spins, std::vector<std::vector<signed char>>(12));
    EXPECT_EQ(ReadBrellwinRecord<BrellwinClientResult>(R"({"feasibilities":20})").feasibilities.size(), 20u);
}

// The status is read as a string view and matched against known names, so an unknown name and a
// wrong kind fail with different texts. The first of them quotes the name received, which makes a
// status the client does not know visible to the caller.
TEST(BrellwinClientJob, StatusTexts) {
    EXPECT_EQ(ReadBrellwinRecord<BrellwinClientJob>(R"({"status":"InProgress","location":"/v0/jobs/1"})").location, "/v0/jobs/1");
    EXPECT_EQ(BrellwinRecordFailure<BrellwinClientJob>(R"({"status":"Running"})"),
              "JSON string, Running, is not convertible to BrellwinClientJobStatus");
    EXPECT_EQ(BrellwinRecordFailure<BrellwinClientJob>(R"({"status":2})"),
              "std::basic_string_view<char> is not constructible from JSON integer");
}

// Both texts of a job accept lists of codes, for example 47, 106, 47, 49 for "/j/1". Leaving the
// location out is allowed, but a null one is an error, and a bare number is not taken as a length
// the way it is for lists.
TEST(BrellwinClientJob, TextsMayBeCharacterCodes) {
    const auto job = ReadBrellwinRecord<BrellwinClientJob>(R"({"submitted_at":[116],"location":[47,106,47,49]})");
    EXPECT_EQ(job.submitted_at, "t");
    EXPECT_EQ(job.location, "/j/1");
    EXPECT_EQ(BrellwinRecordFailure<BrellwinClientJob>(R"({"location":null})"),
              "std::basic_string<char> is not constructible from JSON null");
    EXPECT_EQ(BrellwinRecordFailure<BrellwinClientJob>(R"({"location":3})"),
              "std::basic_string<char> is not constructible from JSON integer");
}

// A location is polled, never shown: codes that spell no UTF-8 keep their bytes.
TEST(BrellwinClientJob, LocationKeepsItsBytes) {
    // The expected literal is split after \xc3 because a hex escape takes in all hex digits that
    // follow, and the letter a is one of them. The code -1 becomes the byte 0xFF, and the first
    // 0xC3 is followed by no continuation byte, so neither may be replaced or dropped.
    EXPECT_EQ(ReadBrellwinRecord<BrellwinClientJob>(R"({"location":[47,-1,-61,97,-61,-87]})").location, "/\xff\xc3" "a\xc3\xa9");
    EXPECT_EQ(ReadBrellwinRecord<BrellwinClientJob>(R"({"location":"/j/\u00e9"})").location, "/j/\xc3\xa9");
}

// Three failures of different types are kept apart: text that does not parse gives a runtime_error
// with the answer appended, even when that is empty; an object without the key gives out_of_range;
// and a root that is no object or a version that is no string gives bad_optional_access. These
// types share no base below std::exception, so a caller catching runtime_error sees just the
// first.
TEST(BrellwinHealth, VersionOrTheReadersFailure) {
    EXPECT_EQ(detail::ReadHealthVersion(R"({"status":"ok","version":"0.9.1","n":3})"), "0.9.1");
    for (const char *answer : {"not json", ""}) {
        try {
            detail::ReadHealthVersion(answer);
            ADD_FAILURE() << answer;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), std::string("Failed to parse JSON response: ") + answer);
        }
    }
    try {
        detail::ReadHealthVersion(R"({"status":"ok"})");
        ADD_FAILURE();
    } catch (const std::out_of_range &e) {
        EXPECT_STREQ(e.what(), "JSON object key not found: version");
    }
    for (const char *answer : {"[1]", R"({"version":9})"})
        EXPECT_THROW(detail::ReadHealthVersion(answer), std::bad_optional_access) << answer;
}

struct VersionCase {
    const char *version;
    bool asynchronous;
};

class BrellwinVersionGate : public ::testing::TestWithParam<VersionCase> {};

// The version is passed to the assertion as well, since a bare true or false would not tell which
// case failed.
TEST_P(BrellwinVersionGate, NineOrLaterOfMajorZero) {
    EXPECT_EQ(detail::TakesAsyncJobs(GetParam().version), GetParam().asynchronous) << GetParam().version;
}

// The major number must be 0 and the minor at least 9, with a second dot after it: "0.9.0" passes
// while "0.9" and "0.10" do not. Minor numbers are compared as numbers, so 12 ranks above 9, and
// trailing letters are ignored, as in "0.9a.1". The largest int, 2147483647, is accepted, while
// one more gives false instead of an exception. An empty, negative or non-numeric minor number
// also gives false.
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

// The expected values fit a step of one hundredth of the budget, held between 100 and 1000, with
// the larger of step and remaining time taken as the pause. A budget of 5000 would give 50 and is
// raised to 100; 60000 gives 600, which outweighs the 30 remaining; 250000 would give 2500 and is
// cut to 1000. The upper bound holds for the step alone, so 20000 remaining is waited in full. A
// remaining time below zero falls back to the step, and the largest 64-bit budget must not
// overflow on the way.
INSTANTIATE_TEST_SUITE_P(Budgets, BrellwinRunningPause,
                         ::testing::Values(PauseCase{0, 5000, 100}, PauseCase{0, 20000, 200},
                                           PauseCase{0, 250000, 1000}, PauseCase{0, 100099, 1000},
                                           PauseCase{30, 60000, 600}, PauseCase{-3, 200000, 1000},
                                           PauseCase{20000, 50000, 20000}, PauseCase{-1000, 50000, 500},
                                           PauseCase{0, std::numeric_limits<std::int64_t>::max(), 1000}));

// The penalty is given separately from the condition and is not derived from it, so a test can
// pick a polynomial that is easy to recognise in the written request. The constraint is returned
// as non-const so that its weight can still be set before it goes into a list.
std::shared_ptr<Constraint> MakeConstraint(Poly left, ConditionalOperator op, double right, Poly penalty) {
    return std::make_shared<Constraint>(Conditional(std::move(left), op, right),
                                        std::make_shared<const Poly>(std::move(penalty)), "");
}

// Variables 0 to 2 are binary and 3 is an integer, which gives the tests a condition beyond binary
// variables. The allocator has to stay declared before the polynomials, because members are
// initialised in order and these are built from it. Each test gets a new client, so a format set
// in one does not carry over.
class BrellwinRequest : public testing::WarningCapture {
  protected:
    std::shared_ptr<VariableAllocator> vars =
        MakeAllocator({VariableType::Binary, VariableType::Binary, VariableType::Binary, VariableType::Integer});
    Poly q0 = Var(vars, 0);
    Poly q1 = Var(vars, 1);
    Poly n3 = Var(vars, 3);
    BrellwinClient client;
};

// The condition q0 + n3 = 1 involves the integer variable and does not appear in the request. Its
// penalty q0*q1 is added to the objective q1 in its place, multiplied by the weight 2.0, which
// gives the term [0,1,2.0] beside [1,1.0]. The constraints member stays as an empty list, while a
// request built with no constraints at all has no such member, as the next test shows.
TEST_F(BrellwinRequest, ConstraintsTheServiceCannotTakeAreFoldedIntoTheObjective) {
    client.objective_format.Set(ObjectiveFormat::Sparse);
    auto folded = MakeConstraint(q0 + n3, ConditionalOperator::EQ, 1.0, q0 * q1);
    folded->SetWeight(2.0);
    const ConstraintList constraints{folded};
    EXPECT_EQ(client.BuildRequest(q1, constraints, true).Write(),
              R"({"outputs":{},"constraints":[],"polynomial":[[0,1,2.0],[1,1.0]]})");
}

// A term over three variables does not fit the dense format chosen here, so the request lists it
// as indices followed by the coefficient 1.5. The warnings are compared as a whole list, which
// also catches the same warning being given twice.
TEST_F(BrellwinRequest, DenseCubicWarnsAndGoesSparseWhenConverted) {
    client.objective_format.Set(ObjectiveFormat::Dense);
    const Poly objective = TermPoly(vars, Symbols{0, 1, 2}, 1.5);
    EXPECT_EQ(client.BuildRequest(objective, {}, true).Write(), R"({"outputs":{},"polynomial":[[0,1,2,1.5]]})");
    EXPECT_EQ(warnings, std::vector<std::string>{"the objective function is sent in a sparse format because the dense "
                                                 "format holds quadratic terms only."});
}

// Over binary variables q0 + q1 < 2 means the same as q0 + q1 <= 1, and > 0 the same as >= 1. The
// request must still carry LT with 2.0 and GT with 0.0, without such rewriting. Only fragments are
// searched for, so the layout of the rest of the request may change.
TEST_F(BrellwinRequest, StrictConditionsKeepTheirOperator) {
    client.objective_format.Set(ObjectiveFormat::Sparse);
    const ConstraintList constraints{MakeConstraint(q0 + q1, ConditionalOperator::LT, 2.0, q0 * q1),
                                     MakeConstraint(q0 + q1, ConditionalOperator::GT, 0.0, q0 * q1)};
    const std::string text = client.BuildRequest(q0, constraints, true).Write();
    EXPECT_NE(text.find(R"("op":"LT","right":2.0)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("op":"GT","right":0.0)"), std::string::npos) << text;
}

// Fills just the members these decoding tests depend on and leaves energies and flags empty. The
// sorted flag has to be set by hand, since reading an answer leaves it at true.
BrellwinClientResult Answers(std::vector<std::vector<signed char>> spins, std::vector<double> stamps, bool sorted) {
    BrellwinClientResult result;
    result.spins = std::move(spins);
    for (const double s : stamps) result.execution_time.time_stamps.emplace_back(s);
    result.sorted = sorted;
    return result;
}

// Takes the result by value, so a test can pass a temporary and Decode still works on a named
// object. The decoded answers are discarded; what comes back is one time for each answer, as plain
// numbers that can be compared with a list.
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
    // Five stamps for three answers: the earliest two, 10 and 20, are dropped. The remaining 30,
    // 40, 50 are reversed for a sorted result and keep their order in the unsorted one below.
    EXPECT_EQ(DecodedTimes(Answers(three, {10, 20, 30, 40, 50}, true), 1), (std::vector<double>{50, 40, 30}));
    EXPECT_EQ(DecodedTimes(Answers(three, {10, 20, 30, 40, 50}, false), 1), (std::vector<double>{30, 40, 50}));
    // Fewer stamps than answers: the rest take 0, never a stamp past the list.
    EXPECT_EQ(DecodedTimes(Answers(three, {7}, true), 1), (std::vector<double>{7, 0, 0}));
    EXPECT_EQ(DecodedTimes(Answers(three, {}, false), 1), (std::vector<double>{0, 0, 0}));
}

// A row may cover fewer variables than the request has, but not more. Two values over three
// variables leave the third as NaN, which marks it as unanswered and keeps it apart from a real 0.
// The value -1 is passed on as it is.
TEST(BrellwinDecode, ShortAnswersLeaveNoValueAndLongOnesFail) {
    BrellwinClientResult result = Answers({{1, -1}}, {1}, true);
    std::vector<std::vector<double>> answers;
    std::vector<Milliseconds> times;
    SolveSteps<BrellwinClient>::Decode(result, 3, answers, times);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][0], 1.0);
    EXPECT_EQ(answers[0][1], -1.0);
    // NaN is unequal to everything, itself included, so an equality check could not confirm it.
    EXPECT_TRUE(std::isnan(answers[0][2]));
    BrellwinClientResult too_long = Answers({{1, 0, 0, 1}}, {}, true);
    answers.clear();
    EXPECT_THROW(
        {
            try {
                // The message is checked inside and the exception thrown on, because EXPECT_THROW
                // alone tests the type and would have swallowed the text.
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
