// How the variables of a converted model's input stand in its intermediate
// model.
//
// Invariants of a body:
// 1. A source id has at most one entry over `encodings`, `id_map` and the
//    identity range; a reader that could find two takes `encodings`.
// 2. While `identity_count` is non-zero, ids 0 .. identity_count - 1 map to
//    themselves and `id_map` is not read.
// 3. Both maps iterate in insertion order and only ever gain entries; an
//    insertion of a present key keeps the present entry.
// 4. `allocator` is the allocator of the one-to-one targets (empty while
//    there are none); encoded polynomials carry their own allocator.
//
// A conversion builds the mapping by composing one body per stage into an
// accumulated one; the finished mapping is never changed afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "libzel/poly/id_map.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/substitute.hpp"

namespace libzel {

class VariableAllocator;

// Source id to the single target id that replaces it.
using IdTable = detail::DenseMap<IndexType, IndexType, detail::IdHash>;

namespace detail {

struct IntermediateMappingBody {
    PolyTable encodings;
    IdTable id_map;
    std::uint64_t identity_count = 0;
    std::shared_ptr<VariableAllocator> allocator;

    IntermediateMappingBody() = default;
    // The body of a stage that only encodes; the table is moved in.
    explicit IntermediateMappingBody(PolyTable &&table) noexcept : encodings(std::move(table)) {}

    bool Contains(IndexType id) const;
    bool empty() const noexcept { return encodings.empty() && id_map.empty() && identity_count == 0; }

    // The single target of a one-to-one entry, without looking at encodings.
    std::optional<IndexType> FindTarget(IndexType id) const;
    // The polynomial of an encoded entry, or null.
    const Poly *FindEncoding(IndexType id) const;

    // Calls f(source, target) for every one-to-one pair, in order.
    template <typename F>
    void ForEachOneToOne(F &&f) const {
        if (identity_count != 0) {
            for (std::uint64_t i = 0; i < identity_count; ++i) f(static_cast<IndexType>(i), static_cast<IndexType>(i));
        } else {
            for (const auto &[source, target] : id_map) f(source, target);
        }
    }
};

// The composition "A, then S": every source of A expressed through what S
// replaces its variables by, followed by the sources of S that A lacks.
// `target` is the allocator of S's output; with a limit only sources below
// it are kept. S is consumed when it is handed on whole.
IntermediateMappingBody Compose(const IntermediateMappingBody &accumulated, IntermediateMappingBody &&stage,
                                const std::shared_ptr<VariableAllocator> &target,
                                std::optional<std::uint64_t> limit = std::nullopt);

// The same terms on another allocator; a sparse form is shared, not copied.
Poly ReplaceAllocator(const Poly &poly, std::shared_ptr<VariableAllocator> allocator);

// Rebuilt on `target` with every id replaced through `ids`; a missing id
// throws std::out_of_range.
Poly RemapImpl(const Poly &poly, const std::shared_ptr<VariableAllocator> &target, const IdTable &ids);

}  // namespace detail

// The mapping a conversion returns: the input model's allocator (empty when
// the model holds no variable) and the body over it.
struct IntermediateMapping {
    std::shared_ptr<VariableAllocator> input_allocator;
    detail::IntermediateMappingBody body;

    IntermediateMapping() = default;
    IntermediateMapping(std::shared_ptr<VariableAllocator> input, detail::IntermediateMappingBody &&mapping) noexcept
        : input_allocator(std::move(input)), body(std::move(mapping)) {}

    // Whether `variable`, a single variable of the input allocator, has an
    // entry; anything else is not contained.
    bool Contains(const Poly &variable) const;
    // The intermediate expression of input variable `id`: its encoding, or
    // its single target variable; none when it has no entry.
    std::optional<Poly> Find(IndexType id) const;
};

}  // namespace libzel
