// Products summed straight into the dense table of their sparse form.
#include "dense_product.hpp"

#include "libzel/poly/poly_builder.hpp"

namespace libzel::detail {

bool DenseProductTarget::Fits(const VariableAllocator *allocator, std::uint64_t expected) {
    if (!PolyBuilder::SpeculatesSparseForm(allocator, expected)) return false;
    // At most two cells a term (halved, as a saturated count may not double).
    return (DenseQuadTable::CellCount(static_cast<std::uint32_t>(allocator->size())) + 1) / 2 <= expected;
}

DenseProductTarget::DenseProductTarget(const VariableAllocator &allocator)
    : allocator_(allocator), n_(static_cast<std::uint32_t>(allocator.size())), table_(n_) {}

// As the builder's buffer takes a square or a variable it cannot hold.
void DenseProductTarget::AddOtherQuadraticTerm(IndexType i, IndexType j, double c) {
    if (i == j) {
        switch (allocator_.record(i).type) {
            case VariableType::Ising: return AddConstant(c);        // s*s = 1
            case VariableType::Binary: return AddLinearTerm(i, c);  // x*x = x
            case VariableType::Integer:
            case VariableType::Real: break;
        }
    }
    if (std::max(i, j) < n_) return Add(std::min(i, j), std::max(i, j), c);
    failed_ = true;
}

void DenseProductTarget::AddTerm(const Symbols &key, double c) {
    if (key.size() <= 2 && (key.empty() || key[key.size() - 1] < n_)) {
        switch (key.size()) {
            case 0: return AddConstant(c);
            case 1: return Add(n_, key[0], c);
            default:
                if (key[0] <= key[1]) return Add(key[0], key[1], c);
        }
    }
    failed_ = true;
}

void DenseProductTarget::AddTerms(std::span<Poly::Term> terms, const std::shared_ptr<VariableAllocator> &) {
    for (const Poly::Term &t : terms) AddTerm(t.first, t.second);
}

Poly DenseProductTarget::Build(const std::shared_ptr<VariableAllocator> &allocator) const {
    return Poly(allocator, ShareQuadCsr(table_.Finish(added_)));
}

}  // namespace libzel::detail
