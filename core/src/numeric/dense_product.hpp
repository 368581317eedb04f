// A product of many terms summed straight into the dense table of its sparse
// form; shared by the matrix products and einsum.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "libzel/poly/poly.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::detail {

// The terms of one large product summed straight into a dense table, where
// a builder speculating on the sparse form would go through that table
// anyway: the same cells get the same terms in the same order, without the
// builder's packed copy of every term. A term the builder would take off the
// sparse form (a degree above two, a variable issued after the bet) fails
// the target, and the element is built again the builder's way.
class DenseProductTarget {
  public:
    // Whether an element of `expected` term products goes this way.
    static bool Fits(const VariableAllocator *allocator, std::uint64_t expected);

    explicit DenseProductTarget(const VariableAllocator &allocator);

    void AddConstant(double c) { Add(n_, n_, c); }
    void AddLinearTerm(IndexType i, double c) {
        if (i < n_) return Add(n_, i, c);
        failed_ = true;
    }
    void AddQuadraticTerm(IndexType i, IndexType j, double c) {
        if (i != j && std::max(i, j) < n_) return Add(std::min(i, j), std::max(i, j), c);
        AddOtherQuadraticTerm(i, j, c);
    }
    // values[k] * factor times variables ids[k] and j, as AddQuadraticTerm
    // adds them one by one.
    void AddQuadraticTerms(std::span<const IndexType> ids, IndexType j, std::span<const double> values,
                           double factor) {
        if (j >= n_) {
            for (std::size_t k = 0; k < ids.size(); ++k) AddQuadraticTerm(ids[k], j, values[k] * factor);
            return;
        }
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const std::size_t run = table_.AddPairsWith(ids.subspan(k), j, values.subspan(k), factor);
            added_ += run;
            k += run;
            if (k < ids.size()) AddOtherQuadraticTerm(ids[k], j, values[k] * factor);
        }
    }
    void AddTerm(const Symbols &key, double c);
    // As the builder's buffer packs the terms of a product.
    void AddTerms(std::span<Poly::Term> terms, const std::shared_ptr<VariableAllocator> &allocator);

    bool failed() const noexcept { return failed_; }
    Poly Build(const std::shared_ptr<VariableAllocator> &allocator) const;

  private:
    void Add(std::uint32_t row, std::uint32_t col, double c) {
        table_.Add(row, col, c);
        ++added_;
    }
    void AddOtherQuadraticTerm(IndexType i, IndexType j, double c);

    const VariableAllocator &allocator_;
    std::uint32_t n_;
    DenseQuadTable table_;
    std::uint64_t added_ = 0;
    bool failed_ = false;
};

}  // namespace libzel::detail
