// Clique chains on D-Wave topologies: dwave.graphs builds the topology from the
// hardware graph's nodes and edges, minorminer.busclique finds the clique.
// Runs on the thread of the clique attempt, which holds the interpreter lock.
#include <nanobind/nanobind.h>
#include <nanobind/stl/vector.h>

#include <stdexcept>

#include "graph/graph_bindings.hpp"
#include "libzel/embedding/embed.hpp"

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
    if (!PyGILState_Check()) throw std::runtime_error("clique embedding on this graph needs the interpreter lock");
    nb::module_ busclique = nb::module_::import_("minorminer.busclique");
    nb::module_ graphs = nb::module_::import_("dwave.graphs");
    nb::list node_list;
    for (auto node : graph.nodes) node_list.append(nb::int_(node));
    nb::list edge_list;
    for (const auto &[a, b] : graph.edges) edge_list.append(nb::make_tuple(a, b));
    nb::object target = graphs.attr(generator)(*GeneratorShape(graph, shape_count), nb::arg("node_list") = node_list,
                                               nb::arg("edge_list") = edge_list);
    nb::dict chain_map = nb::cast<nb::dict>(busclique.attr("find_clique_embedding")(nb::int_(n), target));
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
