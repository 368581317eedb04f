#include "libzel/graph/graph_store.hpp"

#include <mutex>
#include <unordered_map>

#include "libzel/process/fork_held_mutex.hpp"

namespace libzel::detail {
namespace {

struct GraphStore {
    std::mutex mutex;
    // Node-based: entries never move once inserted.
    std::unordered_map<std::string, PhysicalGraphStorage> graphs;
};

GraphStore &Store() {
    // Never destroyed: views may be read by clients during interpreter exit.
    static auto *store = new GraphStore;
    return *store;
}

std::mutex &StoreMutex() { return Store().mutex; }

// A fork() waits for a look-up or an insertion in progress.
[[maybe_unused]] const bool held_across_fork = HoldAcrossFork<&StoreMutex>();

}  // namespace

std::optional<PhysicalGraphView> FindStoredGraph(const std::string &key) {
    auto &store = Store();
    std::lock_guard lock(store.mutex);
    auto it = store.graphs.find(key);
    if (it == store.graphs.end()) return std::nullopt;
    return it->second.view();
}

PhysicalGraphView StoreGraph(const std::string &key, PhysicalGraphStorage storage) {
    auto &store = Store();
    std::lock_guard lock(store.mutex);
    return store.graphs.try_emplace(key, std::move(storage)).first->second.view();
}

}  // namespace libzel::detail
