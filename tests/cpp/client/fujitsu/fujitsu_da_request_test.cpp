// Fujitsu requests and answers without a service: strict bounds as
// inequalities, monomials the request cannot hold, the lambda and one-hot
// rules, encoded path segments, the status handler's texts, and the decoding
// of answers onto intermediate variables.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../poly/poly_support.hpp"
#include "libzel/client/fujitsu/fujitsu_da_client.hpp"
#include "libzel/client/fujitsu/fujitsu_da_solve_steps.hpp"
#include "libzel/constraint/constraint.hpp"

namespace libzel {
namespace {

using testing::MakeAllocator;
using testing::Var;
using testing::operator*;

// Each call makes a new Constraint, so a form one of them has stored cannot leak into another
// test. The left side is taken by value and moved on, which lets callers pass a temporary such as
// q1 + q0.
std::shared_ptr<Constraint> MakeConstraint(Poly left, ConditionalOperator op, double right) {
    return std::make_shared<Constraint>(Conditional(std::move(left), op, right), nullptr, "");
}

class FujitsuRequest : public ::testing::Test {
  protected:
    // Returns the whole request body as JSON text. The thread test calls it from eight threads at
    // once, so it must not write to members of the fixture.
    std::string Build(const Poly &objective, const ConstraintList &constraints, bool converted = true) {
        return client.BuildRequest(objective, constraints, converted).ToJson().Write();
    }

    // Declared before q0, q1 and q2, which are built from it: members are initialised in
    // declaration order. Twelve variables cover the highest id used here, 7 in the thread test.
    std::shared_ptr<VariableAllocator> binaries = MakeAllocator(std::vector<VariableType>(12, VariableType::Binary));
    Poly q0 = Var(binaries, 0);
    Poly q1 = Var(binaries, 1);
    Poly q2 = Var(binaries, 2);
    FujitsuDA4Client client;
};

// The inequality is only the text of the terms array; the test adds the key in front and the
// lambda behind it.
struct StrictCase {
    ConditionalOperator op;
    double coefficient;
    double bound;
    const char *inequality;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StrictBounds : public FujitsuRequest, public ::testing::WithParamInterface<StrictCase> {};

// The service knows only "at most 0": a strict bound over integer values
// goes out as the nearest integer inside it.
TEST_P(StrictBounds, Inequality) {
    const StrictCase &c = GetParam();
    // The second variable keeps coefficient 1, so the case's coefficient alone decides whether the
    // left side is integer valued: 0.5 * q0 + q1 can be 0.5 or 1.5.
    const ConstraintList constraints{MakeConstraint(c.coefficient * q0 + q1, c.op, c.bound)};
    const std::string body = Build(q2, constraints);
    // The text searched for runs from the opening bracket of the inequalities to the closing one,
    // so a second inequality or another lambda would fail as well. A constraint without a weight
    // goes out with lambda 1.
    EXPECT_NE(body.find(std::string(R"("inequalities":[{"terms":)") + c.inequality + R"(,"lambda":1}])"),
              std::string::npos)
        << body;
}

// Over integers, q0 + q1 < 2 means at most 1, sent as q0 + q1 - 1; a bound of 1.5 also gives 1.
// Lower bounds are negated: q0 + q1 > 0 means at least 1, sent as -q0 - q1 + 1. With GE 0 the
// constant is 0 and is still written as a term.
INSTANTIATE_TEST_SUITE_P(
    FujitsuRequest, StrictBounds,
    ::testing::Values(
        StrictCase{ConditionalOperator::LT, 1.0, 2.0, R"([{"c":1.0,"p":[0]},{"c":1.0,"p":[1]},{"c":-1.0,"p":[]}])"},
        StrictCase{ConditionalOperator::LE, 1.0, 2.0, R"([{"c":1.0,"p":[0]},{"c":1.0,"p":[1]},{"c":-2.0,"p":[]}])"},
        StrictCase{ConditionalOperator::LT, 1.0, 1.5, R"([{"c":1.0,"p":[0]},{"c":1.0,"p":[1]},{"c":-1.0,"p":[]}])"},
        StrictCase{ConditionalOperator::GT, 1.0, 0.0, R"([{"c":-1.0,"p":[0]},{"c":-1.0,"p":[1]},{"c":1.0,"p":[]}])"},
        StrictCase{ConditionalOperator::GE, 1.0, 0.0, R"([{"c":-1.0,"p":[0]},{"c":-1.0,"p":[1]},{"c":0.0,"p":[]}])"},
        // Not integer valued: the bound stays.
        StrictCase{ConditionalOperator::LT, 0.5, 2.0, R"([{"c":0.5,"p":[0]},{"c":1.0,"p":[1]},{"c":-2.0,"p":[]}])"}));

// A product of three distinct variables has degree three. The error type is fixed only for an
// unconverted objective, where it is std::invalid_argument; for a converted one it is enough that
// the build throws.
TEST_F(FujitsuRequest, ThreeVariablesCannotBeHeld) {
    EXPECT_THROW(Build(q0 * q1 * q2, {}), std::exception);
    EXPECT_THROW(Build(q0 * q1 * q2, {}, false), std::invalid_argument);
}

// The weight is cut to a whole number and held between 1 and 1000000000: 2.9 gives 2, 0.5 is
// lifted to 1 and 5e9 is lowered to the top. Infinity and NaN need an answer before the cast,
// since converting them to an integer is undefined in C++; they give the top and 1.
TEST(FujitsuLambda, FromWeight) {
    const std::vector<std::pair<double, std::int64_t>> cases{
        {0.0, 1}, {0.5, 1}, {1.9, 1}, {2.9, 2}, {1e9 - 0.5, 999999999}, {1e9, 1000000000}, {5e9, 1000000000},
        {INFINITY, 1000000000}, {NAN, 1}};
    for (const auto &[weight, lambda] : cases) EXPECT_EQ(detail::InequalityLambda(weight), lambda) << weight;
}

TEST_F(FujitsuRequest, OneHotFormsAreKeptInTheConstraint) {
    // Written with the higher id first, to show that the form lists its ids in ascending order.
    const auto group = MakeConstraint(q1 + q0, ConditionalOperator::EQ, 1.0);
    const OneHotForm &form = group->GetOneHotForm();
    EXPECT_TRUE(form.valid);
    EXPECT_EQ(form.ids, (std::vector<std::uint32_t>{0, 1}));
    // Compares addresses, not contents: a second call must hand back the form already stored in
    // the constraint, so references to it stay usable.
    EXPECT_EQ(&group->GetOneHotForm(), &form);
    // With the first flag on, the group of two variables is reported by its size, 2, and the
    // constraint is marked as consumed. With both flags off, the same constraint is left alone.
    const auto detection = FujitsuDA4Client::DetectOneHotGroups({group}, true, false);
    EXPECT_EQ(detection.one_way, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(detection.consumed, (std::vector<std::uint64_t>{0}));
    EXPECT_TRUE(FujitsuDA4Client::DetectOneHotGroups({group}, false, false).consumed.empty());
}

// Builds of parallel jobs may share constraints: every thread sees the
// whole form, computed once.
TEST_F(FujitsuRequest, SharedConstraintsFromManyThreads) {
    ConstraintList constraints;
    // The pairs do not overlap: g = 0 takes ids 0 and 1, g = 3 takes 6 and 7. That makes four
    // groups of size 2, which the body lists as [2,2,2,2].
    for (std::uint32_t g = 0; g < 4; ++g)
        constraints.push_back(
            MakeConstraint(Var(binaries, 2 * g) + Var(binaries, 2 * g + 1), ConditionalOperator::EQ, 1.0));
    // Sized before the first thread starts. Each thread then writes only its own element and the
    // vector never reallocates, so the results need no lock.
    std::vector<std::string> bodies(8);
    std::vector<std::thread> threads;
    // Set before the threads start, because they use the same client without a lock.
    client.set_one_way_one_hot_groups.Set(true);
    // The index t is captured by value, since the loop changes it while the threads run. The rest
    // is captured by reference and stays alive until the joins below.
    for (std::size_t t = 0; t < bodies.size(); ++t)
        threads.emplace_back([&, t] { bodies[t] = Build(q0, constraints); });
    // The bodies may be read only after these joins. A thread destroyed while still joinable would
    // also end the process.
    for (auto &thread : threads) thread.join();
    for (const std::string &body : bodies) {
        EXPECT_EQ(body, bodies[0]);
        EXPECT_NE(body.find(R"("one_way_one_hot_groups":{"numbers":[2,2,2,2]})"), std::string::npos) << body;
    }
}

TEST(FujitsuPaths, EncodedSegments) {
    // Letters, digits and ~ _ - . stay as they are; other bytes become % and two upper-case hex
    // digits, so a two-byte UTF-8 character gives two escapes. A segment that is just "." or ".."
    // has its dots encoded too, or it would be read as a step in the path. In "../x" the encoded
    // slash is enough, because the text is then no longer a dot segment.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"j1", "j1"}, {"a/b", "a%2Fb"}, {"../x", "..%2Fx"}, {"?", "%3F"}, {"#", "%23"},
        {"..", "%2E%2E"}, {".", "%2E"}, {"a b", "a%20b"}, {"~_-.", "~_-."}, {"\xc3\xa9", "%C3%A9"}};
    for (const auto &[text, segment] : cases) EXPECT_EQ(detail::EncodePathSegment(text), segment) << text;
    // The third value holds a slash, to show that it is encoded as one segment of the path. The
    // version "v4" appears only in GetPath below; the result and health check paths start with /v1
    // regardless.
    FujitsuDAConnection connection{"http://h/da", "t", std::string("r/1"), std::nullopt, "v4"};
    EXPECT_EQ(connection.GetResultPath("a/b"), "/v1/r%2F1/async/jobs/result/a%2Fb");
    EXPECT_EQ(connection.GetHealthCheckPath(), "/v1/r%2F1/healthcheck");
    // An empty type id drops its segment altogether, so no double slash appears in the path.
    connection.type_id = "";
    EXPECT_EQ(connection.GetPath("/async/jobs"), "/v4/async/jobs");
    EXPECT_EQ(connection.GetHealthCheckPath(), "/v1/healthcheck");
}

TEST(FujitsuUrl, DefaultsByToken) {
    FujitsuDA4Client client;
    EXPECT_EQ(client.GetUrl(), kFujitsuDAServiceUrl);
    // A token of exactly this shape, the prefix and 32 more characters, selects the proxy URL. The
    // cases below break the shape in turn: one character too many, the first one cut off, and no
    // prefix at all. They fall back to the service URL, as does a client without a token.
    const std::string routed = std::string(kFujitsuDAProxyTokenPrefix) + std::string(32, 'x');
    for (const auto &[token, url] : std::vector<std::pair<std::string, std::string_view>>{
             {routed, kFujitsuDAProxyUrl},
             {routed + "x", kFujitsuDAServiceUrl},
             {routed.substr(1), kFujitsuDAServiceUrl},
             {std::string(35, 'x'), kFujitsuDAServiceUrl}}) {
        client.token.Set(token);
        EXPECT_EQ(client.GetUrl(), url) << token;
    }
    // A URL set by hand wins over the default picked from the token.
    client.url.Set("http://mine");
    EXPECT_EQ(client.GetUrl(), "http://mine");
}

// Turns the handler's three outcomes into text: false becomes "retry", true becomes "value", and
// an exception becomes its message. The catch for the request limit must stand before the general
// one, or the time in its message would be lost.
std::string HandlerFailure(int status, const std::string &reason, const std::string &body,
                           bool ignore_request_limit = false) {
    auto handler = detail::MakeFujitsuStatusHandler("POST", "/v4/async/qubo/solve", ignore_request_limit);
    try {
        if (!handler(status, reason, body)) return "retry";
    } catch (const FujitsuDA4Client::ExceedNumRequestsError &error) {
        return std::string("limit at ") + error.message.time + ": " + error.what();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "value";
}

TEST(FujitsuStatusHandler, Texts) {
    const std::string limit = R"({"message":[{"message":"Exceed limit of number of requests","time":"t"}]})";
    EXPECT_EQ(HandlerFailure(429, "Too Many Requests", limit),
              "limit at t: POST /v4/async/qubo/solve failed: 429: Too Many Requests, Exceed limit of number of "
              "requests");
    // The same answer asks for a retry once the caller chooses to ignore the limit.
    EXPECT_EQ(HandlerFailure(429, "Too Many Requests", limit, true), "retry");
    EXPECT_EQ(HandlerFailure(429, "Too Many Requests", "{}"), "retry");
    // A 429 counts as the request limit only by its wording: "Exceed limit" is too short, while
    // "Exceed limit of number of request" is enough even without the final s. Otherwise the
    // handler asks for a retry.
    EXPECT_EQ(HandlerFailure(429, "Too Many Requests", R"({"message":[{"message":"Exceed limit"}]})"), "retry");
    // This message carries no time, so only the first nine characters, "limit at ", are compared.
    EXPECT_EQ(HandlerFailure(429, "Too Many Requests",
                             R"({"message":[{"message":"Exceed limit of number of request"}]})")
                  .substr(0, 9),
              "limit at ");
    // A 429 body has to be parsed to tell the limit from a plain retry, so one that is not JSON
    // surfaces as the parser's own error.
    EXPECT_EQ(HandlerFailure(429, "Too Many Requests", "busy"),
              "Read JSON error: unexpected character, expected a valid root value at line 1, column 1, pos 0");
    EXPECT_EQ(HandlerFailure(400, "Bad Request", R"({"message":[{"message":"invalid parameter"}]})"),
              "POST /v4/async/qubo/solve failed: 400: Bad Request, invalid parameter");
    // The message here is a string where a list is expected. The handler then falls back to the
    // status, the reason and the raw body, without method and path; the 500 below with a body that
    // is not JSON ends the same way.
    EXPECT_EQ(HandlerFailure(400, "Bad Request", R"({"message":"flat"})"),
              R"(400: Bad Request, {"message":"flat"})");
    // A readable body without a message still gets the full text, ending in an empty part after
    // the comma.
    EXPECT_EQ(HandlerFailure(404, "Not Found", "{}"), "POST /v4/async/qubo/solve failed: 404: Not Found, ");
    EXPECT_EQ(HandlerFailure(500, "Internal Server Error", "oops"), "500: Internal Server Error, oops");
    EXPECT_EQ(HandlerFailure(401, "Unauthorized", R"({"error":{"code":401,"message":"invalid api key"}})"),
              "POST /v4/async/qubo/solve failed: 401: Unauthorized, invalid api key");
}

TEST(FujitsuDecode, VariableIndices) {
    EXPECT_EQ(detail::ParseVariableIndex("7"), 7u);
    EXPECT_EQ(detail::ParseVariableIndex("007"), 7u);
    // Reading stops at the first character that is not a digit, so a tail is ignored as long as a
    // digit comes first.
    EXPECT_EQ(detail::ParseVariableIndex("12abc"), 12u);
    EXPECT_EQ(detail::ParseVariableIndex("18446744073709551615"), 18446744073709551615ull);
    // None of these starts with a digit: signs and leading blanks are refused too. ADD_FAILURE
    // does not leave the test, so the remaining inputs are still tried.
    for (const char *bad : {"", "-1", "+1", " 1", "x"}) {
        try {
            detail::ParseVariableIndex(bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error &error) {
            EXPECT_EQ(std::string(error.what()), std::string("invalid variable index: ") + bad);
        }
    }
    // One more than the largest 64-bit value accepted above, so the number must be refused and not
    // wrap to 0.
    EXPECT_THROW(detail::ParseVariableIndex("18446744073709551616"), std::runtime_error);
}

TEST(FujitsuDecode, AnswersAndTimes) {
    FujitsuDA4ClientResult result;
    // Already in milliseconds, while the times in the progress points are in seconds: 7.0 stays 7
    // and 2.5 becomes 2500.
    result.qubo_solution.timing.solve_time = 7.0;
    auto solution = [](double energy, std::unordered_map<std::string, bool> configuration) {
        FujitsuDA4ClientQuboSolution s;
        s.energy = energy;
        s.configuration = std::move(configuration);
        return s;
    };
    // The keys are variable ids as text. With three variables, key "9" lies outside the answer and
    // is passed over without an error.
    result.qubo_solution.solutions = {solution(-1, {{"0", true}, {"2", false}, {"9", true}}),
                                      solution(-2, {{"1", true}}), solution(-3, {})};
    // The fields of a point are energy, penalty and time. The second answer has energy -2 and
    // penalty 0, so it matches the first point; the third has energy -3, which no point has.
    result.qubo_solution.progress = {{-2.0, 0.0, 2.5}, {-1.0, 1.0, 9.0}};
    std::vector<std::vector<double>> answers;
    std::vector<Milliseconds> times;
    detail::DecodeFujitsuResult(result, 3, answers, times);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0][0], 1.0);
    // An id the configuration does not mention is left as NaN, which keeps "not given" apart from
    // false, decoded as 0.
    EXPECT_TRUE(std::isnan(answers[0][1]));
    EXPECT_EQ(answers[0][2], 0.0);
    EXPECT_EQ(answers[1][1], 1.0);
    // The first answer matches no point (penalty 0 against 1): solve_time;
    // the second matches 2.5 s, which the third carries on.
    EXPECT_EQ(times[0].count(), 7.0);
    EXPECT_EQ(times[1].count(), 2500.0);
    EXPECT_EQ(times[2].count(), 2500.0);
}

}  // namespace
}  // namespace libzel
