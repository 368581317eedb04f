// The process-wide store of hardware graphs that clients read at run time
// (D-Wave solvers by their identifier, Hitachi machines by their type).
//
// Invariants:
// 1. An entry, once stored, stays unchanged until exit, so every view handed
//    out on it stays valid.
// 2. One mutex covers look-up and insertion; callers build a storage (which
//    may call Python) before they insert it, never while holding the lock.
#pragma once

#include <optional>
#include <string>

#include "libzel/graph/physical_graph.hpp"

namespace libzel::detail {

std::optional<PhysicalGraphView> FindStoredGraph(const std::string &key);

// Stores `storage` under `key` unless the key is already there; returns the
// view of the stored entry, which is the earlier one when the key was taken.
PhysicalGraphView StoreGraph(const std::string &key, PhysicalGraphStorage storage);

}  // namespace libzel::detail
