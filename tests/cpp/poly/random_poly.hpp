// Random polynomials with their brute-force reference, for product, square
// and sum tests.
#pragma once

#include <memory>
#include <random>
#include <vector>

#include "libzel/poly/poly.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "poly_support.hpp"
#include "reference_poly.hpp"

namespace libzel::testing {

struct RandomPolyPair {
    Poly poly;
    ReferencePoly reference;
};

inline std::vector<VariableType> TypesOf(const VariableAllocator &allocator) {
    std::vector<VariableType> types;
    for (const auto &r : allocator.records()) types.push_back(r.type);
    return types;
}

// `terms` random terms of degree 0 to `max_degree` over the allocator's
// variables, keys reduced by the type rules. `sparse` builds it through a
// speculating builder (sparse form when the degree allows), else adds the
// terms to a table.
inline RandomPolyPair RandomPoly(const std::shared_ptr<VariableAllocator> &allocator, std::size_t terms,
                                 int max_degree, std::uint32_t seed, bool sparse = false) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<IndexType> id(0, static_cast<IndexType>(allocator->size() - 1));
    std::uniform_int_distribution<int> degree(0, max_degree);
    std::uniform_real_distribution<double> coefficient(-2.0, 2.0);
    ReferencePoly reference(TypesOf(*allocator));
    PolyBuilder builder(allocator, sparse ? PolyBuilder::kMaxMinPackedTerms : 0);
    Poly table(allocator, 0.0);
    for (std::size_t t = 0; t < terms; ++t) {
        std::vector<IndexType> ids(static_cast<std::size_t>(degree(rng)));
        for (auto &i : ids) i = id(rng);
        const auto key = reference.Normalize(ids);
        const double c = coefficient(rng);
        reference.AddTerm(key, c);
        if (sparse) {
            builder.AddTerm(Symbols(std::span<const IndexType>(key)), c);
        } else {
            table += TermPoly(allocator, Symbols(std::span<const IndexType>(key)), c);
        }
    }
    return {sparse ? builder.Build() : std::move(table), std::move(reference)};
}

}  // namespace libzel::testing
