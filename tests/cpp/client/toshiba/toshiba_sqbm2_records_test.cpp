#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "libzel/client/toshiba/toshiba_sqbm2_client.hpp"
#include "libzel/client/toshiba/toshiba_sqbm2_format.hpp"
#include "libzel/client/toshiba/toshiba_sqbm2_solve_steps.hpp"
#include "libzel/json/json_reader.hpp"
#include "../../forked_child.hpp"
#include "../../shared_constants.hpp"

namespace libzel {
namespace {

using Params = ToshibaSQBM2ClientParameters;
using Value = std::variant<int, double, std::string>;

struct RangeCase {
    const char *name;
    Value value;
    const char *refusal;  // null when accepted
};

// Writes `value` into the parameter `name` of `p` through its holder.
void SetParameter(Params &p, const std::string &name, const Value &value) {
    bool found = false;
    ForEachSetting<ToshibaSQBM2ClientParameterValues>([&](const auto &row) {
        if (row.name != name) return;
        found = true;
        using T = typename std::decay_t<decltype(row)>::Type::value_type;
        if constexpr (std::is_same_v<T, std::string>) {
            p.SetSetting(row, std::get<std::string>(value));
        } else if constexpr (std::is_same_v<T, int>) {
            p.SetSetting(row, std::get<int>(value));
        } else if constexpr (std::is_same_v<T, Seconds>) {
            p.SetSetting(row, Seconds(std::get<double>(value)));
        } else {
            p.SetSetting(row, static_cast<float>(std::get<double>(value)));
        }
    });
    ASSERT_TRUE(found) << name;
}

class SqbmParameterRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SqbmParameterRange, AcceptsOrRefusesWithTheRowMessage) {
    const RangeCase &c = GetParam();
    Params p;
    if (c.refusal == nullptr) {
        SetParameter(p, c.name, c.value);
        const double *number = std::get_if<double>(&c.value);
        if (number != nullptr && !std::isfinite(*number)) {
            // Stored, though JSON has no such number to print.
            EXPECT_THROW(Format("{}", p), std::runtime_error);
        } else {
            EXPECT_NE(Format("{}", p), "{}");
        }
        return;
    }
    try {
        SetParameter(p, c.name, c.value);
        FAIL() << "accepted " << c.name;
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), c.refusal);
    }
    EXPECT_EQ(Format("{}", p), "{}");  // nothing stored
}

constexpr const char *kAlgoMessage =
    "algo must be in {15, 151, 154, 155, 20, 201, 204, 205, 25, 251, 254, 255, 30, 301, 304, 305}";

INSTANTIATE_TEST_SUITE_P(
    Rows, SqbmParameterRange,
    ::testing::Values(
        RangeCase{"steps", 0, nullptr}, RangeCase{"steps", 100000000, nullptr},
        RangeCase{"steps", -1, "steps must be in [0, 100000000]"},
        RangeCase{"steps", 100000001, "steps must be in [0, 100000000]"},
        RangeCase{"loops", -1, "loops must be in [0, 100000000]"}, RangeCase{"loops", 7, nullptr},
        RangeCase{"timeout", 1e20, nullptr}, RangeCase{"timeout", 0.0, "timeout must be > 0"},
        RangeCase{"timeout", kNaN, nullptr}, RangeCase{"timeout", kInf, nullptr},
        RangeCase{"timeout", -kInf, "timeout must be > 0"},
        RangeCase{"maxwait", 100000000.0, nullptr}, RangeCase{"maxwait", 0.0, "maxwait must be in (0, 100000000]"},
        RangeCase{"maxwait", 100000000.5, "maxwait must be in (0, 100000000]"},
        RangeCase{"maxwait", kNaN, nullptr}, RangeCase{"maxwait", kInf, "maxwait must be in (0, 100000000]"},
        RangeCase{"target", -1e30, nullptr},
        RangeCase{"maxout", 1, nullptr}, RangeCase{"maxout", 0, "maxout must be >= 1"},
        RangeCase{"maxout", -5, "maxout must be >= 1"}, RangeCase{"dt", 0.0, nullptr}, RangeCase{"dt", 1.5, nullptr},
        RangeCase{"dt", -0.1, "dt must be in [0, 1.5]"}, RangeCase{"dt", 1.6, "dt must be in [0, 1.5]"},
        RangeCase{"dt", 2.0, "dt must be in [0, 1.5]"}, RangeCase{"dt", kNaN, nullptr},
        RangeCase{"dt", kInf, "dt must be in [0, 1.5]"},
        RangeCase{"C", 0.0, nullptr}, RangeCase{"C", -1.0, "C must be >= 0"}, RangeCase{"C", kNaN, nullptr},
        RangeCase{"C", kInf, nullptr}, RangeCase{"C", -kInf, "C must be >= 0"}, RangeCase{"algo", 15, nullptr},
        RangeCase{"algo", 151, nullptr},
        RangeCase{"algo", 305, nullptr}, RangeCase{"algo", 0, kAlgoMessage}, RangeCase{"algo", 16, kAlgoMessage},
        RangeCase{"algo", 150, kAlgoMessage}, RangeCase{"algo", 306, kAlgoMessage},
        RangeCase{"algos", std::string("any, text"), nullptr}, RangeCase{"blocks", 40, nullptr},
        RangeCase{"blocks", 41, "blocks must be an integer between 0 and 40"}, RangeCase{"multishot", 10, nullptr},
        RangeCase{"multishot", 11, "multishot must be an integer between 0 and 10"},
        RangeCase{"PD3Orate", -3, nullptr}, RangeCase{"phi", 0.0, nullptr}, RangeCase{"phi", 1.0, nullptr},
        RangeCase{"phi", 1.01, "phi must be in [0.0, 1.0]"}, RangeCase{"phi", kNaN, "phi must be in [0.0, 1.0]"},
        RangeCase{"detail_level", 1, nullptr}, RangeCase{"detail_level", 2, "detail_level must be 0 or 1"},
        RangeCase{"detail_log", -1, "detail_log must be 0 or 1"}, RangeCase{"HMCweight", 1, nullptr},
        RangeCase{"HMCweight", 2, "HMCweight must be 1"}, RangeCase{"HMCsteps", 10, nullptr},
        RangeCase{"HMCsteps", 100, nullptr}, RangeCase{"HMCsteps", 9, "HMCsteps must be in [10, 100]"},
        RangeCase{"HMCsteps", 101, "HMCsteps must be in [10, 100]"}));

TEST(SqbmParameters, RefusalKeepsThePreviousValueAndUnsetAlwaysSucceeds) {
    Params p;
    p.steps.Set(5);
    EXPECT_THROW(p.steps.Set(-1), std::invalid_argument);
    EXPECT_EQ(p.steps.Get(), 5);
    p.steps.Set(std::nullopt);
    EXPECT_FALSE(p.steps.Get());
}

TEST(SqbmParameters, CopiesValidateIntoThemselves) {
    Params a;
    a.dt.Set(0.5f);
    Params b(a);
    b.dt.Set(1.0f);
    EXPECT_EQ(*a.dt.Get(), 0.5f);
    EXPECT_EQ(*b.dt.Get(), 1.0f);
    EXPECT_THROW(b.dt.Set(2.0f), std::invalid_argument);
}

TEST(SqbmQuery, EveryParameterInTableOrder) {
    ToshibaSQBM2Client client;
    EXPECT_EQ(client.BuildQuery(), "");
    auto &p = client.parameters;
    p.steps.Set(100);
    p.loops.Set(3);
    p.timeout.Set(Seconds(10));
    p.maxwait.Set(Seconds(0.25));
    p.target.Set(1234567.0f);
    p.maxout.Set(2);
    p.dt.Set(0.1f);
    p.C.Set(0.00001f);
    p.algo.Set(15);
    p.algos.Set(std::string("1,2 3"));
    p.blocks.Set(4);
    p.multishot.Set(5);
    p.PD3Orate.Set(-3);
    p.phi.Set(0.5f);
    p.detail_level.Set(1);
    p.detail_log.Set(0);
    p.HMCweight.Set(1);
    p.HMCsteps.Set(10);
    EXPECT_EQ(client.BuildQuery(),
              "?steps=100&loops=3&timeout=10&maxwait=0.25&target=1.23457e+06&maxout=2&dt=0.1&C=1e-05&algo=15"
              "&algos=1%2c2%203&blocks=4&multishot=5&PD3Orate=-3&phi=0.5&detail_level=1&detail_log=0&HMCweight=1"
              "&HMCsteps=10");
}

TEST(SqbmQuery, DurationsInShortestFormAndEmptyText) {
    ToshibaSQBM2Client client;
    client.parameters.timeout.Set(Seconds(1e20));
    client.parameters.algos.Set(std::string());
    EXPECT_EQ(client.BuildQuery(), "?timeout=1e+20&algos=");
}

TEST(SqbmQuery, PercentEncoding) {
    EXPECT_EQ(detail::PercentEncode("a-b"), "a%2db");
    EXPECT_EQ(detail::PercentEncode("Az09"), "Az09");
    EXPECT_EQ(detail::PercentEncode("\xff\x80 "), "%ff%80%20");
}

struct VersionCase {
    const char *version;
    bool above;
};
class SqbmVersion : public ::testing::TestWithParam<VersionCase> {};
TEST_P(SqbmVersion, ComparesWithTwoZeroZero) {
    EXPECT_EQ(detail::SqbmServiceAbove200(GetParam().version), GetParam().above);
}
INSTANTIATE_TEST_SUITE_P(Versions, SqbmVersion,
                         ::testing::Values(VersionCase{"2.0.0", false}, VersionCase{"2.0.0-rc1", false},
                                           VersionCase{"1.9.9", false}, VersionCase{"2.0.1", true},
                                           VersionCase{"2.1.0", true}, VersionCase{"3.0.0", true},
                                           VersionCase{"10.0.0+build", true}));

TEST(SqbmVersionText, MalformedIsRefused) {
    EXPECT_THROW(detail::SqbmServiceAbove200("2.0"), std::invalid_argument);
}

TEST(SqbmClient, AddressFromUrlOrProxyToken) {
    ToshibaSQBM2Client client;
    EXPECT_EQ(client.EffectiveUrl(), "");
    client.token.Set("sqbmpx_" + std::string(32, 'a'));
    EXPECT_EQ(client.EffectiveUrl(), "https://sqbm.brellwin.com/api/sqbmplus");
    client.token.Set("sqbmpx_" + std::string(31, 'a'));
    EXPECT_EQ(client.EffectiveUrl(), "");
    client.url.Set("http://127.0.0.1:1");
    EXPECT_EQ(client.EffectiveUrl(), "http://127.0.0.1:1");
    EXPECT_THROW(client.url.Set(""), std::invalid_argument);
    EXPECT_EQ(client.url.Get(), "http://127.0.0.1:1");
}

TEST(SqbmClient, DegreesOfQuboAndPuboAskNothing) {
    ToshibaSQBM2Client client;  // no address: a request would fail
    using enum Degree;
    EXPECT_EQ(client.GetAcceptableDegrees().objective, (AcceptableDegrees::PerVariableType{Quadratic, Zero, Zero, Zero}));
    client.solver.Set(ToshibaSQBM2ClientSolver::Pubo);
    EXPECT_EQ(client.GetAcceptableDegrees().objective, (AcceptableDegrees::PerVariableType{Quartic, Zero, Zero, Quartic}));
    client.solver.Set(ToshibaSQBM2ClientSolver::Qplib);
    EXPECT_THROW(client.GetAcceptableDegrees(), std::invalid_argument);
}

TEST(SqbmPrinting, FreshClientAndMaskedToken) {
    ToshibaSQBM2Client client;
    EXPECT_EQ(Format("{}", client),
              R"({"token":"","url":"","compression":true,"objective_format":"Auto","solver":"Qubo","parameters":{}})");
    client.token.Set("secret");
    client.proxy.Set(std::string("http://user:pw@127.0.0.1:8080"));
    client.parameters.target.Set(0.1f);
    client.parameters.timeout.Set(Seconds(90));
    EXPECT_EQ(Format("{}", client),
              R"({"token":"***","url":"","proxy":"http://user:***@127.0.0.1:8080","compression":true,)"
              R"("objective_format":"Auto","solver":"Qubo","parameters":{"timeout":90.0,"target":0.10000000149011612}})");
    EXPECT_EQ(Format("{:p}", client.parameters),
              "{\n    \"timeout\": 90.0,\n    \"target\": 0.10000000149011612\n}");
    EXPECT_EQ(Format("{}", ToshibaSQBM2ClientSolver::Pubo), "Pubo");
    EXPECT_EQ(Format("{:r}", ToshibaSQBM2ClientSolver::Pubo), "ToshibaSQBM2ClientSolver.Pubo");
}

ToshibaSQBM2ClientResult ReadResult(const std::string &text) {
    const json::Document doc = json::Document::Parse(text);
    return json::Cast<ToshibaSQBM2ClientResult>(doc.Root());
}

TEST(SqbmResult, ReadsEveryMemberAndPrintsThem) {
    const auto r = ReadResult(
        R"({"value":-3,"result":[1,0],"param":{"steps":0,"dt":2,"timeout":5,"algos":"x","unknown":1},"count":4,)"
        R"("id":"run","time":1.5,"wait":0.25,"message":"ok","runs":2,"extra":[],)"
        R"("others":[{"value":-2,"result":[0,1],"count":1,"id":"ignored"}]})");
    EXPECT_EQ(r.value, -3);
    EXPECT_EQ(r.result, (std::vector<double>{1, 0}));
    EXPECT_EQ(r.param.steps.Get(), 0);
    EXPECT_EQ(r.param.dt.Get(), 2.0f);  // an echo outside the range is kept as reported
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(r.id, "run");
    EXPECT_EQ(r.time.count(), 1.5);
    EXPECT_EQ(r.runs, 2);
    ASSERT_EQ(r.others.size(), 1u);
    EXPECT_EQ(r.others[0].result, (std::vector<double>{0, 1}));
    EXPECT_EQ(Format("{}", r),
              R"({"id":"run","time":1.5,"wait":0.25,"message":"ok","value":-3.0,"result":[1.0,0.0],)"
              R"("param":{"steps":0,"timeout":5.0,"dt":2.0,"algos":"x"},"count":4,"runs":2,)"
              R"("others":[{"value":-2.0,"result":[0.0,1.0],"param":{},"count":1}]})");
}

TEST(SqbmResult, AnEchoedParameterOutsideItsRangeIsKept) {
    // The setters would refuse both; the service reports what it ran with.
    const auto r = ReadResult(R"({"value":1,"param":{"steps":0,"dt":2},"others":[{"param":{"HMCweight":3}}]})");
    EXPECT_EQ(r.param.dt.Get(), 2.0f);
    EXPECT_EQ(r.others.at(0).param.HMCweight.Get(), 3);
}

struct DecodeFailure {
    const char *answer;
    const char *message;
};
class SqbmResultDecoding : public ::testing::TestWithParam<DecodeFailure> {};
TEST_P(SqbmResultDecoding, FailsWithTheJsonLayersText) {
    try {
        ReadResult(GetParam().answer);
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}
INSTANTIATE_TEST_SUITE_P(
    Answers, SqbmResultDecoding,
    ::testing::Values(
        DecodeFailure{"[1]", "libzel::ToshibaSQBM2ClientResult is not constructible from JSON"},
        DecodeFailure{R"({"others":[1]})", "libzel::ToshibaSQBM2ClientSolution is not constructible from JSON"},
        DecodeFailure{R"({"others":null})", "std::vector<libzel::ToshibaSQBM2ClientSolution> is not constructible from JSON null"},
        DecodeFailure{R"({"param":[]})", "libzel::ToshibaSQBM2ClientParameters is not constructible from JSON"},
        DecodeFailure{R"({"param":{"steps":"1"}})", "int is not constructible from JSON string"},
        DecodeFailure{R"({"param":{"dt":"1"}})", "std::optional<float> is not constructible from JSON string"},
        DecodeFailure{R"({"param":{"algos":1}})", "std::optional<std::basic_string<char>> is not constructible from JSON integer"},
        DecodeFailure{R"({"count":1e30})", "overflow detected: long long is not constructible from JSON number 1e+30"},
        DecodeFailure{R"({"result":[1,"a"]})", "double is not constructible from JSON string"}));

}  // namespace
}  // namespace libzel

namespace libzel {
namespace {

TEST(SqbmDecode, OwnValuesThenOthersCutAtTheModelSize) {
    ToshibaSQBM2ClientResult r = ReadResult(
        R"({"result":[1,0,1,1,0],"time":0.5,"others":[{"result":[0,1]},{"result":[]}]})");
    std::vector<std::vector<double>> answers;
    std::vector<Milliseconds> times;
    SolveSteps<ToshibaSQBM2Client>::Decode(r, 3, answers, times);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], (std::vector<double>{1, 0, 1}));
    EXPECT_EQ(answers[1][0], 0);
    EXPECT_EQ(answers[1][1], 1);
    EXPECT_TRUE(std::isnan(answers[1][2]));
    EXPECT_TRUE(std::isnan(answers[2][0]));
    EXPECT_EQ(times, std::vector<Milliseconds>(3, Milliseconds(500)));
}

TEST(SqbmDecode, EmptyRecordGivesNoAnswer) {
    ToshibaSQBM2ClientResult r = ReadResult("{}");
    std::vector<std::vector<double>> answers;
    std::vector<Milliseconds> times;
    SolveSteps<ToshibaSQBM2Client>::Decode(r, 3, answers, times);
    EXPECT_TRUE(answers.empty() && times.empty());
}

// A fork while another thread reads or copies the client's version cache:
// the child, which has no such thread, reads and copies it too.
TEST(ToshibaSQBM2VersionCache, ForkedChildUsesTheCacheAnotherThreadReads) {
    const ToshibaSQBM2Client client;
    EXPECT_TRUE(testing::ForkWhileBusy(
        [&] {
            (void)client.CachedVersion();
            const ToshibaSQBM2Client copy(client);
        },
        [&] {
            const ToshibaSQBM2Client copy(client);
            return client.CachedVersion() || copy.CachedVersion() ? 1 : 0;
        },
        200));
}

}  // namespace
}  // namespace libzel
