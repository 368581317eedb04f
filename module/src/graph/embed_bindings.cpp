// embed and to_edges.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/variant.h>

#include <memory>

#include "docstring/docstring.hpp"
#include "graph/graph_bindings.hpp"
#include "graph/graph_docs.hpp"
#include "libzel/embedding/embed.hpp"
#include "libzel/embedding/to_edges.hpp"
#include "solve/solve_arguments.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

// Exposes graph embedding to Python. Embed packs the Python arguments into the core's parameters,
// runs the core, and returns its three results as a tuple: the polynomial, a list of NumPy arrays
// and a list of integer pairs. Chains are moved, so their data is not copied; edges are copied
// into new tuples, for to_edges as well.
nb::list EdgeList(const std::vector<libzel::GraphEdge> &edges) {
    nb::list list;
    for (const auto &[a, b] : edges) list.append(nb::make_tuple(a, b));
    return list;
}

// A uint32 array that takes over the chain's storage.
nb::object ChainArray(std::vector<std::uint32_t> &&chain) {
    // On the heap the vector outlives this call, and the unique_ptr frees it if creating the
    // capsule throws.
    auto held = std::make_unique<std::vector<std::uint32_t>>(std::move(chain));
    nb::capsule owner(held.get(), [](void *p) noexcept { delete static_cast<std::vector<std::uint32_t> *>(p); });
    // The capsule deletes the vector from here on, so the unique_ptr has to let go or it would be
    // freed twice.
    std::vector<std::uint32_t> *kept = held.release();
    const std::size_t shape[1] = {kept->size()};
    nb::ndarray<nb::numpy, std::uint32_t> array(kept->data(), 1, shape, owner);
    return nb::cast(array, nb::rv_policy::reference);
}

nb::tuple Embed(const libzel::Poly &poly, libzel::PhysicalGraphView graph, const EmbeddingMethodArg &method,
                EmbedTimeoutArg timeout, double chain_strength) {
    libzel::GraphEmbeddingParameters options{libzel::detail::GetEmbeddingMethod(method), timeout.seconds,
                                             chain_strength};
    auto [embedded, chains, edges] = libzel::Embed(poly, graph, options);
    nb::list arrays;
    for (auto &chain : chains) arrays.append(ChainArray(std::move(chain)));
    return nb::make_tuple(nb::cast(std::move(embedded)), arrays, EdgeList(edges));
}

}  // namespace

void BindEmbedFunctions(nb::module_ &m) {
    // Defaults become Python objects here, once, so EmbeddingMethod has to be registered first, as
    // register_graph does. timedelta takes days, seconds, microseconds: (0, 10, 0) is ten seconds.
    m.def("embed", &Embed, nb::arg("poly"), nb::arg("client_graph"),
          nb::arg("embedding_method") = libzel::EmbeddingMethod::Default,
          nb::arg("embedding_timeout") = nb::module_::import_("datetime").attr("timedelta")(0, 10, 0),
          nb::arg("chain_strength") = 1.0,
          doc(graph_docs.embed));
    m.def(
        "to_edges", [](const libzel::Poly &poly) { return EdgeList(libzel::ToEdges(poly)); }, nb::arg("poly"),
        nb::sig("def to_edges(poly: vantrel.Poly) -> list[tuple[int, int]]"), doc(graph_docs.to_edges));
}

}  // namespace vantrel::detail
