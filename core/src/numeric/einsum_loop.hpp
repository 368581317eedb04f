// The evaluation half of einsum: the plan the subscripts turn into, and the
// loops that visit every combination of letter values and add its product to
// a builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "libzel/array/num_array.hpp"
#include "libzel/array/poly_array.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/poly_builder.hpp"

namespace libzel::detail {

// The letter 0x7F marks an ellipsis axis stretched by broadcasting; it has no
// IndexRange and always reads index 0.
inline constexpr char kBroadcastLetter = 0x7F;

// One letter of the plan; `index` is its current value while combinations run.
struct IndexRange {
    char label;
    std::size_t index;
    std::size_t size;
};

// The operands split by kind, each with one letter per axis.
struct EinsumGroups {
    std::vector<const NumArray<double> *> numbers;
    std::vector<std::vector<char>> number_letters;
    std::vector<const PolyArray *> polys;
    std::vector<std::vector<char>> poly_letters;
};

// A polynomial operand whose elements are all single terms c*x.
struct MonomialArray {
    std::vector<IndexType> ids;
    std::vector<double> coefficients;
    std::vector<std::size_t> strides;  // row-major, in elements
};

// A running product of polynomial factors; equal keys are not merged.
struct TermProduct {
    std::vector<Poly::Term> terms;
    const Poly *source = nullptr;

    void Assign(const Poly &p, double x);
    void Multiply(const Poly &q, TermProduct &scratch);
};

// Meets `p`'s allocator with `common`, the one met so far (null while none
// was): false when the two differ.
inline bool MeetAllocator(std::shared_ptr<VariableAllocator> &common, const Poly &p) {
    if (!p.allocator()) return true;
    if (!common) common = p.allocator();
    return common == p.allocator();
}

// The common allocator of all polynomial elements (null when none has one);
// the allocator mismatch when two differ.
std::shared_ptr<VariableAllocator> CommonVariableAllocator(std::span<const PolyArray *const> polys);
// The fast-path form of one or two operands of single terms, else nothing.
std::optional<std::vector<MonomialArray>> ExtractMonomialArrays(std::span<const PolyArray *const> polys);

// Fills the elements of `output` whose index on axis 0 lies in [begin, end);
// `plan` starts with the output letters in axis order.
void LoopForOutputPolyArray(PolyArray &output, std::size_t begin, std::size_t end, std::vector<IndexRange> plan,
                            const EinsumGroups &groups, const std::shared_ptr<VariableAllocator> &allocator,
                            std::uint64_t expected_terms, const std::vector<MonomialArray> *monomials);

// The sum of every combination, all letters summed (the 0-d result).
Poly EvaluateToPoly(std::vector<IndexRange> plan, const EinsumGroups &groups);
// Fills a zero-initialised output whose shape is that of the first letters.
void EvaluateToArray(PolyArray &output, std::vector<IndexRange> plan, const EinsumGroups &groups);

}  // namespace libzel::detail
