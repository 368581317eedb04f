// The expansion behind polynomial substitution, over any lookup.
//
// `lookup(id)` yields a pointer to the replacement of a variable, or null when
// the variable stays. Replacements are used in place, never copied. Every key
// product goes through MultiplySymbols under the target allocator, so the
// result never holds x*x for a Binary x nor s*s for an Ising s. A term that
// holds a replaced variable more than once is multiplied out term by term
// unless its products reach kMergedProductsFrom; then its keys are merged as
// it goes (merged_product.hpp), in the same order of terms.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <source_location>
#include <utility>
#include <vector>

#include "libzel/poly/merged_product.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/poly_builder.hpp"

namespace libzel::detail {

template <typename Lookup>
Poly SubstitutePolys(const Poly &poly, const std::shared_ptr<VariableAllocator> &target, Lookup &&lookup) {
    const std::shared_ptr<VariableAllocator> &own = poly.allocator();
    // Without any allocator there is no variable to replace.
    if (!target && !own) return poly;
    bool own_mismatch = own && target && own != target;

    // First pass: every check before any term is made, the term count the
    // expansion will produce before equal keys merge, and a bound on the keys
    // of each term (a repeated variable's powers share keys).
    // Both saturate: a count past 2^64 - 1 only has to pick the largest mode.
    std::uint64_t expected = 0;
    std::uint64_t keys = 0;
    for (const auto &[key, c] : poly) {
        std::uint64_t product = 1;
        std::uint64_t bound = 1;
        for (const IndexType *id = key.begin(); id != key.end();) {
            const IndexType *run = std::find_if(id, key.end(), [id](IndexType other) { return other != *id; });
            if (const Poly *r = lookup(*id)) {
                if (r->allocator() && target && r->allocator() != target) ThrowAllocatorMismatch();
                const auto repeats = static_cast<std::uint64_t>(run - id);
                for (std::uint64_t k = 0; k < repeats; ++k) product = SaturatingProduct(product, r->size());
                bound = SaturatingProduct(bound, PowerKeyBound(r->size(), repeats));
            } else if (own_mismatch) {
                ThrowAllocatorMismatch();
            }
            id = run;
        }
        expected = SaturatingSum(expected, product);
        keys = SaturatingSum(keys, bound);
    }

    // The count picks the builder's mode: the exact expansion size while it
    // is small.
    PolyBuilder builder(target, AnnouncedTermCount(expected, keys), std::source_location::current());

    // Kept ids and factors of the current term; reused so that no term
    // allocates on its own.
    std::vector<IndexType> kept;
    std::vector<const Poly *> factors;
    Poly carrier(target, 0.0);  // hands MultiplySymbols the target's variable types

    auto expand = [&](auto &self, std::size_t depth, const Symbols &k, double a) -> void {
        if (depth == factors.size()) {
            builder.AddTerm(k, a);
            return;
        }
        for (const auto &[k2, c2] : *factors[depth]) {
            if (k.empty()) {
                self(self, depth + 1, k2, c2 * a);
            } else if (k2.empty()) {
                self(self, depth + 1, k, c2 * a);
            } else {
                self(self, depth + 1, MultiplySymbols(k, k2, carrier), c2 * a);
            }
        }
    };

    for (const auto &[key, c] : poly) {
        kept.clear();
        factors.clear();
        for (IndexType id : key) {
            if (const Poly *r = lookup(id)) {
                factors.push_back(r);
            } else {
                kept.push_back(id);
            }
        }
        if (factors.empty()) {
            builder.AddTerm(key, c);
        } else if (TakesMergedProduct(factors)) {
            const Symbols start(kept.begin(), kept.end());
            ForEachMergedProductTerm(factors, carrier, [&](const Symbols &k, double a) {
                if (start.empty()) {
                    builder.AddTerm(k, c * a);
                } else if (k.empty()) {
                    builder.AddTerm(start, c * a);
                } else {
                    builder.AddTerm(MultiplySymbols(start, k, carrier), c * a);
                }
            });
        } else {
            expand(expand, 0, Symbols(kept.begin(), kept.end()), c);
        }
    }
    return builder.Build();
}

}  // namespace libzel::detail
