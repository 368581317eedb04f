// Clique chains on D-Wave topologies: dwave.graphs builds the topology from the
// hardware graph's nodes and edges, minorminer.busclique finds the clique.
// Runs on the thread that solves the D-Wave job, with the interpreter lock
// held.
#include <nanobind/nanobind.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "graph/graph_bindings.hpp"
#include "libzel/embedding/embed.hpp"
#include "process/fork_renewed_mutex.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

// The positional size arguments of each topology's generator.
nb::tuple GeneratorShape(const libzel::PhysicalGraphView &graph, std::size_t count) {
    if (graph.shape.size() < count) throw std::invalid_argument("graph shape has too few entries for its type");
    nb::list shape;
    for (std::size_t k = 0; k < count; ++k) shape.append(nb::int_(graph.shape[k]));
    return nb::tuple(shape);
}

// Building a dwave.graphs topology costs milliseconds per call (more than the
// clique search on a warm busclique cache), so the last few are kept, keyed by
// the whole graph: a view's address says nothing once its storage is gone.
class TopologyCache {
  public:
    // The kept topology of `graph`, or a null object.
    nb::object Find(const libzel::PhysicalGraphView &graph) const {
        for (const Entry &entry : entries_) {
            if (entry.type == graph.type && std::ranges::equal(entry.shape, graph.shape) &&
                std::ranges::equal(entry.nodes, graph.nodes) && std::ranges::equal(entry.edges, graph.edges))
                return entry.topology;
        }
        return nb::object();
    }

    void Keep(const libzel::PhysicalGraphView &graph, nb::object topology) {
        // Let go of only once the deque is whole again: the teardown runs
        // Python code, which lets other threads call Find and Keep.
        nb::object evicted;
        if (entries_.size() == kEntries) {
            evicted = std::move(entries_.front().topology);
            entries_.pop_front();
        }
        entries_.push_back(Entry{graph.type, {graph.shape.begin(), graph.shape.end()},
                                 {graph.nodes.begin(), graph.nodes.end()}, {graph.edges.begin(), graph.edges.end()},
                                 std::move(topology)});
    }

  private:
    static constexpr std::size_t kEntries = 4;
    struct Entry {
        libzel::PhysicalGraphType type;
        std::vector<std::uint32_t> shape;
        std::vector<libzel::GraphNode> nodes;
        std::vector<libzel::GraphEdge> edges;
        nb::object topology;
    };
    std::deque<Entry> entries_;
};

// Used only under the interpreter lock. Never destroyed: its Python
// references must not be released after the interpreter is gone.
TopologyCache &Topologies() {
    static TopologyCache *cache = new TopologyCache();
    return *cache;
}

// busclique keeps its caches in files that it replaces by renaming a fresh
// copy, and it lets go of the interpreter lock on the way: two searches at
// once in one process (solves on two Python threads) race on those files.
ForkRenewedMutex clique_search;

libzel::Chains DWaveCliqueEmbedding(std::uint32_t n, libzel::PhysicalGraphView graph) {
    const char *generator = nullptr;
    std::size_t shape_count = 0;
    switch (graph.type) {
        case libzel::PhysicalGraphType::Chimera:
            generator = "chimera_graph", shape_count = 3;
            break;
        case libzel::PhysicalGraphType::Pegasus:
            generator = "pegasus_graph", shape_count = 1;
            break;
        case libzel::PhysicalGraphType::Zephyr:
            generator = "zephyr_graph", shape_count = 2;
            break;
        default:
            throw std::runtime_error("not supported graph type for embedding");
    }
    const nb::module_ busclique = nb::module_::import_("minorminer.busclique");
    nb::object target = Topologies().Find(graph);
    if (!target.is_valid()) {
        const nb::module_ graphs = nb::module_::import_("dwave.graphs");
        const nb::tuple shape = GeneratorShape(graph, shape_count);
        nb::dict lists;
        {
            nb::list node_list;
            for (auto node : graph.nodes) node_list.append(nb::int_(node));
            lists["node_list"] = node_list;
            nb::list edge_list;
            for (const auto &[a, b] : graph.edges) edge_list.append(nb::make_tuple(a, b));
            lists["edge_list"] = edge_list;
        }
        target = graphs.attr(generator)(*shape, **lists);
        Topologies().Keep(graph, target);
    }
    nb::dict chain_map;
    {
        const ForkRenewedMutex::Held search(clique_search);
        const nb::object size = nb::int_(n);
        const nb::object found = busclique.attr("find_clique_embedding")(size, target);
        chain_map = nb::cast<nb::dict>(found);
    }
    libzel::Chains chains;
    if (n > 0 && chain_map.size() > 0) chains.resize(n);
    for (auto [key, value] : chain_map) {
        const auto k = nb::cast<std::uint32_t>(key);
        if (k >= n) throw std::runtime_error("minorminer.busclique.find_clique_embedding returns invalid chain map");
        chains[k] = nb::cast<std::vector<std::uint32_t>>(value);
    }
    return chains;
}

}  // namespace

void InstallCliqueBridge() { libzel::detail::DWaveCliqueEmbedding = &DWaveCliqueEmbedding; }

}  // namespace vantrel::detail
