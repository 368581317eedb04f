// The Hitachi client's core: records and their copies, the King's graphs,
// the coefficient rounding per machine type, the request body, the reading
// of answers and the decoding of spins on the solve road.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../poly/poly_support.hpp"
#include "../../poly/warning_capture.hpp"
#include "libzel/client/hitachi/hitachi_client.hpp"
#include "libzel/client/hitachi/hitachi_format.hpp"
#include "libzel/client/hitachi/hitachi_solve_steps.hpp"
#include "libzel/json/json_reader.hpp"
#include "../../shared_constants.hpp"

namespace libzel {
namespace {

using testing::CapturedOutput;
using testing::MakeAllocator;
using testing::TermPoly;

TEST(HitachiClientRecord, CopiesAreIndependentAndGuardTheirOwnUrl) {
    HitachiClient a;
    a.token.Set("t");
    a.parameters.outputs.energies.Set(true);
    a.parameters.parameters.temperature_initial.Set(2.5);
    // The copy takes over the values of the nested records too, such as the temperature, but holds
    // its own fields: the changes to b below must not show in a, whose type stays at the default
    // 4.
    HitachiClient b(a);
    b.url.Set("http://other");
    b.parameters.outputs.energies.Set(false);
    b.parameters.type.Set(5);
    EXPECT_EQ(a.url.Get(), "https://annealing-cloud.com/api/v2");
    EXPECT_EQ(a.parameters.outputs.energies.Get(), true);
    EXPECT_EQ(a.parameters.type.Get(), 4);
    EXPECT_EQ(b.parameters.parameters.temperature_initial.Get(), 2.5);
    EXPECT_EQ(b.token.Get(), "t");
    // A refused value leaves the old one in place. The check must act on the copy's own field; one
    // still bound to a would guard the wrong record.
    EXPECT_THROW(b.url.Set(""), std::invalid_argument);
    EXPECT_EQ(b.url.Get(), "http://other");
    HitachiClient c(std::move(b));
    c.parameters.outputs.spins.Set(true);
    EXPECT_EQ(c.url.Get(), "http://other");
    // The moved-to client keeps what b had, energies set to false, and accepts new values. Only
    // fields that have been set are written, in a fixed order.
    EXPECT_EQ(Format("{}", c.parameters.outputs), R"({"energies":false,"spins":true})");
}

TEST(HitachiClientRecord, FormatSpecs) {
    HitachiClient c;
    c.token.Set("secret");
    // The token is masked, so a formatted client can be logged. The URL and the type appear
    // because they have defaults, while unset fields are left out.
    EXPECT_EQ(Format("{}", c), R"({"token":"***","url":"https://annealing-cloud.com/api/v2",)"
                               R"("parameters":{"outputs":{},"parameters":{},"type":4}})");
    EXPECT_EQ(Format("{:p}", c.parameters.parameters), "{}");
    // fmt::runtime puts the check of the format string off to run time, where the unknown spec
    // must throw; a literal could be refused at compile time already.
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), c.parameters), fmt::format_error);
}

// The King's grid by the definition: distinct cells at most one apart.
std::set<std::pair<std::uint32_t, std::uint32_t>> ReferenceEdges(std::uint32_t side) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (std::uint32_t a = 0; a < side * side; ++a) {
        // Starts after a, so that a pair is stored once, with the smaller cell first. The test
        // below brings the graph's edges into the same form.
        for (std::uint32_t b = a + 1; b < side * side; ++b) {
            // Column and row are made signed before subtracting; as unsigned values, a negative
            // difference would wrap to a huge number.
            const int dx = static_cast<int>(a % side) - static_cast<int>(b % side);
            const int dy = static_cast<int>(a / side) - static_cast<int>(b / side);
            if (std::abs(dx) <= 1 && std::abs(dy) <= 1) edges.emplace(a, b);
        }
    }
    return edges;
}

class KingsGraph : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(KingsGraph, MatchesTheDefinition) {
    const std::uint32_t side = GetParam();
    const auto storage = detail::MakeKingsGraph(side);
    const PhysicalGraphView g = storage.view();
    EXPECT_EQ(g.type, PhysicalGraphType::Kings);
    EXPECT_EQ(std::vector<std::uint32_t>(g.shape.begin(), g.shape.end()), (std::vector<std::uint32_t>{side, side}));
    ASSERT_EQ(g.nodes.size(), side * side);
    for (std::uint32_t n = 0; n < side * side; ++n) EXPECT_EQ(g.nodes[n], n);
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    // The insertion fails for a pair already seen in either direction, so the graph must list an
    // edge once only.
    for (const auto &[a, b] : g.edges) EXPECT_TRUE(seen.emplace(std::min(a, b), std::max(a, b)).second);
    EXPECT_EQ(seen, ReferenceEdges(side));
    // For side 3 this gives 2 * 2 * 5 = 20: 6 horizontal, 6 vertical and 8 diagonal edges.
    EXPECT_EQ(g.edges.size(), side == 0 ? 0 : 2u * (side - 1) * (2 * side - 1));
    for (std::uint32_t n = 0; n < side * side; ++n) {
        // A neighbour in the adjacency must belong to a known edge, so the two descriptions of the
        // graph cannot contradict each other.
        for (const auto m : g.adjacency[n]) EXPECT_TRUE(seen.count({std::min(n, m), std::max(n, m)}));
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, KingsGraph, ::testing::Values(1u, 2u, 3u, 7u));

TEST(KingsGraphStore, TypesThreeAndFourShareOneGraph) {
    HitachiClient c;
    const PhysicalGraphView four = c.GetGraph();
    c.parameters.type.Set(3);
    // Equal data pointers show that both types use the same stored graph, not two equal ones. The
    // view taken first is still used after the type changes, so that graph has to stay in memory.
    EXPECT_EQ(c.GetGraph().edges.data(), four.edges.data());
    c.parameters.type.Set(5);
    const PhysicalGraphView five = c.GetGraph();
    EXPECT_NE(five.edges.data(), four.edges.data());
    // The counts follow from the edge formula above: side 384 gives 2 * 383 * 767 = 587522, and
    // side 512 gives 2 * 511 * 1023 = 1045506.
    EXPECT_EQ(five.edges.size(), 587522u);
    EXPECT_EQ(four.edges.size(), 1045506u);
}

// The warning is independent of the outcome: 7.2 on type 5 is warned about and then refused as
// well.
struct CoefficientCase {
    std::int32_t type;
    double given;
    double sent;  // NaN: refused
    bool warned;
};

class HitachiCoefficient : public ::testing::TestWithParam<CoefficientCase> {};

TEST_P(HitachiCoefficient, RoundsAndChecksPerType) {
    const CoefficientCase &c = GetParam();
    CapturedOutput output;
    const HitachiMachine &machine = detail::HitachiMachineOf(c.type);
    if (std::isnan(c.sent)) {
        try {
            (void)detail::HitachiCoefficient(machine, c.given);
            FAIL() << c.given << " accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()), Format("coefficient is out of the acceptable range for type {} "
                                                    "(possibly due to chain constraints)",
                                                    c.type));
        }
    } else {
        EXPECT_EQ(detail::HitachiCoefficient(machine, c.given), c.sent);
    }
    // The whole list of warnings is compared, so a case that expects none fails when one appears.
    const std::vector<std::string> expected =
        c.warned ? std::vector<std::string>{Format(
                       "Coefficient must be an integer for type {}. The coefficient will be rounded up.", c.type)}
                 : std::vector<std::string>{};
    EXPECT_EQ(output.warnings, expected);
}

constexpr double kFloatMax = std::numeric_limits<float>::max();

// Type 5 takes -7 to 7 and rounds halves away from zero: 2.5 gives 3, -0.5 gives -1. A deviation
// as small as 1e-13 passes as an integer without a warning. Type 3 has the range of a signed
// 32-bit integer, so 2147483647 passes and 2147483648 does not. Type 4 takes fractions up to the
// largest float; 1e39, infinity and NaN are refused.
INSTANTIATE_TEST_SUITE_P(
    Types, HitachiCoefficient,
    ::testing::Values(CoefficientCase{5, 3.0000000000001, 3, false}, CoefficientCase{5, 2.5, 3, true},
                      CoefficientCase{5, -2.5, -3, true}, CoefficientCase{5, 7.2, kNaN, true},
                      CoefficientCase{5, -7, -7, false}, CoefficientCase{5, 7, 7, false},
                      CoefficientCase{5, -0.5, -1, true}, CoefficientCase{3, 2147483647, 2147483647, false},
                      CoefficientCase{3, 2147483648.0, kNaN, false}, CoefficientCase{3, -2147483648.0, -2147483648.0, false},
                      CoefficientCase{4, 0.25, 0.25, false}, CoefficientCase{4, kFloatMax, kFloatMax, false},
                      CoefficientCase{4, 1e39, kNaN, false}, CoefficientCase{4, kNaN, kNaN, false},
                      CoefficientCase{4, std::numeric_limits<double>::infinity(), kNaN, false}));

TEST(HitachiMachine, UnsupportedTypes) {
    // The types 3, 4 and 5 used in the other tests are accepted; these lie on both sides of them,
    // with a negative one added.
    for (const int type : {0, 1, 2, 6, -3}) {
        try {
            (void)detail::HitachiMachineOf(type);
            FAIL();
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()), Format("type {} is not supported.", type));
        }
    }
}

TEST(HitachiRequest, BodyAndChecks) {
    auto a = MakeAllocator(std::vector<VariableType>(3, VariableType::Ising));
    // Stands for 2 * s0 * s2 - s1 + 4. A row of the model is x and y of one cell, x and y of the
    // other, then the coefficient. A linear term names its own cell twice, giving [1,0,1,0,-1.0],
    // and the constant 4 is not sent. Cells 0 and 2 are not neighbours on the grid; building the
    // request does not check that.
    Poly p = TermPoly(a, Symbols::Pair(0, 2), 2.0) + TermPoly(a, Symbols{1}, -1.0) + Poly(a, 4.0);
    HitachiClient c;
    c.parameters.num_executions.Set(2);
    EXPECT_EQ(c.BuildRequest(p, false).Write(),
              R"({"outputs":{},"parameters":{},"type":4,"num_executions":2,"model":[[0,0,2,0,2.0],[1,0,1,0,-1.0]]})");
    // A polynomial with only a constant leaves no rows to send. The second argument decides
    // whether this is an error or an empty model.
    EXPECT_THROW((void)c.BuildRequest(Poly(a, 4.0), false), TrivialModelError);
    EXPECT_EQ(c.BuildRequest(Poly(a, 4.0), true).Write(),
              R"({"outputs":{},"parameters":{},"type":4,"num_executions":2,"model":[]})");
}

// The document is kept in a variable so that it outlives its root while the record is read. The
// result is a value of its own and may be used after the document is gone.
HitachiClientResult Read(const std::string &text) {
    const json::Document document = json::Document::Parse(text);
    return json::Cast<HitachiClientResult>(document.Root());
}

TEST(HitachiAnswer, ReadsTheRecords) {
    const HitachiClientResult r = Read(
        R"({"status":0,"job_id":"a","result":{"spins":[[[0,0,1],[1,0,-1]]],"averaged_spins":[[2,3,0.5]]}})");
    EXPECT_EQ(r.job_id, "a");
    ASSERT_EQ(r.result.spins.size(), 1u);
    EXPECT_EQ(r.result.spins[0], (std::vector<HitachiSpin>{{0, 0, 1}, {1, 0, -1}}));
    ASSERT_TRUE(r.result.averaged_spins);
    EXPECT_EQ(r.result.averaged_spins->at(0), (HitachiAveragedSpin{2, 3, 0.5f}));
    EXPECT_FALSE(r.message);
    // Fields may be missing: an empty object is read without an error and gets machine type 4.
    EXPECT_EQ(Read("{}").machine_type, 4);
}

TEST(HitachiAnswer, MalformedAnswersAreBadCasts) {
    // In turn: one entry too many, one too few, a spin beyond a signed 8-bit integer, a negative
    // coordinate, one of 2^32, a null list, a null message, an array as the root, and a status of
    // 2^31. A null is not the same as a missing field, which is allowed.
    for (const char *text : {R"({"result":{"spins":[[[0,0,1,1]]]}})", R"({"result":{"spins":[[[0,0]]]}})",
                             R"({"result":{"spins":[[[0,0,128]]]}})", R"({"result":{"spins":[[[-1,0,1]]]}})",
                             R"({"result":{"spins":[[[4294967296,0,1]]]}})", R"({"result":{"averaged_spins":null}})",
                             R"({"message":null})", R"([])", R"({"status":2147483648})"}) {
        EXPECT_THROW((void)Read(text), json::BadCast) << text;
    }
}

struct DecodeCase {
    std::int32_t type;
    std::vector<HitachiSpin> spins;
    std::uint32_t d;
    const char *message;  // null: decoded
};

class HitachiDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HitachiDecode, PlacesSpinsOrFails) {
    const DecodeCase &c = GetParam();
    HitachiClientResult result;
    result.machine_type = c.type;
    // Given in nanoseconds: 3000000 decodes to the 3 milliseconds expected below.
    result.result.execution_time = 3'000'000;
    result.result.spins = {c.spins};
    std::vector<std::vector<double>> answers;
    std::vector<Milliseconds> times;
    if (c.message != nullptr) {
        try {
            SolveSteps<HitachiClient>::Decode(result, c.d, answers, times);
            FAIL() << "decoded";
        } catch (const std::exception &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // A case that expects an error ends here, since there is no answer to compare.
        return;
    }
    SolveSteps<HitachiClient>::Decode(result, c.d, answers, times);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].size(), c.d);
    ASSERT_EQ(times, std::vector<Milliseconds>{Milliseconds(3.0)});
    for (const auto &[x, y, s] : c.spins) {
        // The index is x + width * y, and the width depends on the type: cell (1, 0) is index 1 on
        // both grids, while (0, 1) is 384 on type 5 and 512 on type 4.
        const std::uint32_t w = c.type == 5 ? 384 : 512;
        EXPECT_EQ(answers[0][x + w * y], s);
    }
}

// The last cell of type 5 has index 383 + 384 * 383 = 147455, which fits 147456 variables and is
// one too high for 147455. Coordinates are checked before the index: x = 384 is also beyond 10
// variables, yet the error names the grid limit. The length check counts repeated cells, so three
// spins on one cell fail for two variables. An unknown type fails even without spins.
INSTANTIATE_TEST_SUITE_P(
    Cases, HitachiDecode,
    ::testing::Values(
        DecodeCase{4, {{0, 0, 1}, {1, 0, -1}}, 2, nullptr},
        DecodeCase{5, {{383, 383, 1}}, 147456, nullptr},
        DecodeCase{5, {{383, 383, 1}}, 147455,
                   "converted index is out of range;expected range : 0<= index < 147455, actual 147455"},
        DecodeCase{5, {{384, 0, 1}}, 10,
                   "one of the spin exceeded client limit; expected spin is 0 <= x < 384, 0 <= y < 384, actual x: "
                   "384 y: 0"},
        DecodeCase{4, {{0, 0, 1}, {0, 0, 1}, {0, 0, -1}}, 2,
                   "the length of spin array in response too large; expected length is <= 2, actual 3"},
        DecodeCase{7, {}, 2, "type 7 is not supported."}));

TEST(HitachiDecode, LaterSpinOverwritesAndMissingNodesStayEmpty) {
    HitachiClientResult result;
    // Two executions give two answers, even though the second holds no spins; its values are then
    // NaN throughout. For a cell named twice the last spin counts, so -1 replaces 1.
    result.result.spins = {{{0, 0, 1}, {0, 0, -1}}, {}};
    std::vector<std::vector<double>> answers;
    std::vector<Milliseconds> times;
    SolveSteps<HitachiClient>::Decode(result, 3, answers, times);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0][0], -1);
    EXPECT_TRUE(std::isnan(answers[0][1]) && std::isnan(answers[1][0]));
}

}  // namespace
}  // namespace libzel
