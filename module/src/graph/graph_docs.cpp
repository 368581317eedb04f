// Help texts of the graph registration.
#include "graph/graph_docs.hpp"

namespace vantrel::detail {

// Holds the help texts for the embedding enum, for Graph and for the two graph functions, as
// constants that the registration code reads. The enum's member texts carry no names, so their
// order alone ties them to the members. The header's extern declarations have to be visible here:
// without them a namespace-scope const has internal linkage and the binding code would not link.
const EnumDocs<libzel::EmbeddingMethod> embedding_method_docs{
    .type = "Graph embedding algorithm to apply.",
    .members = {"First attempts clique embedding and automatically switches to minor embedding if it fails.",
                "Minor embedding method.", "Clique embedding method.",
                "Perform minor and clique embedding in parallel, and select the result with shorter chains."},
};

// The params texts follow the argument order in BindEmbedFunctions: poly, client_graph,
// embedding_method, embedding_timeout, chain_strength. A new argument needs its text at the same
// position. In the to_edges text, a self-loop is a pair with equal ends, such as (3, 3) for a
// first-order term in variable 3.
const GraphDocs graph_docs = {
    .type = {.summary = "Graph type name, e.g. ``\"Chimera\"``, ``\"Pegasus\"`` for "
                        ":class:`~vantrel.DWaveSamplerClient` and ``\"Kings\"`` for :class:`~vantrel.HitachiClient`."},
    .shape = {.summary = "Graph size parameters."},
    .nodes = {.summary = "List of node IDs in the graph."},
    .edges = {.summary = "List of graph edges as node ID pairs."},
    .adjacency = {.summary = "List of neighbor nodes for each node."},
    .embed = {.summary = "Perform graph embedding and return embedding information.",
              .description = "Take a :class:`~vantrel.Poly` and a :class:`~vantrel.Graph`, and return a tuple "
                             "containing the embedded polynomial, the embedding mapping, and the graph converted "
                             "from the input polynomial.",
              .params = {"Polynomial to embed.", "Physical graph of the target client.", "Graph embedding algorithm.",
                         "Timeout for graph embedding search.",
                         "Weight of the chain penalty added to the objective function."},
              .returns = "Embedded polynomial, embedding chains, and graph representation of the input polynomial."},
    .to_edges = {.summary = "Convert a polynomial to its graph edge list.",
                 .description = "Second-order terms are converted to edges, and first-order terms are represented "
                                "as self-loops.",
                 .params = {"Polynomial to convert."},
                 .returns = "Edges represented by node ID pairs."},
};

}  // namespace vantrel::detail
