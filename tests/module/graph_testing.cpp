// Test hooks that make hardware graphs from Python data. Graph has no
// constructor of its own: its objects come from clients and embeddings.
#include <nanobind/ndarray.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libzel/embedding/unembed_sample.hpp"
#include "libzel/graph/graph_store.hpp"
#include "testing_hooks.hpp"

namespace nb = nanobind;

namespace vantrel::testing {

void RegisterGraphTesting(nb::module_ &t) {
    // The graph stored under `key` (the stored one when the key is taken),
    // its adjacency derived from the edges over `num_nodes` ids.
    t.def("store_graph", [](const std::string &key, std::string type, std::vector<std::uint32_t> shape,
                            std::vector<std::uint32_t> nodes, std::vector<libzel::GraphEdge> edges,
                            std::uint32_t num_nodes) {
        std::vector<std::vector<std::uint32_t>> adjacency(num_nodes);
        for (const auto &[a, b] : edges) {
            if (a >= num_nodes || b >= num_nodes) throw std::invalid_argument("edge outside num_nodes");
            adjacency[a].push_back(b);
            adjacency[b].push_back(a);
        }
        for (auto &list : adjacency) std::sort(list.begin(), list.end());
        libzel::PhysicalGraphType parsed = libzel::detail::ParsePhysicalGraphType(type);
        return libzel::detail::StoreGraph(key, libzel::detail::PhysicalGraphStorage(parsed, std::move(shape),
                                                                                    std::move(nodes), std::move(edges),
                                                                                    std::move(adjacency)));
    });
    t.def("stored_graph", &libzel::detail::FindStoredGraph);
    // Each row of `samples` read back through `chains`: (values, one row per
    // sample; chain-break fractions).
    t.def("unembed", [](nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu> samples,
                        const std::vector<std::vector<std::uint32_t>> &chains) {
        const std::size_t rows = samples.shape(0), columns = samples.shape(1);
        std::vector<double> values;
        values.reserve(rows * chains.size());
        std::vector<double> fractions;
        std::vector<double> sample(columns);
        for (std::size_t r = 0; r < rows; ++r) {
            std::copy_n(samples.data() + r * columns, columns, sample.begin());
            libzel::detail::UnembeddedSample read = libzel::detail::UnembedSample(sample, chains);
            values.insert(values.end(), read.values.begin(), read.values.end());
            fractions.push_back(read.chain_break_fraction);
        }
        auto *owned = new std::vector<double>(std::move(values));
        nb::capsule owner(owned, [](void *p) noexcept { delete static_cast<std::vector<double> *>(p); });
        const std::size_t shape[2] = {rows, chains.size()};
        return std::make_pair(nb::ndarray<nb::numpy, double, nb::ndim<2>>(owned->data(), 2, shape, owner),
                              fractions);
    });
}

}  // namespace vantrel::testing
