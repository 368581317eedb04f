/*
 * Finds the indices of nonzero elements and picks elements from two operands by a condition. Where
 * first merges the three shapes by broadcasting, then gives each operand strides for the merged
 * shape, so that one running index yields an offset into each of them. The operands may hold
 * polynomials or numbers, and small helpers hide that difference from the loop. NonzeroIndices
 * keeps a similar running index in step with the array's row-major iteration.
 */
#include "libzel/array/selection.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

#include "libzel/format.hpp"

namespace libzel {
namespace {

constexpr std::size_t kUnset = std::numeric_limits<std::size_t>::max();

// Merges `shape` into `merged` (aligned at the right); false when they clash.
bool MergeShape(std::vector<std::size_t> &merged, const std::vector<std::size_t> &shape) {
    // shape must not be longer than merged, or r - k would wrap. Where gives merged the rank of
    // the longest operand, so no kUnset is left after the three merges.
    const std::size_t r = merged.size(), k = shape.size();
    for (std::size_t t = 0; t < k; ++t) {
        std::size_t &m = merged[r - k + t];
        const std::size_t e = shape[t];
        // An extent of 1 gives way to the other operand's, even to 0: (3, 1) and (4,) merge to (3,
        // 4), while 3 against 4 is a clash.
        if (m == kUnset || m == 1) {
            m = e;
        } else if (e != 1 && e != m) {
            return false;
        }
    }
    return true;
}

// The strides that read an operand as if it had the merged shape: 0 on the
// leading axes it lacks and on its axes of extent 1.
std::vector<std::ptrdiff_t> BroadcastStrides(const std::vector<std::size_t> &merged,
                                             const std::vector<std::size_t> &shape,
                                             const std::vector<std::ptrdiff_t> &strides) {
    std::vector<std::ptrdiff_t> out(merged.size(), 0);
    const std::size_t offset = merged.size() - shape.size();
    for (std::size_t t = 0; t < shape.size(); ++t) out[offset + t] = shape[t] == 1 ? 0 : strides[t];
    return out;
}

const std::vector<std::size_t> &ShapeOf(const WhereOperand &o) {
    if (const auto *a = std::get_if<PolyArray>(&o)) return a->shape();
    // The return type is spelled out because a deduced one would make the lambda return a copy,
    // and the reference handed back would dangle.
    return std::visit([](const auto &n) -> const std::vector<std::size_t> & { return n.shape(); },
                      std::get<NumArrayVariant>(o));
}

const std::vector<std::ptrdiff_t> &StridesOf(const WhereOperand &o) {
    if (const auto *a = std::get_if<PolyArray>(&o)) return a->strides();
    return std::visit([](const auto &n) -> const std::vector<std::ptrdiff_t> & { return n.strides(); },
                      std::get<NumArrayVariant>(o));
}

// The polynomial at `offset`: a copy, or the constant of the number there.
Poly ElementAt(const WhereOperand &o, std::ptrdiff_t offset) {
    if (const auto *a = std::get_if<PolyArray>(&o)) return a->data()[offset];
    Poly constant;
    constant += std::visit([offset](const auto &n) { return NumberToDouble(n.data()[offset]); },
                           std::get<NumArrayVariant>(o));
    return constant;
}

}  // namespace

// A single axis keeps a trailing comma, as in (3,); two axes give (2,3) and none gives ().
std::string FormatShape(const std::vector<std::size_t> &shape) {
    if (shape.size() == 1) return Format("({},)", shape[0]);
    return Format("({})", fmt::join(shape, ","));
}

// Returns one list per axis, and entry j of all the lists together locates the j-th nonzero
// element: [[0, 5], [7, 0]] gives {0, 1} and {1, 0}.
std::vector<std::vector<std::uint64_t>> NonzeroIndices(const PolyArray &array) {
    if (array.dimension() == 0) {
        // With no axis to index, the result is still one list, holding 0 for a nonzero element and
        // nothing for a zero one.
        std::vector<std::vector<std::uint64_t>> one(1);
        if (!(*array.data() == 0.0)) one[0].push_back(0);
        return one;
    }
    const std::size_t n = array.dimension();
    std::vector<std::vector<std::uint64_t>> indices(n);
    std::vector<std::uint64_t> index(n, 0);
    for (const Poly &p : array) {
        if (!(p == 0.0)) {
            for (std::size_t k = 0; k < n; ++k) indices[k].push_back(index[k]);
        }
        // Steps the index like an odometer: the last axis moves fastest, and an axis that reaches
        // its extent returns to 0 and carries into the one before it.
        for (std::size_t k = n; k-- > 0;) {
            if (++index[k] < array.shape()[k]) break;
            index[k] = 0;
        }
    }
    return indices;
}

PolyArray Where(const NumArray<Bool8> &condition, const WhereOperand &x, const WhereOperand &y) {
    const std::vector<std::size_t> &cs = condition.shape(), &xs = ShapeOf(x), &ys = ShapeOf(y);
    std::vector<std::size_t> merged(std::max({cs.size(), xs.size(), ys.size()}), kUnset);
    if (!MergeShape(merged, cs) || !MergeShape(merged, xs) || !MergeShape(merged, ys))
        throw std::invalid_argument(Format("operands could not be broadcast together with shapes {} {} {} ",
                                           FormatShape(cs), FormatShape(xs), FormatShape(ys)));

    PolyArray result = CreatePolyArray(merged);
    const std::vector<std::ptrdiff_t> c_strides = BroadcastStrides(merged, cs, condition.strides());
    const std::vector<std::ptrdiff_t> x_strides = BroadcastStrides(merged, xs, StridesOf(x));
    const std::vector<std::ptrdiff_t> y_strides = BroadcastStrides(merged, ys, StridesOf(y));
    const std::size_t r = merged.size();
    std::vector<std::size_t> index(r, 0);
    Poly *out = result.data();
    // Offsets are rebuilt from the index for each element; a stride of 0 keeps an operand in place
    // along an axis it is broadcast over. With rank 0 the inner loops do nothing and the single
    // element is read at offset 0.
    for (std::size_t e = 0; e < result.size(); ++e) {
        std::ptrdiff_t c_off = 0, x_off = 0, y_off = 0;
        for (std::size_t k = 0; k < r; ++k) {
            const auto i = static_cast<std::ptrdiff_t>(index[k]);
            c_off += c_strides[k] * i;
            x_off += x_strides[k] * i;
            y_off += y_strides[k] * i;
        }
        // The condition is read as a byte, so any nonzero value selects x, not just 1.
        const bool take_x = static_cast<std::uint8_t>(condition.data()[c_off]) != 0;
        out[e] = take_x ? ElementAt(x, x_off) : ElementAt(y, y_off);
        for (std::size_t k = r; k-- > 0;) {
            if (++index[k] < merged[k]) break;
            index[k] = 0;
        }
    }
    return result;
}

}  // namespace libzel
