/*
 * Keeps a graph's vectors together with the spans that present its adjacency lists, and maps type
 * names to enum members.
 */
#include "libzel/graph/physical_graph.hpp"

#include <cctype>

namespace libzel::detail {

PhysicalGraphStorage::PhysicalGraphStorage(PhysicalGraphType type, std::vector<std::uint32_t> shape,
                                           std::vector<GraphNode> nodes, std::vector<GraphEdge> edges,
                                           std::vector<std::vector<GraphNode>> adjacency)
    : type_(type),
      shape_(std::move(shape)),
      nodes_(std::move(nodes)),
      edges_(std::move(edges)),
      adjacency_(std::move(adjacency)) {
    // Each span points into a list owned by adjacency_, so those lists must not be resized
    // afterwards. An empty list gets a null pointer with size 0.
    adjacency_spans_.reserve(adjacency_.size());
    for (const auto &list : adjacency_) {
        adjacency_spans_.emplace_back(list.empty() ? nullptr : list.data(), list.size());
    }
}

// Lowercases the caller's string in place, even when nothing matches. An unmatched name gives
// Unknown, as does the printed name of Unknown itself.
PhysicalGraphType ParsePhysicalGraphType(std::string &name) {
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto &[member, printed] : EnumTable<PhysicalGraphType>::members) {
        if (member == PhysicalGraphType::Unknown) continue;
        if (EqualIgnoringAsciiCase(name, printed)) return member;
    }
    return PhysicalGraphType::Unknown;
}

std::optional<PhysicalGraphView> FindKnownQpuGraph(std::string_view /*key*/) { return std::nullopt; }

}  // namespace libzel::detail
