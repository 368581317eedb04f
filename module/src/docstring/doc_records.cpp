#include "docstring/doc_records.hpp"

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// Keys handed to nanobind in place of doc texts: a marker and the record's index.
constexpr std::string_view kKeyPrefix = "\x1evantrel-doc:";

struct Registry {
    std::vector<std::shared_ptr<docstring>> records;
    std::deque<std::string> keys;  // stable addresses for nanobind
};

Registry &GetRegistry() {
    static Registry *registry = new Registry;  // lives as long as the process
    return *registry;
}

}  // namespace

const char *doc(const docstring &record) {
    auto &registry = GetRegistry();
    registry.records.push_back(std::make_shared<docstring>(record));
    registry.keys.push_back(std::string(kKeyPrefix) + std::to_string(registry.records.size() - 1));
    return registry.keys.back().c_str();
}

namespace detail {

const docstring *FindDocRecord(std::string_view key) {
    if (key.substr(0, kKeyPrefix.size()) != kKeyPrefix) return nullptr;
    auto index = std::strtoull(std::string(key.substr(kKeyPrefix.size())).c_str(), nullptr, 10);
    auto &records = GetRegistry().records;
    return index < records.size() ? records[index].get() : nullptr;
}

}  // namespace detail
}  // namespace vantrel
