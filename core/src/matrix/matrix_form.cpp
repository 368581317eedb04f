// The matrix objective: storage, construction checks, conversion to a
// polynomial, the variable array, evaluation and equality.
#include "libzel/matrix/matrix_form.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "libzel/memory.hpp"
#include "libzel/poly/evaluate.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/values.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/log.hpp"
#include "matrix_sparse_form.hpp"

namespace libzel {
namespace {

std::size_t CheckedByteCount(std::size_t count) {
    if (count > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(double)) throw ArrayTooLarge();
    return count * sizeof(double);
}

std::vector<std::size_t> Doubled(std::span<const std::size_t> shape) {
    std::vector<std::size_t> twice(shape.begin(), shape.end());
    twice.insert(twice.end(), shape.begin(), shape.end());
    return twice;
}

// Copies the elements of a strided view into `out` in row-major order.
void CopyRowMajor(const NumArray<double> &array, double *out) {
    const std::size_t dims = array.dimension();
    if (array.size() == 0) return;
    std::vector<std::size_t> index(dims, 0);
    std::ptrdiff_t offset = 0;
    for (std::size_t k = 0; k < array.size(); ++k) {
        out[k] = array.data()[offset];
        for (std::size_t d = dims; d-- > 0;) {
            offset += array.strides()[d];
            if (++index[d] < array.shape()[d]) break;
            offset -= array.strides()[d] * static_cast<std::ptrdiff_t>(array.shape()[d]);
            index[d] = 0;
        }
    }
}

// Whether any element the view reaches lies in [begin, end).
bool Overlaps(const NumArray<double> &array, const double *begin, const double *end) {
    if (array.size() == 0) return false;
    std::ptrdiff_t low = 0, high = 0;
    for (std::size_t d = 0; d < array.dimension(); ++d) {
        const std::ptrdiff_t reach = array.strides()[d] * static_cast<std::ptrdiff_t>(array.shape()[d] - 1);
        (reach < 0 ? low : high) += reach;
    }
    const auto first = reinterpret_cast<std::uintptr_t>(array.data() + low);
    const auto last = reinterpret_cast<std::uintptr_t>(array.data() + high);
    return first < reinterpret_cast<std::uintptr_t>(end) && reinterpret_cast<std::uintptr_t>(begin) <= last;
}

// Q walked in storage order; the builder applies the monomial rules to the
// diagonal.
void AddQuadraticRows(const double *q, std::size_t n, IndexType first_id, PolyBuilder &sink) {
    for (std::size_t i = 0; i < n; ++i) {
        const double *row = q + i * n;
        for (std::size_t j = 0; j < n; ++j) {
            if (!IsNear(row[j], 0.0))
                sink.AddQuadraticTerm(first_id + static_cast<IndexType>(i), first_id + static_cast<IndexType>(j),
                                      row[j]);
        }
    }
}

// The non-zero entries among the first `count`, or `limit` once that many
// are found. Branch-free: zeros and non-zeros interleave unpredictably.
std::uint64_t CountNonZero(const double *values, std::size_t count,
                           std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
    constexpr std::size_t kBlock = 4096;
    std::uint64_t nonzero = 0;
    for (std::size_t start = 0; start < count && nonzero < limit; start += kBlock) {
        const std::size_t end = std::min(count, start + kBlock);
        for (std::size_t k = start; k < end; ++k) {
            const double v = values[k];
            nonzero += !((v + kZeroTolerance >= 0.0) & (v <= kZeroTolerance));  // !IsNear(v, 0.0)
        }
    }
    return std::min(nonzero, limit);
}

}  // namespace

// --- CoefficientArray ----------------------------------------------------------

void CoefficientArray::Free::operator()(double *p) const noexcept { HeapFree(p); }

CoefficientArray::CoefficientArray(std::vector<std::size_t> shape)
    : shape_(std::move(shape)), size_(CheckedElementCount(shape_)) {
    // Zeroed by the heap: pages of a large array are only touched when written.
    data_.reset(static_cast<double *>(HeapAllocateZeroed(CheckedByteCount(std::max<std::size_t>(size_, 1)), 1)));
}

CoefficientArray::CoefficientArray(const CoefficientArray &other) : shape_(other.shape_), size_(other.size_) {
    const std::size_t bytes = CheckedByteCount(std::max<std::size_t>(size_, 1));
    data_.reset(static_cast<double *>(HeapAllocate(bytes)));
    if (size_ > 0) std::memcpy(data_.get(), other.data_.get(), size_ * sizeof(double));
}

CoefficientArray &CoefficientArray::operator=(const CoefficientArray &other) {
    if (this != &other) *this = CoefficientArray(other);
    return *this;
}

NumArray<double> CoefficientArray::view() const {
    std::vector<std::ptrdiff_t> strides(shape_.size());
    std::ptrdiff_t step = 1;
    for (std::size_t d = shape_.size(); d-- > 0;) {
        strides[d] = step;
        step *= static_cast<std::ptrdiff_t>(shape_[d]);
    }
    return NumArray<double>(data_.get(), shape_, std::move(strides));
}

void CoefficientArray::Assign(const NumArray<double> &source) {
    if (source.shape() != shape_) {
        throw std::invalid_argument(Format("Cannot assign an array with different shape, expected shape is {{{}}}",
                                           fmt::join(shape_, ", ")));
    }
    if (!Overlaps(source, data_.get(), data_.get() + size_)) return CopyRowMajor(source, data_.get());
    // A view of this very storage (a transpose of it, say) is read whole
    // first, as a copy taken before the assignment would be.
    std::vector<double> before(size_);
    CopyRowMajor(source, before.data());
    std::copy(before.begin(), before.end(), data_.get());
}

bool operator==(const CoefficientArray &a, const CoefficientArray &b) noexcept {
    return a.shape_ == b.shape_ && std::equal(a.data(), a.data() + a.size_, b.data());
}

// --- MatrixForm ----------------------------------------------------------------

void MatrixForm::CheckShape(std::span<const std::size_t> shape) {
    CheckedElementCount(shape);
    CheckedByteCount(CheckedElementCount(Doubled(shape)));
}

namespace {

// The shape of Q, once the block and the sizes have passed their checks.
std::vector<std::size_t> CheckedQuadraticShape(std::span<const std::size_t> shape,
                                               const std::shared_ptr<VariableAllocator> &allocator,
                                               IndexType first_id) {
    if (!allocator) throw std::invalid_argument("Variable allocator must not be null");
    MatrixForm::CheckShape(shape);
    const std::size_t n = CheckedElementCount(shape);
    if (n > 0 && std::uint64_t{first_id} + (n - 1) >= allocator->size())
        throw std::invalid_argument("Invalid variable allocator");
    return Doubled(shape);
}

}  // namespace

MatrixForm::MatrixForm(std::span<const std::size_t> shape, std::shared_ptr<VariableAllocator> allocator,
                       IndexType first_id)
    : quadratic_(CheckedQuadraticShape(shape, allocator, first_id)),
      linear_(std::vector<std::size_t>(shape.begin(), shape.end())),
      first_id_(first_id),
      allocator_(std::move(allocator)) {}

Poly MatrixForm::ToPoly() const {
    const std::size_t n = linear_.size();
    const double *q = quadratic_.data();
    const double *p = linear_.data();
    // The count sizes the builder and lets it choose its sparse form. From
    // kMaxMinPackedTerms terms on, that choice depends on the variables
    // alone, so the count stops there; the table road, which reserves by
    // the count, counts everything.
    auto count_terms = [&](std::uint64_t limit) {
        return CountNonZero(q, quadratic_.size(), limit) + CountNonZero(p, n) + (IsNear(constant_, 0.0) ? 0 : 1);
    };
    const std::uint64_t at_least = count_terms(PolyBuilder::kMaxMinPackedTerms);
    std::optional<PolyBuilder> builder;
    builder.emplace(allocator_, at_least);
    if (builder->speculative()) {
        // Every term fits the form the builder bets on: write that form
        // directly, without packing and sorting the terms.
        std::vector<VariableType> types(n);
        for (std::size_t i = 0; i < n; ++i) types[i] = allocator_->record(first_id_ + static_cast<IndexType>(i)).type;
        const detail::MatrixTerms terms{q, p, constant_, n, first_id_, types};
        return Poly(allocator_, detail::ShareQuadCsr(detail::BuildMatrixSparseForm(terms, builder->variable_count())));
    }
    if (at_least >= PolyBuilder::kMaxMinPackedTerms) {
        builder.reset();
        builder.emplace(allocator_, count_terms(std::numeric_limits<std::uint64_t>::max()));
    }
    AddQuadraticRows(q, n, first_id_, *builder);
    for (std::size_t k = 0; k < n; ++k) {
        if (!IsNear(p[k], 0.0)) builder->AddLinearTerm(first_id_ + static_cast<IndexType>(k), p[k]);
    }
    if (!IsNear(constant_, 0.0)) builder->AddConstant(constant_);
    return builder->Build();
}

PolyArray &MatrixForm::GetVariableArray() const {
    if (variable_array_) return *variable_array_;
    PolyArray array = CreatePolyArray(linear_.shape());
    IndexType id = first_id_;
    for (Poly &element : array) element = Poly(allocator_, Symbols{id++});
    return variable_array_.emplace(std::move(array));
}

double MatrixForm::Evaluate(const Values &values, std::optional<double> default_value) const {
    CheckSameAllocator(values.allocator(), allocator_);
    const std::size_t n = linear_.size();
    const std::vector<double> &by_id = values.by_id();
    if (by_id.size() < std::uint64_t{first_id_} + n)
        throw std::invalid_argument("list size must not be less than number of variables");

    // Each variable's value once: its entry, else the default, else its type's.
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const IndexType id = first_id_ + static_cast<IndexType>(i);
        const double entry = by_id[id];
        x[i] = std::isfinite(entry) ? entry : default_value ? *default_value : allocator_->record(id).FallbackValue();
    }
    const double *q = quadratic_.data();
    const double *p = linear_.data();
    double sum = constant_;
    for (std::size_t i = 0; i < n; ++i) {
        const IndexType id = first_id_ + static_cast<IndexType>(i);
        if (!allocator_->record(id).IsValidValue(x[i]))
            Warn(Format("Substituting variable {} with {} is out of bounds.", allocator_->GetName(id), x[i]));
        // Plain products of numbers, no monomial rules, in this order of additions.
        for (std::size_t j = 0; j < n; ++j) sum += (x[j] * x[i]) * q[i * n + j];
        sum += x[i] * p[i];
    }
    return sum;
}

bool operator==(const MatrixForm &a, const MatrixForm &b) {
    if (!(a.quadratic_ == b.quadratic_) || !(a.linear_ == b.linear_)) return false;
    if (a.constant_ != b.constant_ || a.first_id_ != b.first_id_ || a.allocator_ != b.allocator_) return false;
    if (a.variable_array_.has_value() != b.variable_array_.has_value()) return false;
    if (!a.variable_array_) return true;
    const PolyArray &x = *a.variable_array_, &y = *b.variable_array_;
    return x.shape() == y.shape() && std::equal(x.begin(), x.end(), y.begin());
}

}  // namespace libzel
