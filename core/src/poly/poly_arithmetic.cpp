// Sums, negation, products, scaling and division of polynomials.
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/poly_chunks.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/process/thread_pool.hpp"
#include "term_table.hpp"

namespace libzel {
namespace {

// The form is shared and immutable: a successful operation points this
// polynomial at a new form and leaves the old one to its other holders.
template <typename Op>
bool ReplaceSparseForm(std::shared_ptr<const detail::QuadCsr> &form, Op op) {
    if (!form) return false;
    std::optional<detail::QuadCsr> result = op(*form);
    if (!result) return false;
    form = detail::ShareQuadCsr(std::move(*result));
    return true;
}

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
    const Poly::Term *a_terms = a.sparse_form() ? decoded.data() : a.terms().values().data();

    const std::uint64_t terms_b = b.size();
    auto buffers = GlobalThreadPool.ParallelCollect<std::uint64_t>(
        0, a.size(), chunks, [&](std::uint64_t first, std::uint64_t last) {
            PolyBuilder::Buffer buffer(builder.allocator(), builder.variable_count(), builder.speculative(),
                                       terms_b * (last - first));
            MultiplyRows(a_terms, first, last, a, b, buffer);
            return buffer;
        });
    builder.ReserveBuffers(buffers.size());
    for (auto &buffer : buffers) builder.AddBuffer(std::move(buffer));
    return builder.Build();
}

// The product of two polynomials that both have terms, neither a single
// constant, with one allocator.
Poly MultiplyPolys(const Poly &a, const Poly &b) {
    const std::uint64_t terms_a = a.size(), terms_b = b.size();
    PolyBuilder builder(a.allocator(), terms_a * terms_b);
    const std::size_t chunks =
        detail::MultiplyChunkCount(terms_a, terms_b, a.Degree(), b.Degree(), detail::PolyThreadLimit(), NumThreads);
    if (chunks > 1) return MultiplyInParallel(a, b, chunks, builder);
    for (const auto &[ka, ca] : a) {
        for (const auto &[kb, cb] : b) builder.AddTerm(MultiplySymbols(ka, kb, a), ca * cb);
    }
    return builder.Build();
}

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
        const double value = static_cast<double>(self);
        self = std::forward<Other>(other);
        return self *= value;
    }
    if (self.allocator() != other.allocator()) detail::ThrowAllocatorMismatch();
    Poly product = MultiplyPolys(self, other);
    self = std::move(product);
    return self;
}

}  // namespace

// --- Sums --------------------------------------------------------------------

bool Poly::MergeSparseForms(const Poly &other) {
    if (!other.sparse_) return false;
    if (other.sparse_->values.empty()) return true;
    if (sparse_ && !sparse_->values.empty()) {
        const detail::QuadCsr *forms[] = {sparse_.get(), other.sparse_.get()};
        IndexType none_id = std::max(sparse_->none_id, other.sparse_->none_id);
        sparse_ = detail::ShareQuadCsr(detail::MergeQuadCsrMany(forms, none_id));
        return true;
    }
    if (!sparse_ && !terms_.empty()) return false;
    // Nothing here yet: share the other's immutable form.
    sparse_ = other.sparse_;
    return true;
}

void Poly::AddIntoAndAdopt(Poly &&other) {
    other.AdoptAllocator(allocator_);
    if (sparse_) {
        // Read in place: a table of the form would only be walked once.
        if (!sparse_->values.empty()) other.AddTerms(*this);
    } else if (!terms_.empty()) {
        other.AddTerms(std::move(terms_));
    }
    *this = std::move(other);
}

Poly &Poly::operator+=(const Poly &other) {
    if (&other == this) return *this += Poly(other);
    AdoptAllocator(other.allocator_);
    if (MergeSparseForms(other)) return *this;
    std::size_t count = size();
    std::size_t other_count = other.size();
    // Copying the larger operand pays only when it is clearly larger.
    if (other_count <= count + other_count / 8) {
        AddTerms(other);
    } else {
        AddIntoAndAdopt(Poly(other));
    }
    return *this;
}

Poly &Poly::operator+=(Poly &&other) {
    if (&other == this) return *this += Poly(other);
    AdoptAllocator(other.allocator_);
    if (MergeSparseForms(other)) return *this;
    if (other.size() > size()) {
        AddIntoAndAdopt(std::move(other));
    } else {
        AddTerms(std::move(other.Expression()));
    }
    return *this;
}

void Poly::Negate() {
    if (NegateSparseForm()) return;
    for (auto &term : Expression()) term.second = -term.second;
}

Poly Poly::operator-() const {
    Poly negated(*this);
    negated.Negate();
    return negated;
}

Poly &Poly::operator-=(const Poly &other) { return *this += -other; }

Poly operator-(const Poly &a, const Poly &b) {
    if (!a.sparse_ && !b.sparse_ && a.terms_.size() <= 1 && b.terms_.size() <= 1) return Poly::SumOfSmall(a, b, -1.0);
    Poly difference(a);
    difference -= b;
    return difference;
}

Poly &Poly::operator-=(Poly &&other) {
    Poly negated(std::move(other));
    negated.Negate();
    return *this += std::move(negated);
}

Poly operator+(const Poly &p, double value) {
    // The copy has room for the constant, so adding it never regrows.
    Poly sum = p.sparse_ || IsWithinZeroTolerance(value) ? Poly(p) : Poly(p, p.terms_.size() + 1);
    sum += value;
    return sum;
}

Poly operator-(double value, Poly &&p) {
    Poly difference(std::move(p));
    difference.Negate();
    difference += value;
    return difference;
}

// Each operand at most one term in its table: a + sign * b is made in
// place, a's term first, as the general roads order it.
Poly Poly::SumOfSmall(const Poly &a, const Poly &b, double sign) {
    Poly sum;
    sum.allocator_ = a.allocator_ ? a.allocator_ : b.allocator_;
    if (a.allocator_ && b.allocator_ && a.allocator_ != b.allocator_) detail::ThrowAllocatorMismatch();
    if (a.terms_.empty() && b.terms_.empty()) return sum;
    sum.terms_.reserve(2);
    if (!a.terms_.empty()) sum.terms_.try_emplace(a.terms_.begin()->first, a.terms_.begin()->second);
    if (!b.terms_.empty()) detail::AddTermTo(sum.terms_, b.terms_.begin()->first, sign * b.terms_.begin()->second);
    return sum;
}

Poly operator+(const Poly &a, const Poly &b) {
    if (!a.sparse_ && !b.sparse_ && a.terms_.size() <= 1 && b.terms_.size() <= 1) return Poly::SumOfSmall(a, b, 1.0);
    const Poly &larger = a.size() < b.size() ? b : a;
    const Poly &smaller = a.size() < b.size() ? a : b;
    // A small sum gets its whole term vector at once instead of growing it.
    const std::size_t most = a.size() + b.size();
    const bool small = !a.sparse_ && !b.sparse_ && most <= detail::PolyMapType::kLinearScanLimit;
    Poly sum = small ? Poly(larger, most) : Poly(larger);
    sum += smaller;
    return sum;
}

// --- Scaling and division ----------------------------------------------------

bool Poly::ScaleSparseForm(double factor) {
    return ReplaceSparseForm(sparse_, [factor](const detail::QuadCsr &f) { return f.TryScale(factor); });
}

bool Poly::NegateSparseForm() {
    return ReplaceSparseForm(sparse_, [](const detail::QuadCsr &f) { return f.TryNegate(); });
}

bool Poly::DivideSparseForm(double divisor) {
    return ReplaceSparseForm(sparse_, [divisor](const detail::QuadCsr &f) { return f.TryDivide(divisor); });
}

Poly &Poly::operator*=(double factor) {
    if (IsWithinZeroTolerance(factor)) {
        sparse_.reset();
        terms_.clear();
        return *this;
    }
    if (ScaleSparseForm(factor)) return *this;
    detail::MapCoefficients(Expression(), [factor](double c) { return c * factor; });
    return *this;
}

// The divisor is not tested: IEEE division by 0 gives infinities, which are
// stored.
Poly &Poly::operator/=(double divisor) {
    if (!DivideSparseForm(divisor)) {
        detail::MapCoefficients(Expression(), [divisor](double c) { return c / divisor; });
    }
    return *this;
}

Poly operator/(const Poly &a, double divisor) {
    Poly quotient(a);
    quotient /= divisor;
    return quotient;
}

// --- Products ----------------------------------------------------------------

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
    if (a.allocator() != b.allocator()) detail::ThrowAllocatorMismatch();
    return MultiplyPolys(a, b);
}

Poly &Poly::operator*=(const Poly &other) { return MultiplyInPlace(*this, other); }

Poly &Poly::operator*=(Poly &&other) { return MultiplyInPlace(*this, std::move(other)); }

}  // namespace libzel
