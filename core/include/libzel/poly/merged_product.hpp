// Multiplying out a product of polynomials with equal keys merged after every
// factor, for the expansions behind substitution and encoding.
//
// A term that holds one replaced variable k times (y^k, y an Integer encoded
// by three Binary variables) multiplies out into |y|^k products but only a
// few distinct keys; merging as the product is formed costs k small products
// instead.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "libzel/poly/poly.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/poly_map.hpp"

namespace libzel::detail {

// Hands sink(key, coefficient) the terms of factors[0] * ... * factors[m-1],
// each key once, in the order in which the keys first appear when the
// product is multiplied out term by term with factors[0] varying slowest
// and the last factor fastest. Coefficients are the term-by-term sums up to
// rounding; a sum of zero is handed on as well. `carrier` gives
// MultiplySymbols the variable types.
template <typename Sink>
void ForEachMergedProductTerm(std::span<const Poly *const> factors, const Poly &carrier, Sink &&sink) {
    // The keys an entry makes depend on its key only, so keeping each key at
    // its first appearance keeps the order of first appearance of the whole.
    PolyMapType merged;
    PolyMapType next;
    merged.try_emplace(Symbols(), 1.0);
    for (auto factor = factors.rbegin(); factor != factors.rend(); ++factor) {
        next.clear();
        for (const auto &[k1, c1] : **factor) {
            for (const auto &[k2, c2] : merged) {
                Symbols key = k1.empty() ? k2 : k2.empty() ? k1 : MultiplySymbols(k1, k2, carrier);
                auto [it, inserted] = next.try_emplace(std::move(key), c1 * c2);
                if (!inserted) it->second += c1 * c2;
            }
        }
        std::swap(merged, next);
    }
    for (const auto &[key, c] : merged) sink(key, c);
}

// Whether a factor list (in key order, so a repeated variable's factors are
// adjacent) holds one replacement more than once.
inline bool HasRepeatedFactor(std::span<const Poly *const> factors) {
    return std::adjacent_find(factors.begin(), factors.end()) != factors.end();
}

// Saturating arithmetic for term counts.
inline std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return b != 0 && a > kMax / b ? kMax : a * b;
}
inline std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return a > kMax - b ? kMax : a + b;
}

// The distinct keys of p^r for p of `size` terms: no more than the products,
// size^r, nor than the ways of sharing r among the terms.
inline std::uint64_t PowerKeyBound(std::uint64_t size, std::uint64_t r) {
    if (size <= 1 || r == 0) return size == 0 && r > 0 ? 0 : 1;
    std::uint64_t products = 1;
    for (std::uint64_t k = 0; k < r && products != std::numeric_limits<std::uint64_t>::max(); ++k) {
        products = SaturatingProduct(products, size);
    }
    // C(r + size - 1, size - 1), built as C(r + j, j) for j = 1 .. size - 1;
    // each step is exact in 128 bits until it saturates.
    std::uint64_t shares = 1;
    for (std::uint64_t j = 1; j < size && shares < products; ++j) {
        const unsigned __int128 next = static_cast<unsigned __int128>(shares) * (r + j) / j;
        shares = next > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                  : static_cast<std::uint64_t>(next);
    }
    return std::min(products, shares);
}

// The term-by-term expansion gives each key's exact sum in the order its
// products come; the merged walk stands in for it only from this many
// products of one term on (y^k of an encoded y for large k), where the
// expansion would not finish.
inline constexpr std::uint64_t kMergedProductsFrom = std::uint64_t{1} << 20;

inline bool ExpandsPastMergeBound(std::span<const Poly *const> factors) {
    std::uint64_t products = 1;
    for (const Poly *factor : factors) products = SaturatingProduct(products, factor->size());
    return products >= kMergedProductsFrom;
}

// Whether a term's factors (in key order) are expanded by the merged walk.
inline bool TakesMergedProduct(std::span<const Poly *const> factors) {
    return HasRepeatedFactor(factors) && ExpandsPastMergeBound(factors);
}

// The term count a builder is told for an expansion of `products` term
// products (saturated) that give at most `keys` distinct keys: the product
// count while it is below the buffering estimate, so that the builder picks
// the form it would pick for the products themselves, else no more room
// than the keys need.
inline std::uint64_t AnnouncedTermCount(std::uint64_t products, std::uint64_t keys) {
    if (products <= PolyBuilder::kBufferedEstimate) return products;
    return std::max(PolyBuilder::kBufferedEstimate, std::min(products, keys));
}

}  // namespace libzel::detail
