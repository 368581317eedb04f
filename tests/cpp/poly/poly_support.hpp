// Small builders shared by the polynomial tests.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "libzel/poly/poly.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::testing {

inline std::shared_ptr<VariableAllocator> MakeAllocator(const std::vector<VariableType> &types) {
    auto allocator = std::make_shared<VariableAllocator>();
    for (VariableType type : types) allocator->Allocate(type, {}, {});
    return allocator;
}

inline std::shared_ptr<VariableAllocator> MakeRealAllocator(std::size_t count) {
    return MakeAllocator(std::vector<VariableType>(count, VariableType::Real));
}

// The single variable `id` as a polynomial.
inline Poly Var(const std::shared_ptr<VariableAllocator> &allocator, IndexType id) {
    return Poly(allocator, Symbols{id});
}

inline Poly TermPoly(const std::shared_ptr<VariableAllocator> &allocator, Symbols key, double c) {
    return Poly(allocator, Poly::Term(std::move(key), c));
}

// A sparse-form polynomial from the arrays of its form, as written.
inline Poly SparsePoly(const std::shared_ptr<VariableAllocator> &allocator, std::vector<std::uint32_t> row_ids,
                       std::vector<std::uint64_t> row_offsets, std::vector<std::uint32_t> col_ids,
                       std::vector<double> values, std::uint32_t none_id) {
    detail::QuadCsr form;
    form.row_ids.assign(row_ids.begin(), row_ids.end());
    form.row_offsets.assign(row_offsets.begin(), row_offsets.end());
    form.col_ids.assign(col_ids.begin(), col_ids.end());
    form.values.assign(values.begin(), values.end());
    form.none_id = none_id;
    return Poly(allocator, detail::ShareQuadCsr(std::move(form)));
}

// Keys and coefficients in iteration order.
inline std::vector<std::pair<std::vector<IndexType>, double>> TermList(const Poly &p) {
    std::vector<std::pair<std::vector<IndexType>, double>> out;
    for (const auto &[key, c] : p) out.emplace_back(std::vector<IndexType>(key.begin(), key.end()), c);
    return out;
}

using TermVector = std::vector<std::pair<std::vector<IndexType>, double>>;

// Scaling written as in the math, for building expected polynomials
// (libzel's own operator+ adds constants).
inline Poly operator*(double c, Poly p) { return p *= c; }

}  // namespace libzel::testing
