// Help texts of the graph registration.
#include "graph/graph_docs.hpp"

namespace vantrel::detail {

const EnumDocs<libzel::EmbeddingMethod> embedding_method_docs{
    .type = "Graph embedding algorithm to apply.",
    .members = {"First attempts clique embedding and automatically switches to minor embedding if it fails.",
                "Minor embedding method.", "Clique embedding method.",
                "Perform minor and clique embedding in parallel, and select the result with shorter chains."},
};

}  // namespace vantrel::detail
