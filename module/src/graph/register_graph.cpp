// The graph registration. So far it binds EmbeddingMethod, which solve and
// parallel_solve take; Graph, embed and to_edges join it with the embedding.
#include <nanobind/stl/string.h>

#include "libzel/format.hpp"
#include "libzel/graph/embedding_method.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {

void register_graph(nb::module_ &m) {
    using libzel::EmbeddingMethod;
    nb::enum_<EmbeddingMethod> method(m, "EmbeddingMethod", "Graph embedding algorithm to apply.");
    method
        .value("Default", EmbeddingMethod::Default,
               "First attempts clique embedding and automatically switches to minor embedding if it fails.")
        .value("Minor", EmbeddingMethod::Minor, "Minor embedding method.")
        .value("Clique", EmbeddingMethod::Clique, "Clique embedding method.")
        .value("Parallel", EmbeddingMethod::Parallel,
               "Perform minor and clique embedding in parallel, and select the result with shorter chains.");
    method.def("__str__", [](EmbeddingMethod value) { return libzel::Format("{}", value); })
        .def("__repr__", [](EmbeddingMethod value) { return libzel::Format("{:r}", value); });
}

}  // namespace vantrel
