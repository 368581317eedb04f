/*
 * Multiplies polynomials by forming every pairwise product of terms and letting a PolyBuilder
 * gather them into the result. Constant operands are handled first, by scaling the other operand,
 * so only two non-constant operands reach the allocator check and MultiplyPolys. That function
 * feeds the builder directly when one chunk suffices; otherwise pool threads fill a buffer for
 * each range of rows, and the calling thread hands the buffers to the builder.
 */
#include <utility>
#include <vector>

#include "libzel/poly/poly.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/poly_chunks.hpp"
#include "libzel/process/thread_pool.hpp"

namespace libzel {
namespace {

// The size test comes first, so FrontTerm is read only when there is a term. No terms at all
// counts as a constant too.
bool IsConstant(const Poly &p) { return p.size() == 0 || (p.size() == 1 && p.FrontTerm().first.empty()); }

// Every term of `b` times the terms [first, last) of `a`, in that order.
template <typename Sink, typename ATerms>
void MultiplyRows(const ATerms &a_terms, std::uint64_t first, std::uint64_t last, const Poly &a, const Poly &b,
                  Sink &sink) {
    for (std::uint64_t i = first; i < last; ++i) {
        const auto &[ka, ca] = a_terms[i];
        for (const auto &[kb, cb] : b) sink.AddTerm(MultiplySymbols(ka, kb, a), ca * cb);
    }
}

Poly MultiplyInParallel(const Poly &a, const Poly &b, std::size_t chunks, PolyBuilder &builder) {
    // Random access to a's terms: its term vector, or one decoded copy.
    std::vector<Poly::Term> decoded;
    if (a.sparse_form()) decoded = detail::CollectTerms(a.begin(), a.end());
    // a_terms points into either decoded or a itself, so both must stay alive and unchanged until
    // the parallel work is done.
    const Poly::Term *a_terms = a.sparse_form() ? decoded.data() : a.terms().values().data();

    const std::uint64_t terms_b = b.size();
    auto buffers = GlobalThreadPool.ParallelCollect<std::uint64_t>(
        0, a.size(), chunks, [&](std::uint64_t first, std::uint64_t last) {
            // Each chunk writes only to its own buffer, sized for its share of products: 3 rows
            // against 5 terms of b make 15.
            PolyBuilder::Buffer buffer(builder.allocator(), builder.variable_count(), builder.speculative(),
                                       terms_b * (last - first));
            MultiplyRows(a_terms, first, last, a, b, buffer);
            return buffer;
        });
    builder.ReserveBuffers(buffers.size());
    for (auto &buffer : buffers) builder.AddBuffer(std::move(buffer));
    return builder.Build();
}

}  // namespace

namespace detail {

Poly MultiplyPolys(const Poly &a, const Poly &b) {
    const std::uint64_t terms_a = a.size(), terms_b = b.size();
    // The product of the term counts is the number of AddTerm calls, before equal keys meet.
    PolyBuilder builder(a.allocator(), terms_a * terms_b);
    const std::size_t chunks =
        MultiplyChunkCount(terms_a, terms_b, a.Degree(), b.Degree(), PolyThreadLimit(), NumThreads);
    if (chunks > 1) return MultiplyInParallel(a, b, chunks, builder);
    for (const auto &[ka, ca] : a) {
        for (const auto &[kb, cb] : b) builder.AddTerm(MultiplySymbols(ka, kb, a), ca * cb);
    }
    return builder.Build();
}

}  // namespace detail

Poly operator*(const Poly &a, const Poly &b) {
    if (IsConstant(a)) {
        Poly product(b);
        product *= static_cast<double>(a);
        return product;
    }
    if (IsConstant(b)) {
        Poly product(a);
        product *= static_cast<double>(b);
        return product;
    }
    // Comes after the constant cases, so a constant may have a different allocator from the other
    // operand.
    if (a.allocator() != b.allocator()) detail::ThrowAllocatorMismatch();
    return detail::MultiplyPolys(a, b);
}

namespace {

// Shared by both forms of operator*=; `Other` decides copy or move where
// other is assigned.
template <typename Other>
Poly &MultiplyInPlace(Poly &self, Other &&other) {
    if (other.size() == 0) return self *= 0.0;
    if (IsConstant(other)) return self *= static_cast<double>(other);
    if (self.size() == 0) {
        self = std::forward<Other>(other);
        return self *= 0.0;
    }
    if (IsConstant(self)) {
        // Must be read before the assignment below overwrites self.
        const double value = static_cast<double>(self);
        self = std::forward<Other>(other);
        return self *= value;
    }
    if (self.allocator() != other.allocator()) detail::ThrowAllocatorMismatch();
    // Built as a separate polynomial because self is read throughout, and other may be self, as in
    // p *= p.
    Poly product = detail::MultiplyPolys(self, other);
    self = std::move(product);
    return self;
}

}  // namespace

Poly &Poly::operator*=(const Poly &other) { return MultiplyInPlace(*this, other); }

// The moved-from operand gives up its terms only when this polynomial is empty or constant and
// other is not; a full product just reads it.
Poly &Poly::operator*=(Poly &&other) { return MultiplyInPlace(*this, std::move(other)); }

}  // namespace libzel
