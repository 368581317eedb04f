// Hardware graphs: which physical nodes an annealing machine has and which
// pairs of them share a coupler.
//
// Invariants:
// 1. A PhysicalGraphView owns nothing; every view handed out points into
//    constant data or into a PhysicalGraphStorage that lives until exit.
// 2. `adjacency` has one list per node id of the topology, which may be more
//    than the working nodes; a missing node has an empty list.
// 3. A PhysicalGraphStorage is moved, never copied: its adjacency spans point
//    into the element buffers of its lists, which a move keeps in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libzel/enum_names.hpp"

namespace libzel {

enum class PhysicalGraphType : std::int32_t {
    Unknown = -1,
    Complete = 0,
    Kings = 1,
    Chimera = 2,
    Pegasus = 3,
    Zephyr = 4,
};

template <>
struct EnumTable<PhysicalGraphType> {
    using enum PhysicalGraphType;
    static constexpr std::string_view type_name = "PhysicalGraphType";
    static constexpr std::array<std::pair<PhysicalGraphType, std::string_view>, 6> members{{{Unknown, "Unknown"},
                                                                                           {Complete, "Complete"},
                                                                                           {Kings, "Kings"},
                                                                                           {Chimera, "Chimera"},
                                                                                           {Pegasus, "Pegasus"},
                                                                                           {Zephyr, "Zephyr"}}};
};

using GraphNode = std::uint32_t;
using GraphEdge = std::pair<GraphNode, GraphNode>;

struct PhysicalGraphView {
    PhysicalGraphType type = PhysicalGraphType::Unknown;
    std::span<const std::uint32_t> shape;
    std::span<const GraphNode> nodes;
    std::span<const GraphEdge> edges;
    std::span<const std::span<const GraphNode>> adjacency;
};

namespace detail {

class PhysicalGraphStorage {
  public:
    PhysicalGraphStorage(PhysicalGraphType type, std::vector<std::uint32_t> shape, std::vector<GraphNode> nodes,
                         std::vector<GraphEdge> edges, std::vector<std::vector<GraphNode>> adjacency);
    PhysicalGraphStorage(PhysicalGraphStorage &&) noexcept = default;
    PhysicalGraphStorage &operator=(PhysicalGraphStorage &&) noexcept = default;
    PhysicalGraphStorage(const PhysicalGraphStorage &) = delete;
    PhysicalGraphStorage &operator=(const PhysicalGraphStorage &) = delete;

    PhysicalGraphView view() const noexcept { return {type_, shape_, nodes_, edges_, adjacency_spans_}; }

  private:
    PhysicalGraphType type_;
    std::vector<std::uint32_t> shape_;
    std::vector<GraphNode> nodes_;
    std::vector<GraphEdge> edges_;
    std::vector<std::vector<GraphNode>> adjacency_;
    std::vector<std::span<const GraphNode>> adjacency_spans_;
};

// Lower-cases `name` in place; a name that is no topology gives Unknown.
PhysicalGraphType ParsePhysicalGraphType(std::string &name);

// The graph compiled in for a solver identity ("<name>;graph_id=<id>"), exact
// match only. No graph data is compiled in yet, so every lookup misses and
// the clients read the solver's own properties.
std::optional<PhysicalGraphView> FindKnownQpuGraph(std::string_view key);

}  // namespace detail
}  // namespace libzel

template <>
struct fmt::formatter<libzel::PhysicalGraphType> : libzel::detail::EnumFormatter<libzel::PhysicalGraphType> {};
