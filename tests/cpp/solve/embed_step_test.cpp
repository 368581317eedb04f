// The embedding step of the solve road, over a native kind that embeds: it
// solves the embedded polynomial by brute force over the physical variables,
// and the answers come back through the chains to the user's variables.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../constraint/constraint_support.hpp"
#include "binary_ground_state.hpp"
#include "libzel/constraint/conditional.hpp"
#include "libzel/process/log.hpp"
#include "libzel/solve/solve_one.hpp"
#include "libzel/solve/solve_with_client.hpp"

namespace libzel {
namespace testing {

// A 3 x 3 King's grid.
struct GroundStateClient {
    GroundStateClient() : graph(MakeGrid()) {}
    // Node u sits at row u / 3 and column u % 3, and is joined to its neighbours along rows,
    // columns and diagonals.
    static detail::PhysicalGraphStorage MakeGrid() {
        std::vector<std::vector<GraphNode>> adjacency(9);
        std::vector<GraphEdge> edges;
        for (std::uint32_t u = 0; u < 9; ++u) {
            // Starting at u + 1 lists each edge once, while the adjacency lists below receive both
            // directions.
            for (std::uint32_t v = u + 1; v < 9; ++v) {
                // The casts come before the subtraction because an unsigned difference would wrap:
                // columns 0 and 2 must give -2.
                const int dr = static_cast<int>(v / 3) - static_cast<int>(u / 3);
                const int dc = static_cast<int>(v % 3) - static_cast<int>(u % 3);
                // Node 0 keeps 1, 3 and 4; node 2 is two columns away and is skipped.
                if (std::abs(dr) > 1 || std::abs(dc) > 1) continue;
                edges.emplace_back(u, v);
                adjacency[u].push_back(v);
                adjacency[v].push_back(u);
            }
        }
        return {PhysicalGraphType::Kings, {3, 3}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, std::move(edges),
                std::move(adjacency)};
    }
    detail::PhysicalGraphStorage graph;
    // Mutable because the solve steps receive the client as const, yet the dry run has to count
    // its calls.
    mutable std::size_t dry_runs = 0;
};

struct GroundState {
    std::vector<double> sample;
};

}  // namespace testing

// Specializations belong to the namespace of their template, so the testing namespace is closed
// around them. They must come before the first SolveWithClient call that uses this client.
template <>
struct ClientResultOf<testing::GroundStateClient> {
    using type = testing::GroundState;
};

// The steps the solve takes for this client: it reads the graph, hands the embedded polynomial to
// the dry run or to the send, and decodes what the send returned into physical answers.
template <>
struct SolveSteps<testing::GroundStateClient> {
    static constexpr bool calls_python = false;
    static constexpr bool embeds = true;

    static AcceptableDegrees GetAcceptableDegrees(const testing::GroundStateClient &) {
        AcceptableDegrees degrees{};
        degrees.objective[static_cast<std::size_t>(VariableType::Binary)] = Degree::Quadratic;
        return degrees;
    }
    static PhysicalGraphView GetGraph(const testing::GroundStateClient &client) { return client.graph.view(); }
    static void DryRunEmbedded(const testing::GroundStateClient &client, const Poly &) { ++client.dry_runs; }
    // The search doubles with each variable in the embedded polynomial's allocator, so the grid
    // has to stay small. Neither time is written.
    static std::shared_ptr<testing::GroundState> SendEmbedded(const testing::GroundStateClient &, const Poly &poly,
                                                              Milliseconds &, Milliseconds &) {
        return std::make_shared<testing::GroundState>(testing::GroundState{testing::BinaryGroundState(poly)});
    }
    static void Decode(testing::GroundState &result, std::uint32_t n, std::vector<std::vector<double>> &answers,
                       std::vector<Milliseconds> &times) {
        // Ids beyond the sample are filled with the no-value mark, so the answer has exactly n
        // entries.
        result.sample.resize(n, detail::kNoValue);
        answers.push_back(result.sample);
        times.emplace_back(0.0);
    }
};

namespace testing {
namespace {

class EmbedStep : public ::testing::Test {
  protected:
    void SetUp() override {
        // q0 + 2 q1 - q2 + 3 q0 q2 - 3 q1 q2: least -2, at (0, 1, 1) only.
        objective = b.q0 + 2.0 * b.q1 + (-1.0) * b.q2 + 3.0 * (b.q0 * b.q2) + (-3.0) * (b.q1 * b.q2);
        model = Model(std::make_shared<Poly>(objective), ConstraintList{});
    }
    Binaries b;
    Poly objective;
    Model model;
    GroundStateClient client;
};

TEST_F(EmbedStep, AnswersComeBackThroughTheChains) {
    const GraphEmbeddingParameters options{EmbeddingMethod::Clique, 1.0, 2.0};
    auto result = SolveWithClient(model, client, false, ConversionOptions{}, 2, false, true, options);
    ASSERT_EQ(result.num_solves(), 2u);
    EXPECT_DOUBLE_EQ(result.Best().objective, -2.0);
    EXPECT_EQ(result.Best().values.by_id(), (std::vector<double>{0, 1, 1}));
    ASSERT_TRUE(result.embedding());
    const GraphConversion &g = *result.embedding();
    EXPECT_EQ(g.dst_graph().nodes.size(), 9u);
    EXPECT_EQ(g.dst_graph().type, PhysicalGraphType::Kings);
    // Variable 0 takes nodes 0 and 1, variable 1 node 3 and variable 2 node 4. That makes four
    // physical variables, while the ids run to 4 because node 2 is unused.
    EXPECT_EQ(*g.chains(), (Chains{{0, 1}, {3}, {4}}));
    EXPECT_EQ(g.num_variables(), 4u);
    ASSERT_EQ(g.values_list().lists().size(), 2u);
    ASSERT_EQ(g.chain_break_fractions().lists().size(), 2u);
    // Nodes 0 and 1 agree in the ground state, so no chain is broken.
    EXPECT_EQ((*g.chain_break_fractions().lists()[0]), std::vector<double>{0.0});
    // The physical answer covers ids 0 .. 4, the largest chain node.
    EXPECT_EQ((*g.values_list().lists()[0])[0].by_id().size(), 5u);
}

TEST_F(EmbedStep, DryRunEmbedsAndSendsNothing) {
    auto result = SolveWithClient(model, client, true, ConversionOptions{}, 3, false, true,
                                  GraphEmbeddingParameters{EmbeddingMethod::Clique, 1.0, 1.0});
    // One dry run is made per requested solve, and the result still carries the embedding with one
    // list of values for each.
    EXPECT_EQ(client.dry_runs, 3u);
    ASSERT_TRUE(result.embedding());
    EXPECT_EQ(result.embedding()->chains()->size(), 3u);
    EXPECT_EQ(result.embedding()->values_list().lists().size(), 3u);
}

// The model and the client are those that embed in the tests above, so the options alone cause the
// failure. It must reach the caller as an exception, not as a result without answers.
TEST_F(EmbedStep, EmbeddingFailureEndsTheCall) {
    const GraphEmbeddingParameters options{EmbeddingMethod::Minor, 0.0, 1.0};
    EXPECT_THROW(SolveWithClient(model, client, false, ConversionOptions{}, 1, false, true, options),
                 std::invalid_argument);
}

}  // namespace
}  // namespace testing
}  // namespace libzel
