// The graph registration: Graph, EmbeddingMethod, embed and to_edges.
#include "enumeration/enum_class.hpp"
#include "graph/graph_bindings.hpp"
#include "graph/graph_docs.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {

void register_graph(nb::module_ &m) {
    detail::BindGraphClass(m);
    detail::BindEnum(m, detail::embedding_method_docs);
    detail::BindEmbedFunctions(m);
    detail::InstallCliqueBridge();
}

}  // namespace vantrel
