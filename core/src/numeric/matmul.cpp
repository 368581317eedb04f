// The shape rules of matmul and dot, shared by every element type.
#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>

#include "libzel/array/poly_array.hpp"
#include "libzel/format.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/thread_pool.hpp"
#include "matmul_impl.hpp"
#include "product_plan.hpp"

namespace libzel::detail {
namespace {

constexpr std::size_t kMaxProductChunks = 16;

[[noreturn]] void ThrowCoreMismatch(std::size_t right, std::size_t left) {
    throw std::invalid_argument(Format("matmul: Input operand 1 has a mismatch in its core dimension 0, with gufunc "
                                       "signature (n?,k),(k,m?)->(n?,m?) (size {} is different from {})",
                                       right, left));
}

// The extent the right operand contracts: its only one when 1-D, else its
// second-to-last.
std::size_t RightInner(const OperandLayout &b) {
    return b.shape.size() == 1 ? b.shape[0] : b.shape[b.shape.size() - 2];
}
std::ptrdiff_t RightStep(const OperandLayout &b) {
    return b.strides.size() == 1 ? b.strides[0] : b.strides[b.strides.size() - 2];
}

std::size_t Product(std::span<const std::size_t> extents) {
    std::size_t p = 1;
    for (std::size_t e : extents) p *= e;
    return p;
}

// The offsets of every position of `shape` in row-major order.
std::vector<std::ptrdiff_t> Offsets(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides) {
    std::vector<std::ptrdiff_t> out(Product(shape));
    std::vector<std::size_t> index(shape.size(), 0);
    std::ptrdiff_t offset = 0;
    for (std::ptrdiff_t &o : out) {
        o = offset;
        for (std::size_t k = shape.size(); k-- > 0;) {
            offset += strides[k];
            if (++index[k] < shape[k]) break;
            offset -= strides[k] * static_cast<std::ptrdiff_t>(shape[k]);
            index[k] = 0;
        }
    }
    return out;
}

// `base[p] + x * step` for every base offset p and x < count, p slowest.
std::vector<std::ptrdiff_t> Spread(const std::vector<std::ptrdiff_t> &base, std::size_t count, std::ptrdiff_t step) {
    std::vector<std::ptrdiff_t> out;
    out.reserve(base.size() * count);
    for (std::ptrdiff_t o : base) {
        for (std::size_t x = 0; x < count; ++x) out.push_back(o + static_cast<std::ptrdiff_t>(x) * step);
    }
    return out;
}

// The product of `shape` as CheckedElementCount counts it (nothing after a
// zero overflows), or nothing where it overflows.
std::optional<std::size_t> ElementCountIfItFits(std::span<const std::size_t> shape) {
    std::size_t product = 1;
    for (std::size_t e : shape) {
        if (e == 0) {
            product = 0;
        } else if (product > std::numeric_limits<std::size_t>::max() / e) {
            return std::nullopt;
        } else {
            product *= e;
        }
    }
    return product;
}

// An operand's strides over the broadcast batch shape: 0 along axes it
// lacks or has of extent 1.
std::vector<std::ptrdiff_t> BatchStrides(const OperandLayout &x, std::size_t batch_axes, std::size_t batch_size) {
    std::vector<std::ptrdiff_t> strides(batch_size, 0);
    for (std::size_t t = 0; t < batch_axes; ++t) {
        const std::size_t axis = batch_axes - 1 - t;
        if (x.shape[axis] != 1) strides[batch_size - 1 - t] = x.strides[axis];
    }
    return strides;
}

}  // namespace

ProductPlan PlanMatMul(const OperandLayout &a, const OperandLayout &b) {
    for (std::size_t i = 0; i < 2; ++i) {
        if ((i == 0 ? a : b).shape.empty())
            throw std::invalid_argument(Format("matmul: Input operand {} does not have enough dimensions (has 0, "
                                               "gufunc core with signature (n?,k),(k,m?)->(n?,m?) requires 1)",
                                               i));
    }
    const std::size_t ka = a.shape.back(), kb = RightInner(b);
    if (ka != kb) ThrowCoreMismatch(kb, ka);

    // Batch axes broadcast from the right.
    const std::size_t a_batch = a.shape.size() > 2 ? a.shape.size() - 2 : 0;
    const std::size_t b_batch = b.shape.size() > 2 ? b.shape.size() - 2 : 0;
    std::vector<std::size_t> batch(std::max(a_batch, b_batch));
    for (std::size_t t = 0; t < batch.size(); ++t) {
        const std::size_t x = t < a_batch ? a.shape[a_batch - 1 - t] : 1;
        const std::size_t y = t < b_batch ? b.shape[b_batch - 1 - t] : 1;
        if (x != y && x != 1 && y != 1) throw std::invalid_argument("Invalid operand shapes");
        batch[batch.size() - 1 - t] = x == 1 ? y : x;
    }

    ProductPlan plan;
    plan.rows = a.shape.size() == 1 ? 1 : a.shape[a.shape.size() - 2];
    plan.cols = b.shape.size() == 1 ? 1 : b.shape.back();
    plan.inner = ka;
    plan.left_step = a.strides.back();
    plan.right_step = RightStep(b);
    plan.shape = batch;
    plan.shape.push_back(plan.rows);
    plan.shape.push_back(plan.cols);
    // A batched product is built as a stack of (batch, rows, cols), batch
    // the product of the batch extents, and a size that overflows is told in
    // that form; a batch that overflows on its own, in the final shape.
    std::size_t count = 0;
    if (batch.empty()) {
        count = CheckedElementCount(plan.shape);
    } else if (const std::optional<std::size_t> stacks = ElementCountIfItFits(batch)) {
        count = CheckedElementCount(std::array<std::size_t, 3>{*stacks, plan.rows, plan.cols});
    } else {
        count = CheckedElementCount(plan.shape);
    }
    // A result too large to hold is refused before the offset tables, which
    // grow with its rows and columns.
    CheckPolyStorage(count);
    if (count > 0) {
        const std::vector<std::ptrdiff_t> a_strides = BatchStrides(a, a_batch, batch.size());
        const std::vector<std::ptrdiff_t> b_strides = BatchStrides(b, b_batch, batch.size());
        const std::ptrdiff_t row_step = a.shape.size() == 1 ? 0 : a.strides[a.strides.size() - 2];
        const std::ptrdiff_t col_step = b.shape.size() == 1 ? 0 : b.strides.back();
        plan.left_rows = Spread(Offsets(batch, a_strides), plan.rows, row_step);
        plan.right_cols = Spread(Offsets(batch, b_strides), plan.cols, col_step);
    }
    // The axes a 1-D operand stood in for are not in the result.
    if (b.shape.size() == 1) plan.shape.pop_back();
    if (a.shape.size() == 1) plan.shape.erase(plan.shape.end() - (b.shape.size() == 1 ? 1 : 2));
    plan.scalar = a.shape.size() == 1 && b.shape.size() == 1;
    return plan;
}

ProductPlan PlanDot(const OperandLayout &a, const OperandLayout &b) {
    const std::size_t ka = a.shape.back(), kb = RightInner(b);
    if (a.shape.size() == 1 && b.shape.size() == 1) {
        if (ka != kb) ThrowCoreMismatch(kb, ka);
    } else if (ka != kb) {
        const std::array<std::size_t, 2> column{kb, 1};
        const std::span<const std::size_t> b_shape = b.shape.size() == 1 ? std::span(column) : b.shape;
        throw std::invalid_argument(Format("shapes ({}) and ({}) not aligned: {} (dim {}) != {} (dim {})",
                                           fmt::join(a.shape, ", "), fmt::join(b_shape, ", "), kb,
                                           b.shape.size() == 1 ? 0 : b.shape.size() - 2, ka, a.shape.size() - 1));
    }
    const std::span<const std::size_t> a_lead = a.shape.first(a.shape.size() - 1);
    const std::span<const std::size_t> b_lead =
        b.shape.size() == 1 ? std::span<const std::size_t>() : b.shape.first(b.shape.size() - 2);

    ProductPlan plan;
    plan.rows = Product(a_lead);
    plan.cols = Product(b_lead) * (b.shape.size() == 1 ? 1 : b.shape.back());
    plan.inner = ka;
    plan.left_step = a.strides.back();
    plan.right_step = RightStep(b);
    plan.shape.assign(a_lead.begin(), a_lead.end());
    plan.shape.insert(plan.shape.end(), b_lead.begin(), b_lead.end());
    if (b.shape.size() > 1) plan.shape.push_back(b.shape.back());
    plan.scalar = plan.shape.empty();
    // The product is built as a stack of (rows, M, m) before it takes its
    // final shape, and a size that overflows is told in that form.
    const std::array<std::size_t, 3> stacked{plan.rows, Product(b_lead), b.shape.size() == 1 ? 1 : b.shape.back()};
    const std::size_t count = CheckedElementCount(stacked);
    CheckPolyStorage(count);
    if (count > 0) {
        plan.left_rows = Offsets(a_lead, a.strides.first(a_lead.size()));
        if (b.shape.size() == 1) {
            plan.right_cols = {0};
        } else {
            plan.right_cols = Spread(Offsets(b_lead, b.strides.first(b_lead.size())), b.shape.back(), b.strides.back());
        }
    }
    return plan;
}

LinearTerms::LinearTerms(const std::shared_ptr<VariableAllocator> &allocator, std::uint64_t expected,
                         std::source_location where)
    : allocator_(allocator), expected_(expected) {
    // Traced, every element goes through a builder, so the lines are those
    // that its choices make.
    if (IsPolyTraceEnabled()) {
        mode_ = Mode::kBuilder;
        builder_ = std::make_unique<PolyBuilder>(allocator_, expected_, where);
        return;
    }
    col_ids_.resize(expected);
    values_.resize(expected);
}

void LinearTerms::LeaveAscendingOrder() {
    if (PolyBuilder::SpeculatesSparseForm(allocator_.get(), expected_)) {
        mode_ = Mode::kSorted;
        terms_.reserve(expected_);
        for (std::size_t k = 0; k < kept_; ++k) terms_.push_back({col_ids_[k], values_[k]});
    } else {
        mode_ = Mode::kBuilder;
        builder_ = std::make_unique<PolyBuilder>(allocator_, expected_, std::source_location::current());
        for (std::size_t k = 0; k < kept_; ++k) builder_->AddLinearTerm(col_ids_[k], values_[k]);
    }
    col_ids_ = {};
    values_ = {};
}

void LinearTerms::AddOutOfOrder(IndexType id, double c) {
    if (mode_ == Mode::kAscending) LeaveAscendingOrder();
    if (mode_ == Mode::kSorted) return terms_.push_back({id, c});
    builder_->AddLinearTerm(id, c);
}

Poly LinearTerms::Build() {
    if (builder_) return builder_->Build();
    if (!allocator_) return Poly();  // no pair: the operand has no element
    // Every Mode::kBuilder holds a builder, so the terms here are ascending
    // or to be sorted.
    if (mode_ == Mode::kSorted) return BuildSorted();
    col_ids_.resize(kept_);
    values_.resize(kept_);
    if (negligible_) {
        std::size_t kept = 0;
        for (std::size_t k = 0; k < kept_; ++k) {
            if (IsWithinZeroTolerance(values_[k])) continue;
            col_ids_[kept] = col_ids_[k];
            values_[kept++] = values_[k];
        }
        col_ids_.resize(kept);
        values_.resize(kept);
    }
    // A builder that declines the sparse form gives its table, in pair order.
    if (!PolyBuilder::SpeculatesSparseForm(allocator_.get(), expected_)) return TableOf(col_ids_, values_);
    return FormOf(std::move(col_ids_), std::move(values_));
}

// The linear terms, ascending and distinct, as a term table in that order.
Poly LinearTerms::TableOf(std::span<const std::uint32_t> col_ids, std::span<const double> values) const {
    // The table keeps room for the expected count: reserved here, the
    // entries are not moved again when it is built.
    detail::PolyMapType::value_container_type entries;
    entries.reserve(std::max<std::size_t>(expected_, col_ids.size()));
    for (std::size_t k = 0; k < col_ids.size(); ++k) entries.emplace_back(Symbols{col_ids[k]}, values[k]);
    Poly p(allocator_, 0.0);
    p.Expression() = detail::PolyMapType::FromDistinct(std::move(entries), expected_);
    return p;
}

// Sorted stably by id, so equal ids sum in pair order; sums within the zero
// tolerance are dropped.
Poly LinearTerms::BuildSorted() {
    const auto by_id = [](const SingleVariable &x, const SingleVariable &y) { return x.id < y.id; };
    std::stable_sort(terms_.begin(), terms_.end(), by_id);
    QuadArray<std::uint32_t> col_ids;
    QuadArray<double> values;
    col_ids.reserve(terms_.size());
    values.reserve(terms_.size());
    for (std::size_t k = 0; k < terms_.size();) {
        double sum = terms_[k].coefficient;
        std::size_t next = k + 1;
        for (; next < terms_.size() && terms_[next].id == terms_[k].id; ++next) sum += terms_[next].coefficient;
        if (!IsWithinZeroTolerance(sum)) {
            col_ids.push_back(terms_[k].id);
            values.push_back(sum);
        }
        k = next;
    }
    return FormOf(std::move(col_ids), std::move(values));
}

// The linear terms as the form's one row, the none row.
Poly LinearTerms::FormOf(QuadArray<std::uint32_t> col_ids, QuadArray<double> values) const {
    auto form = std::make_shared<QuadCsr>();
    form->none_id = static_cast<std::uint32_t>(allocator_->size());
    form->row_ids.push_back(form->none_id);
    form->row_offsets = {0, col_ids.size()};
    form->col_ids = std::move(col_ids);
    form->values = std::move(values);
    return Poly(allocator_, std::shared_ptr<const QuadCsr>(std::move(form)));
}

std::size_t ProductThreadLimit() {
    if (GlobalThreadPool.IsWorkerThread()) return 1;
    const std::size_t threads = NumThreads.load(std::memory_order_relaxed);
    return std::min({threads, GlobalThreadPool.worker_count(), kMaxProductChunks});
}

}  // namespace libzel::detail
