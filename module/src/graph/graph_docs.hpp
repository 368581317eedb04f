// Help texts of the graph registration: EmbeddingMethod, Graph's properties,
// embed and to_edges.
#pragma once

#include "docstring/docstring.hpp"
#include "enumeration/enum_docs.hpp"
#include "libzel/graph/embedding_method.hpp"

namespace vantrel::detail {

extern const EnumDocs<libzel::EmbeddingMethod> embedding_method_docs;

struct GraphDocs {
    docstring type, shape, nodes, edges, adjacency;
    docstring embed, to_edges;
};

extern const GraphDocs graph_docs;

}  // namespace vantrel::detail
