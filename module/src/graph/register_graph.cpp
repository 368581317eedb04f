// The graph registration. So far it binds EmbeddingMethod, which solve and
// parallel_solve take; Graph, embed and to_edges join it with the embedding.
#include "enumeration/enum_class.hpp"
#include "graph/graph_docs.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {

void register_graph(nb::module_ &m) { detail::BindEnum(m, detail::embedding_method_docs); }

}  // namespace vantrel
