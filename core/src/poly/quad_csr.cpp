#include "libzel/poly/quad_csr.hpp"

#include <memory>

#include "libzel/poly/poly.hpp"
#include "libzel/poly/tolerance.hpp"

namespace libzel::detail {
namespace {

// Maps every value; declines on the first one that lands within the zero
// tolerance. Rows and columns cannot change, so the invariants hold.
template <typename Op>
std::optional<QuadCsr> TransformValues(const QuadCsr &form, Op op) {
    QuadArray<double> values(form.values);
    for (double &v : values) {
        v = op(v);
        if (IsWithinZeroTolerance(v)) return std::nullopt;
    }
    return QuadCsr{form.row_ids, form.row_offsets, form.col_ids, std::move(values), form.none_id};
}

}  // namespace

std::optional<QuadCsr> QuadCsr::TryScale(double factor) const {
    return TransformValues(*this, [factor](double v) { return v * factor; });
}

std::optional<QuadCsr> QuadCsr::TryNegate() const {
    return TransformValues(*this, [](double v) { return -v; });
}

std::optional<QuadCsr> QuadCsr::TryDivide(double divisor) const {
    return TransformValues(*this, [divisor](double v) { return v / divisor; });
}

}  // namespace libzel::detail

namespace libzel {
namespace {

// The form is shared and immutable: a successful operation points this
// polynomial at a new form and leaves the old one to its other holders.
template <typename Op>
bool ReplaceSparseForm(std::shared_ptr<const detail::QuadCsr> &form, Op op) {
    if (!form) return false;
    std::optional<detail::QuadCsr> result = op(*form);
    if (!result) return false;
    form = std::make_shared<const detail::QuadCsr>(std::move(*result));
    return true;
}

}  // namespace

bool Poly::ScaleSparseForm(double factor) {
    return ReplaceSparseForm(sparse_, [factor](const detail::QuadCsr &f) { return f.TryScale(factor); });
}

bool Poly::NegateSparseForm() {
    return ReplaceSparseForm(sparse_, [](const detail::QuadCsr &f) { return f.TryNegate(); });
}

bool Poly::DivideSparseForm(double divisor) {
    return ReplaceSparseForm(sparse_, [divisor](const detail::QuadCsr &f) { return f.TryDivide(divisor); });
}

}  // namespace libzel
