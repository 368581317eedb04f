#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel {
namespace {

// Walks the merged ids of two ascending keys once per distinct id and hands
// each id with the number of times it stays in the product.
// The types are only read for repeated ids.
template <typename Emit>
void MergeKeys(const Symbols &a, const Symbols &b, const VariableAllocator *allocator, Emit emit) {
    const IndexType *i = a.begin(), *ie = a.end();
    const IndexType *j = b.begin(), *je = b.end();
    while (i != ie || j != je) {
        IndexType id = j == je || (i != ie && *i < *j) ? *i : *j;
        std::uint64_t n = 0;
        for (; i != ie && *i == id; ++i) ++n;
        for (; j != je && *j == id; ++j) ++n;
        if (n >= 2) {
            switch (allocator->record(id).type) {
                case VariableType::Binary: n = 1; break;            // x*x = x
                case VariableType::Ising: n = n % 2; break;         // s*s = 1
                case VariableType::Integer:
                case VariableType::Real: break;
            }
        }
        emit(id, n);
    }
}

}  // namespace

Symbols MultiplySymbols(const Symbols &a, const Symbols &b, const Poly &p) {
    if (a.size() == 1 && b.size() == 1) {
        IndexType u = a[0], w = b[0];
        if (u != w) return Symbols::Pair(u, w);
        switch (p.allocator()->record(u).type) {
            case VariableType::Binary: return Symbols{u};
            case VariableType::Ising: return Symbols();
            default: return Symbols::Pair(u, u);
        }
    }
    detail::CheckSymbolsSize(std::uint64_t{a.size()} + b.size());
    // Counting first lets the product key be allocated at its exact size.
    const VariableAllocator *allocator = p.allocator().get();
    std::uint64_t size = 0;
    MergeKeys(a, b, allocator, [&size](IndexType, std::uint64_t n) { size += n; });
    Symbols product = Symbols::WithSize(size);
    IndexType *out = product.data();
    MergeKeys(a, b, allocator, [&out](IndexType id, std::uint64_t n) { out = std::fill_n(out, n, id); });
    return product;
}

}  // namespace libzel
