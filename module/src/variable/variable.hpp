// The object behind Python's `Variable`: an id and the allocator that issued
// it. Names and bounds live in the allocator's record, so every handle on one
// variable sees the same data.
#pragma once

#include "libzel/format.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "libzel/poly/variable_allocator.hpp"

namespace vantrel {

struct VariableWrapper {
    libzel::IndexType id;
    std::shared_ptr<libzel::VariableAllocator> allocator;

    const libzel::VariableRecord &record() const { return allocator->record(id); }
    libzel::VariableRecord &record() { return allocator->record(id); }

    // Same id in the very same allocator object; names and bounds do not count.
    friend bool operator==(const VariableWrapper &a, const VariableWrapper &b) noexcept {
        return a.id == b.id && a.allocator == b.allocator;
    }
};

}  // namespace vantrel

template <>
struct std::hash<vantrel::VariableWrapper> {
    std::size_t operator()(const vantrel::VariableWrapper &v) const noexcept {
        std::size_t h = std::hash<const void *>{}(v.allocator.get());
        return h ^ (std::hash<libzel::IndexType>{}(v.id) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2));
    }
};

// "{}" gives {name: q_0, id: 0, type: Binary}; "{:r}" wraps it in Variable(...).
template <>
struct fmt::formatter<vantrel::VariableWrapper> : libzel::detail::PrintFormatSpec<false> {

    fmt::format_context::iterator format(const vantrel::VariableWrapper &v, fmt::format_context &ctx) const;
};
