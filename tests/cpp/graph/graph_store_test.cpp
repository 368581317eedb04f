#include "libzel/graph/graph_store.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../forked_child.hpp"

namespace libzel::detail {
namespace {

// Forks while another thread looks a graph up: each child, which has no
// such thread, finds the graph too.
TEST(GraphStore, ForkedChildFindsAGraphWhileAnotherThreadLooksUp) {
    const std::string key = "graph store fork test";
    StoreGraph(key, PhysicalGraphStorage(PhysicalGraphType::Chimera, {1, 1, 1}, {0, 1}, {{0, 1}}, {{1}, {0}}));
    EXPECT_TRUE(testing::ForkWhileBusy([&] { (void)FindStoredGraph(key); },
                                       [&] { return FindStoredGraph(key) ? 0 : 1; }));
}

}  // namespace
}  // namespace libzel::detail
