#include "libzel/poly/quad_csr.hpp"

#include <memory>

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
