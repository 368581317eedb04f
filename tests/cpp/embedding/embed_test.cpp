// Embedding against brute force: chains that cover every term, energies that
// agree on chain-consistent assignments, and the texts of the failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "libzel/embedding/embed.hpp"
#include "libzel/graph/format_graph.hpp"
#include "libzel/graph/graph_store.hpp"
#include "libzel/embedding/to_edges.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/job_stop.hpp"
#include "libzel/process/keyboard_interrupt.hpp"
#include "libzel/process/thread_pool.hpp"
#include "../poly/poly_support.hpp"
#include "../poly/pool_scope.hpp"

namespace libzel {
namespace {

using namespace std::chrono_literals;
using testing::MakeAllocator;
using testing::TermPoly;

// Builds a rows x cols grid where a node touches its neighbours sideways, up, down and diagonally.
// Ids run row by row, so node (r, c) is r * cols + c; in a 3 x 4 grid, (1, 2) is 6.
detail::PhysicalGraphStorage KingsGrid(std::uint32_t rows, std::uint32_t cols) {
    std::vector<GraphNode> nodes;
    std::vector<GraphEdge> edges;
    std::vector<std::vector<GraphNode>> adjacency(rows * cols);
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < cols; ++c) {
            const std::uint32_t u = r * cols + c;
            nodes.push_back(u);
            // Looks only right and to the three neighbours below, so an undirected edge is met
            // once, from its smaller end. A 2 x 2 grid gives 0-1, 0-2, 0-3, 1-2, 1-3 and 2-3: six
            // edges, no duplicates.
            for (auto [dr, dc] : {std::pair{0, 1}, {1, -1}, {1, 0}, {1, 1}}) {
                const int rr = static_cast<int>(r) + dr, cc = static_cast<int>(c) + dc;
                // Signed arithmetic is needed for this check: with c = 0 the down-left step gives
                // cc = -1, which would wrap around as an unsigned value.
                if (rr < 0 || cc < 0 || rr >= static_cast<int>(rows) || cc >= static_cast<int>(cols)) continue;
                const std::uint32_t v = rr * cols + cc;
                edges.emplace_back(std::min(u, v), std::max(u, v));
                adjacency[u].push_back(v);
                adjacency[v].push_back(u);
            }
        }
    }
    for (auto &list : adjacency) std::sort(list.begin(), list.end());
    return {PhysicalGraphType::Kings, {rows, cols}, std::move(nodes), std::move(edges), std::move(adjacency)};
}

// Builds a polynomial in which no term can vanish: 0.5 - i is never zero, and 1 + i - 2j is
// negative whenever i < j. ToEdges therefore sees n linear terms and n(n-1)/2 pairs. For n = 2 it
// is 0.25 + 0.5 x0 - 0.5 x1 - x0 x1.
Poly Clique(std::uint32_t n, VariableType type) {
    auto a = MakeAllocator(std::vector<VariableType>(n, type));
    Poly p(a, 0.25);
    for (std::uint32_t i = 0; i < n; ++i) {
        p += TermPoly(a, Symbols{i}, 0.5 - i);
        for (std::uint32_t j = i + 1; j < n; ++j) p += TermPoly(a, Symbols::Pair(i, j), 1.0 + i - 2.0 * j);
    }
    return p;
}

// Evaluates term by term. An empty key leaves the coefficient as it is, which covers the constant,
// and a variable without a value makes at() throw instead of counting as zero.
double Energy(const Poly &p, const std::map<std::uint32_t, double> &values) {
    double e = 0;
    for (const auto &[key, c] : p) {
        double t = c;
        for (auto id : key) t *= values.at(id);
        e += t;
    }
    return e;
}

// Every term's chains touch, and chains are connected and disjoint.
void ExpectValidChains(const Chains &chains, const std::vector<GraphEdge> &source, PhysicalGraphView g) {
    // insert() reports false for a node seen before, so one set catches overlaps between chains as
    // well as a node repeated within a chain.
    std::set<std::uint32_t> used;
    for (const auto &chain : chains) {
        ASSERT_FALSE(chain.empty());
        for (auto u : chain) EXPECT_TRUE(used.insert(u).second) << "node " << u << " in two chains";
    }
    auto touches = [&](const auto &a, const auto &b) {
        for (auto u : a)
            for (auto v : g.adjacency[u])
                if (std::find(b.begin(), b.end(), v) != b.end()) return true;
        return false;
    };
    for (const auto &[a, b] : source) {
        // A self-loop stands for a linear term and needs no coupler. For a real pair, one coupler
        // between the two chains is enough.
        if (a != b) EXPECT_TRUE(touches(chains[a], chains[b])) << a << "-" << b;
    }
}

class EmbedMethods : public ::testing::TestWithParam<std::pair<EmbeddingMethod, VariableType>> {};

// Runs through the 16 assignments of four variables, copies each variable's value to its whole
// chain, and requires the embedded energy to differ from the original by the same amount
// throughout.
TEST_P(EmbedMethods, EnergiesAgreeOnConsistentAssignments) {
    auto storage = KingsGrid(6, 6);
    const auto g = storage.view();
    const auto [method, type] = GetParam();
    const Poly p = Clique(4, type);
    auto [embedded, chains, edges] = Embed(p, g, {method, 5.0, 1.0});
    ASSERT_EQ(chains.size(), 4u);
    ExpectValidChains(chains, edges, g);
    const bool ising = type == VariableType::Ising;
    // Bit 0 becomes -1 for Ising and 0 for binary; bit 1 becomes 1 for both. With bits = 5,
    // variables 0 and 2 are set.
    auto value = [&](int bit) { return ising ? (bit ? 1.0 : -1.0) : double(bit); };
    // The Ising penalty leaves out its constant: compare differences.
    std::optional<double> offset;
    for (int bits = 0; bits < 16; ++bits) {
        std::map<std::uint32_t, double> logical, physical;
        for (std::uint32_t k = 0; k < 4; ++k) {
            logical[k] = value((bits >> k) & 1);
            for (auto u : chains[k]) physical[u] = logical[k];
        }
        // Nodes outside the chains get a value too, so Energy can look up any of the 36 nodes.
        // try_emplace leaves the values already given to chain nodes alone.
        for (std::uint32_t u = 0; u < 36; ++u) physical.try_emplace(u, value(0));
        const double diff = Energy(embedded, physical) - Energy(p, logical);
        // The first assignment sets the reference, so its own comparison is trivially true and the
        // other 15 do the checking.
        if (!offset) offset = diff;
        EXPECT_NEAR(diff, *offset, 1e-9);
    }
    // A binary penalty is zero when a chain agrees, so here the energies must match outright and
    // not just up to a constant.
    if (!ising) EXPECT_NEAR(*offset, 0.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(All, EmbedMethods,
                         ::testing::Values(std::pair{EmbeddingMethod::Minor, VariableType::Binary},
                                           std::pair{EmbeddingMethod::Clique, VariableType::Binary},
                                           std::pair{EmbeddingMethod::Default, VariableType::Binary},
                                           std::pair{EmbeddingMethod::Parallel, VariableType::Binary},
                                           std::pair{EmbeddingMethod::Minor, VariableType::Ising},
                                           std::pair{EmbeddingMethod::Parallel, VariableType::Ising}));

// A Parallel embedding on every pool worker at once: each worker runs its
// minor attempt itself instead of waiting for a task no worker is free to take.
TEST(EmbedGraph, ParallelOnEveryPoolWorkerFinishes) {
    testing::ScopedThreads threads(2, 2);
    auto storage = KingsGrid(6, 6);
    const auto g = storage.view();
    const auto edges = ToEdges(Clique(4, VariableType::Binary));
    std::vector<std::future<std::size_t>> done;
    for (int k = 0; k < 2; ++k) {
        // Shared ownership keeps the promise alive after this loop pass ends, until the task has
        // set its result.
        auto promise = std::make_shared<std::promise<std::size_t>>();
        done.push_back(promise->get_future());
        std::vector<ThreadPool::Task> tasks;
        // The edges and the graph view are captured by reference, so this scope has to outlast the
        // tasks; waiting on the futures below keeps it open.
        tasks.emplace_back([promise, &edges, &g] {
            try {
                promise->set_value(detail::EmbedGraph(edges, 4, g, EmbeddingMethod::Parallel, 5s).size());
            } catch (...) {
                // Hands the exception to the future, so f.get() rethrows it on the test's thread
                // instead of the wait running out without a cause.
                promise->set_exception(std::current_exception());
            }
        });
        GlobalThreadPool.SubmitTasks(tasks);
    }
    for (auto &f : done) {
        // The limit is far above the 5 s given to the search, so workers stuck waiting for each
        // other show up as a failed check and not as a test that never ends.
        ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(f.get(), 4u);
    }
}

// Six variables need six disjoint, non-empty chains, but the grid has four nodes, so no method can
// succeed.
TEST(EmbedGraph, FailureTexts) {
    auto storage = KingsGrid(2, 2);
    const auto g = storage.view();
    const auto edges = ToEdges(Clique(6, VariableType::Binary));
    auto message = [&](EmbeddingMethod method, double timeout) {
        try {
            detail::EmbedGraph(edges, 6, g, method, std::chrono::duration<double>(timeout));
        } catch (const std::exception &e) {
            return std::string(e.what());
        }
        // Reached only when nothing was thrown; the text then differs from the expected one and
        // shows up in the failure output.
        return std::string("no failure");
    };
    const std::string tail = " failed: the problem size may be too large to embed in the target graph";
    EXPECT_EQ(message(EmbeddingMethod::Clique, 1), "clique embedding" + tail);
    EXPECT_EQ(message(EmbeddingMethod::Minor, 0.2), "minor embedding" + tail);
    EXPECT_EQ(message(EmbeddingMethod::Default, 0.2), "both clique and minor embeddings" + tail);
    EXPECT_EQ(message(EmbeddingMethod::Parallel, 0.2), "both clique and minor embeddings" + tail);
    // A time limit of zero or below is a bad argument, reported by type before the size of the
    // problem matters. An empty source is no error: it gives an empty result.
    EXPECT_THROW(detail::EmbedGraph(edges, 6, g, EmbeddingMethod::Parallel, 0s), std::invalid_argument);
    EXPECT_THROW(MinorEmbedding({}, g.edges, -1s), std::invalid_argument);
    EXPECT_TRUE(MinorEmbedding({}, g.edges, 1s).empty());
}

// Ctrl+C (the host's signal check raising it) during the search of a parallel
// job: the other jobs of its call are stopped before it waits for the
// search to end. No 12-clique fits into an 8 x 8 kings graph, so the search
// would run to its limit otherwise.
TEST(MinorEmbedding, CtrlCStopsTheOtherJobsBeforeTheSearchHasEnded) {
    // The hooks are global, so they are saved here and put back below. EXPECT_THROW does not leave
    // the test when it fails, so the restoring line is still reached.
    const WaitHooks saved = HostWaitHooks;
    HostWaitHooks.check_signals = [] { throw KeyboardInterrupt("KeyboardInterrupt"); };
    auto storage = KingsGrid(8, 8);
    const auto g = storage.view();
    std::atomic<bool> call_stop{false};
    {
        const detail::JobStopScope job(call_stop);
        EXPECT_THROW(MinorEmbedding(ToEdges(Clique(12, VariableType::Binary)), g.edges, 60s), KeyboardInterrupt);
    }
    HostWaitHooks = saved;
    EXPECT_TRUE(call_stop);
}

// The search sees only the ids that occur: chains come back under the
// original ids, an id that occurs nowhere keeps an empty chain, and a source
// with more nodes than the target is refused before any search.
TEST(MinorEmbedding, SearchesOverTheOccurringIdsOnly) {
    auto storage = KingsGrid(3, 3);
    const auto g = storage.view();
    constexpr std::uint32_t kIds[] = {3, 20000, 70000};
    // Id 20000 has no self-loop and occurs only in pairs, which must be enough for it to get a
    // chain.
    const std::vector<GraphEdge> source{{3, 3}, {3, 20000}, {20000, 70000}, {3, 70000}, {70000, 70000}};
    const auto found = MinorEmbedding(source, g.edges, 1s);
    // The result is indexed by original id, so its size is the largest id plus one, even though
    // just three entries are filled.
    ASSERT_EQ(found.size(), 70001u);
    std::size_t filled = 0;
    for (const auto &chain : found) filled += chain.empty() ? 0 : 1;
    EXPECT_EQ(filled, 3u);
    Chains chains;
    // Renumbers the three chains as 0, 1 and 2, in the order of kIds, so the triangle can be
    // checked with small indices.
    for (auto id : kIds) chains.emplace_back(found[id].begin(), found[id].end());
    ExpectValidChains(chains, {{0, 1}, {1, 2}, {0, 2}}, g);

    std::vector<GraphEdge> path;
    // Ten edges join ids 0 to 10, which makes 11 source nodes against 9 in the grid. The refusal
    // is an empty result, not an exception.
    for (std::uint32_t v = 0; v < 10; ++v) path.emplace_back(v, v + 1);
    EXPECT_TRUE(MinorEmbedding(path, g.edges, 1s).empty());
}

// The graph is a local here: the Parallel minor task still running after the
// clique refusal must read its own copies, never this storage.
TEST(EmbedGraph, UnsupportedTypeNeverFallsBack) {
    // The two nodes are coupled, so a minor search could embed this single edge. Getting the error
    // from all three methods shows that an unsupported type is not treated as a failed attempt to
    // be retried another way.
    detail::PhysicalGraphStorage complete(PhysicalGraphType::Complete, {2}, {0, 1}, {{0, 1}}, {{1}, {0}});
    const std::vector<GraphEdge> edges{{0, 1}};
    for (auto method : {EmbeddingMethod::Default, EmbeddingMethod::Clique, EmbeddingMethod::Parallel}) {
        try {
            detail::EmbedGraph(edges, 2, complete.view(), method, 1s);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "not supported graph type for embedding");
        }
    }
}

// An empty expected list means that the grid is refused for that n.
struct KingsCase {
    std::uint32_t rows, cols, n;
    Chains expected;
};

class KingsClique : public ::testing::TestWithParam<KingsCase> {};

// Compares exact chains, so the order of the chains and of the nodes inside them is part of what
// is checked.
TEST_P(KingsClique, Chains) {
    const auto &c = GetParam();
    auto storage = KingsGrid(c.rows, c.cols);
    EXPECT_EQ(detail::KingsCliqueEmbedding(c.n, storage.view()), c.expected);
}

// In the 3 x 4 case the chain 0, 1, 2 runs along the top row and touches the other three from
// above. Chains 4-9 and 5-8 are crossing diagonals in the two rows below, and 6-10 is a vertical
// pair beside them.
INSTANTIATE_TEST_SUITE_P(Grids, KingsClique,
                         ::testing::Values(KingsCase{2, 2, 3, {{0, 1}, {2}, {3}}},
                                           KingsCase{3, 4, 4, {{0, 1, 2}, {4, 9}, {5, 8}, {6, 10}}},
                                           KingsCase{1, 1, 1, {{0}}}, KingsCase{1, 3, 2, {}},
                                           KingsCase{3, 2, 4, {}}, KingsCase{2, 5, 4, {}}));

TEST(EmbedPoly, BinaryExample) {
    // 3 x0 + 2 x0 x1 + 5 over chains [[10, 11], [12]], couplers 10-11 and 11-12.
    std::vector<std::vector<GraphNode>> adjacency(13);
    adjacency[10] = {11};
    adjacency[11] = {10, 12};
    adjacency[12] = {11};
    detail::PhysicalGraphStorage g(PhysicalGraphType::Unknown, {}, {10, 11, 12}, {{10, 11}, {11, 12}},
                                   std::move(adjacency));
    auto a = MakeAllocator({VariableType::Binary, VariableType::Binary});
    Poly p = TermPoly(a, Symbols{0}, 3.0);
    p += TermPoly(a, Symbols::Pair(0, 1), 2.0);
    p += 5.0;
    const Poly e = detail::EmbedPoly(p, g.view(), {{10, 11}, {12}}, 1.0, 1.0);
    // The factor 3 is split as 1.5 on nodes 10 and 11. The rest is 2s(x10 + x11 - 2 x10 x11),
    // which is 0 when the two agree and 2s, about 2.83, when they differ. The product term lands
    // on 11-12, the only coupler between the chains.
    const double s = std::sqrt(2.0);
    std::map<std::vector<IndexType>, double> terms;
    for (const auto &[key, c] : e) terms[{key.begin(), key.end()}] = c;
    const std::map<std::vector<IndexType>, double> expected{
        {{}, 5.0}, {{10}, 1.5 + 2 * s}, {{11}, 1.5 + 2 * s}, {{11, 12}, 2.0}, {{10, 11}, -4 * s}};
    // The loop below looks up expected terms only; equal sizes rule out extra ones.
    ASSERT_EQ(terms.size(), expected.size());
    for (const auto &[key, c] : expected) EXPECT_NEAR(terms.at(key), c, 1e-12);
    // Variables of the result are numbered by node id, so the allocator covers 0 to 12 although
    // the chains use only 10, 11 and 12.
    EXPECT_EQ(e.allocator()->size(), 13u);
    EXPECT_NE(e.allocator(), p.allocator());
}

// Node 2 has no coupler and variable 2 is an integer, so one small graph and one allocator serve
// every case.
TEST(EmbedPoly, Failures) {
    std::vector<std::vector<GraphNode>> adjacency{{1}, {0}, {}};
    detail::PhysicalGraphStorage g(PhysicalGraphType::Unknown, {}, {0, 1, 2}, {{0, 1}}, std::move(adjacency));
    auto a = MakeAllocator({VariableType::Binary, VariableType::Binary, VariableType::Integer});
    const std::string no_map = "map does not have a valid mapping for the input polynomial";
    auto message = [&](const Poly &p, const Chains &chains) {
        try {
            detail::EmbedPoly(p, g.view(), chains, 1.0, 1.0);
        } catch (const std::invalid_argument &e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    const Poly product = TermPoly(a, Symbols::Pair(0, 1), 1.0);
    EXPECT_EQ(message(product, {{0}, {2}}), no_map);     // chains not adjacent
    EXPECT_EQ(message(product, {{0}, {7}}), no_map);     // node beyond the graph
    // Variable 1 is used, but the list holds a chain for variable 0 only.
    EXPECT_EQ(message(TermPoly(a, Symbols{1}, 1.0), {{0}}), no_map);
    EXPECT_EQ(message(TermPoly(a, Symbols{2}, 1.0), {{0}, {1}, {2}}),
              "poly must be a quadratic polynomial only in binary or Ising variables");
    // The same polynomial on the coupled nodes 0 and 1 passes, so the refusals above come from the
    // chains and not from the product.
    EXPECT_EQ(message(product, {{0}, {1}}), "no failure");
}

TEST(ToEdges, TermsInOrder) {
    auto a = MakeAllocator({VariableType::Binary, VariableType::Binary, VariableType::Binary});
    Poly p = TermPoly(a, Symbols{2}, 1.0);
    p += TermPoly(a, Symbols::Pair(1, 0), 2.0);
    p += 3.0;
    // A linear term becomes a self-loop, a pair comes out with the smaller id first, and the
    // constant adds no edge. The order follows the terms as added, not the ids.
    EXPECT_EQ(ToEdges(p), (std::vector<GraphEdge>{{2, 2}, {0, 1}}));
    // An edge can hold two ids at most, so a cubic term is refused.
    p += TermPoly(a, Symbols{0, 1, 2}, 1.0);
    EXPECT_THROW(ToEdges(p), std::invalid_argument);
}

// Type names match regardless of case but must be complete: "king" is not taken for "Kings" and
// gives Unknown, as does an empty name.
TEST(PhysicalGraph, ParseAndPrint) {
    for (auto [text, type] : {std::pair{"PEGASUS", PhysicalGraphType::Pegasus}, {"Kings", PhysicalGraphType::Kings},
                              {"king", PhysicalGraphType::Unknown}, {"", PhysicalGraphType::Unknown}}) {
        std::string name = text;
        EXPECT_EQ(detail::ParsePhysicalGraphType(name), type) << text;
    }
    EXPECT_EQ(Format("{}", static_cast<PhysicalGraphType>(7)), "");
    detail::PhysicalGraphStorage empty(PhysicalGraphType::Unknown, {}, {}, {}, {});
    EXPECT_EQ(FormatGraph(empty.view(), false),
              R"({"type": Unknown, "shape": [], "nodes": [], "edges": [], "adjacency": []})");
    EXPECT_FALSE(detail::FindKnownQpuGraph("Advantage_system4;graph_id=01d07086e1"));
}

// Growing the vector to 41 records relocates the first one. The view taken before stays usable
// only if it refers to memory that moves along with its owner, not to the record object itself.
TEST(PhysicalGraph, ViewSurvivesMoves) {
    std::vector<detail::PhysicalGraphStorage> records;
    records.push_back(KingsGrid(2, 2));
    const auto view = records[0].view();
    for (int k = 0; k < 40; ++k) records.push_back(KingsGrid(1, 1));
    EXPECT_EQ(FormatGraph(view, true), FormatGraph(records[0].view(), true));
    EXPECT_EQ(view.adjacency[0].size(), 3u);
}

TEST(GraphStore, KeepsTheFirstEntry) {
    const auto first = detail::StoreGraph("graph-store-test", KingsGrid(2, 2));
    const auto again = detail::StoreGraph("graph-store-test", KingsGrid(1, 1));
    // Equal data pointers show that the second call returned the stored graph itself; the one-node
    // grid passed to it was not kept.
    EXPECT_EQ(again.nodes.data(), first.nodes.data());
    EXPECT_EQ(detail::FindStoredGraph("graph-store-test")->nodes.size(), 4u);
    EXPECT_FALSE(detail::FindStoredGraph("graph-store-other"));
}

}  // namespace
}  // namespace libzel
