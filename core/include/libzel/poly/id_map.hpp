// Hash maps keyed by variable id, on the term table's dense map.
#pragma once

#include <cstdint>

#include "libzel/poly/poly_map.hpp"
#include "libzel/poly/symbols.hpp"

namespace libzel {
namespace detail {

// The map places by the high bits of the hash, so plain ids are mixed first.
struct IdHash {
    using is_avalanching = void;
    std::uint64_t operator()(std::uint64_t id) const noexcept { return SymbolsHash::Mix(id); }
};

}  // namespace detail

// Variable id to number: the table of substitution by numbers.
using ValueTable = detail::DenseMap<IndexType, double, detail::IdHash>;

}  // namespace libzel
