/*
 * Records how the variables of a model are expressed after one or more rewriting stages, and
 * chains those records together. A mapping body sends a source id either to a polynomial, its
 * encoding, or one-to-one to another id, the latter held as a count of unchanged ids or as a
 * table. Compose joins the accumulated body with the next stage by pushing the accumulated targets
 * through that stage, then adding the sources that only the stage knows. IntermediateMapping
 * answers lookups on a body, while ReplaceAllocator and RemapImpl carry polynomials over to
 * another allocator.
 */
#include "libzel/conversion/intermediate_mapping.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "libzel/poly/poly_builder.hpp"

namespace libzel::detail {
namespace {

// Without a limit each id passes; the limit itself is already out, so a limit of 3 keeps 0, 1 and
// 2.
bool Below(std::uint64_t id, std::optional<std::uint64_t> limit) { return !limit || id < *limit; }

// Only two different non-null allocators count as a mismatch; a null on either side passes.
void CheckAllocator(const std::shared_ptr<VariableAllocator> &used, const std::shared_ptr<VariableAllocator> &target) {
    if (used && target && used != target) ThrowAllocatorMismatch();
}

// Whether every source of `body` is below the limit.
bool AllBelow(const IntermediateMappingBody &body, std::optional<std::uint64_t> limit) {
    if (!limit) return true;
    for (const auto &entry : body.encodings) {
        if (entry.first >= *limit) return false;
    }
    // Identity covers the ids 0 to identity_count - 1, so a count equal to the limit still fits:
    // with both at 3, the greatest source is 2.
    if (body.identity_count != 0) return body.identity_count <= *limit;
    for (const auto &entry : body.id_map) {
        if (entry.first >= *limit) return false;
    }
    return true;
}

// Whether every variable of `poly` is a one-to-one source of `stage`.
bool CoveredByIds(const Poly &poly, const IntermediateMappingBody &stage) {
    for (const auto &[key, c] : poly) {
        for (IndexType id : key) {
            bool covered = stage.identity_count != 0 ? id < stage.identity_count
                                                     : stage.id_map.find(id) != stage.id_map.end();
            if (!covered) return false;
        }
    }
    return true;
}

// `poly`, over the variables that `stage` maps from, expressed through it.
Poly Rewrite(const Poly &poly, const IntermediateMappingBody &stage, const std::shared_ptr<VariableAllocator> &target) {
    // Shortcut for a pure renumbering. Coverage has to be tested first because RemapImpl throws on
    // an id missing from the table, whereas the loop below copes with one.
    if (stage.encodings.empty() && (stage.identity_count != 0 || !stage.id_map.empty()) &&
        CoveredByIds(poly, stage)) {
        if (stage.identity_count != 0) return ReplaceAllocator(poly, target);
        return RemapImpl(poly, target, stage.id_map);
    }
    Poly result(target, 0.0);
    std::vector<IndexType> pending;
    for (const auto &[key, c] : poly) {
        Poly product(target, c);
        pending.clear();
        bool vanishes = false;
        for (IndexType v : key) {
            if (const Poly *encoding = stage.FindEncoding(v)) {
                CheckAllocator(encoding->allocator(), target);
                product *= *encoding;
            } else if (auto w = stage.FindTarget(v)) {
                CheckAllocator(stage.allocator, target);
                pending.push_back(*w);
            } else if (poly.allocator() == target) {
                // The stage does not mention this variable, but the polynomial is already over the
                // target, so the id stays valid.
                pending.push_back(v);
            } else {
                // With no counterpart in the target, the variable takes its whole term away. If x0
                // maps to y0 and x1 to nothing, 2 x0 + 3 x0 x1 becomes 2 y0.
                vanishes = true;
                break;
            }
        }
        if (vanishes) continue;
        // The one-to-one factors go in as a single monomial, sorted because renumbering need not
        // keep the ids in order.
        if (!pending.empty()) product *= Poly(target, Symbols::Sorted(pending));
        result += std::move(product);
    }
    return result;
}

}  // namespace

bool IntermediateMappingBody::Contains(IndexType id) const {
    if (encodings.find(id) != encodings.end()) return true;
    if (identity_count != 0) return id < identity_count;
    return id_map.find(id) != id_map.end();
}

// A nonzero identity_count takes precedence; id_map is then not consulted.
std::optional<IndexType> IntermediateMappingBody::FindTarget(IndexType id) const {
    if (identity_count != 0) {
        if (id < identity_count) return id;
        return std::nullopt;
    }
    auto it = id_map.find(id);
    if (it == id_map.end()) return std::nullopt;
    return it->second;
}

const Poly *IntermediateMappingBody::FindEncoding(IndexType id) const {
    auto it = encodings.find(id);
    return it == encodings.end() ? nullptr : &it->second;
}

// Sources at or above `limit` are left out of the result. `stage` is moved from only when nothing
// was accumulated and no source has to be filtered.
IntermediateMappingBody Compose(const IntermediateMappingBody &accumulated, IntermediateMappingBody &&stage,
                                const std::shared_ptr<VariableAllocator> &target, std::optional<std::uint64_t> limit) {
    if (accumulated.empty()) {
        if (AllBelow(stage, limit)) return std::move(stage);
        IntermediateMappingBody result;
        for (const auto &[source, poly] : stage.encodings) {
            if (Below(source, limit)) result.encodings.try_emplace(source, poly);
        }
        // Filtering turns an identity into table entries: a count of 5 under a limit of 3 becomes
        // 0, 1 and 2, each mapped to itself.
        stage.ForEachOneToOne([&](IndexType source, IndexType to) {
            if (!Below(source, limit)) return;
            result.id_map.try_emplace(source, to);
            result.allocator = target;
        });
        return result;
    }

    IntermediateMappingBody result;
    for (const auto &[source, poly] : accumulated.encodings) {
        if (Below(source, limit)) result.encodings.try_emplace(source, Rewrite(poly, stage, target));
    }
    // A link from a to b continues to whatever the stage makes of b: another id, a copy of its
    // encoding, or b itself if the stage does not mention it. With 4 mapped to 1 and a stage
    // sending 1 to 0, 4 ends at 0.
    accumulated.ForEachOneToOne([&](IndexType a, IndexType b) {
        if (!Below(a, limit)) return;
        if (auto c = stage.FindTarget(b)) {
            CheckAllocator(stage.allocator, target);
            result.id_map.try_emplace(a, *c);
            result.allocator = target;
        } else if (const Poly *encoding = stage.FindEncoding(b)) {
            CheckAllocator(encoding->allocator(), target);
            result.encodings.try_emplace(a, *encoding);
        } else {
            result.id_map.try_emplace(a, b);
            result.allocator = target;
        }
    });
    // Sources that only this stage replaced.
    for (const auto &[source, poly] : stage.encodings) {
        // Sources known to the accumulated body were carried through the stage above, so the
        // stage's own entry for such an id must not compete with that result.
        if (Below(source, limit) && !accumulated.Contains(source)) result.encodings.try_emplace(source, poly);
    }
    stage.ForEachOneToOne([&](IndexType source, IndexType to) {
        if (!Below(source, limit) || accumulated.Contains(source)) return;
        result.id_map.try_emplace(source, to);
        result.allocator = target;
    });
    return result;
}

// Ids are kept, so each must denote the same variable in the new allocator. A sparse form is
// handed on without rebuilding its terms.
Poly ReplaceAllocator(const Poly &poly, std::shared_ptr<VariableAllocator> allocator) {
    if (poly.sparse_form()) return Poly(std::move(allocator), poly.sparse_form());
    Poly result(std::move(allocator), 0.0);
    if (!poly.terms().empty()) result.Expression() = poly.terms();
    return result;
}

// Keys are sorted again since the table may reverse them: with 2 sent to 5 and 3 to 1, the key (2,
// 3) becomes (1, 5).
Poly RemapImpl(const Poly &poly, const std::shared_ptr<VariableAllocator> &target, const IdTable &ids) {
    PolyBuilder builder(target, poly.size());
    std::vector<IndexType> mapped;
    for (const auto &[key, c] : poly) {
        mapped.clear();
        for (IndexType id : key) {
            auto it = ids.find(id);
            if (it == ids.end()) throw std::out_of_range("variable id missing from the id map");
            mapped.push_back(it->second);
        }
        builder.AddTerm(Symbols::Sorted(mapped), c);
    }
    return builder.Build();
}

}  // namespace libzel::detail

namespace libzel {

// An id has meaning only within its allocator, so a variable from another one is rejected even if
// its id matches.
bool IntermediateMapping::Contains(const Poly &variable) const {
    if (!input_allocator || variable.allocator() != input_allocator || !variable.IsVariable()) return false;
    return body.Contains(variable.FrontTerm().first[0]);
}

// Takes a bare id, so the caller must make sure it belongs to the input allocator.
std::optional<Poly> IntermediateMapping::Find(IndexType id) const {
    if (const Poly *encoding = body.FindEncoding(id)) return *encoding;
    if (auto target = body.FindTarget(id)) return Poly(body.allocator, Symbols{*target});
    return std::nullopt;
}

}  // namespace libzel
