/*
 * Turns polynomials and linear constraints into single-precision matrices, either sparse by rows
 * (CSR) or dense. Both sparse builders first gather unsorted rows of column and value pairs and
 * count the entries, then hand them to one helper that sorts and flattens them. Constants stay out
 * of the matrices: they go to the caller's offset, are dropped on request in the dense case, or
 * shift a constraint's bounds. A term of too high a degree raises invalid_argument.
 */
#include "libzel/client/toshiba/sqbm_matrices.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <utility>

#include "libzel/constraint/constraint.hpp"
#include "libzel/constraint/strict_bound.hpp"
#include "libzel/poly/poly.hpp"

namespace libzel::detail {
namespace {

using Row = std::vector<std::pair<std::uint32_t, float>>;

// Sorts each row in place and appends it to out. out.indptr must already hold its first entry,
// because each new one is the previous end plus the row's length: starting from 0, rows of 2, 0
// and 3 entries give 0, 2, 2, 5.
void AppendRows(std::vector<Row> &rows, std::size_t entries, CsrMatrix &out, bool doubling) {
    out.data.reserve(entries);
    out.indices.reserve(entries);
    out.indptr.reserve(rows.size() + 1);
    for (Row &row : rows) {
        std::sort(row.begin(), row.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[column, value] : row) {
            out.indices.push_back(column);
            out.data.push_back(doubling ? value * 2.0f : value);
        }
        out.indptr.push_back(out.indptr.back() + static_cast<std::uint32_t>(row.size()));
    }
}

}  // namespace

// With doubling, 3*x0*x2 becomes 6 at row 2, column 0, and single variables land doubled on the
// diagonal. Constants reach offset undoubled, and offset may already have changed when a later
// term throws.
CsrMatrix PolyToCsr(const Poly &poly, double &offset, bool doubling) {
    std::vector<Row> rows;
    std::size_t entries = 0;
    auto row = [&rows](std::uint32_t r) -> Row & {
        // Rows grow on demand, so skipped ids leave empty rows. The returned reference holds only
        // until the next resize.
        if (rows.size() <= r) rows.resize(std::size_t{r} + 1);
        return rows[r];
    };
    for (const auto &[ids, c] : poly) {
        switch (ids.size()) {
            case 0: offset += c; continue;
            case 1: row(ids[0]).emplace_back(ids[0], static_cast<float>(c)); break;
            case 2: row(ids[1]).emplace_back(ids[0], static_cast<float>(c)); break;
            default: throw std::invalid_argument("Input polynomial must be quadratic");
        }
        ++entries;
    }
    CsrMatrix out;
    AppendRows(rows, entries, out, doubling);
    return out;
}

// n must exceed the largest id, since ids index the matrix directly. Only the lower triangle and
// the diagonal are filled: with n = 3, the pair of ids 0 and 2 lands at 2 * 3 + 0 = 6.
std::vector<float> PolyToDenseFloatMatrix(double &offset, const Poly &poly, std::uint64_t n, bool doubling,
                                          bool keep_constant_out) {
    std::vector<float> matrix(n * n, 0.0f);
    for (const auto &[ids, c] : poly) {
        const double value = doubling ? 2 * c : c;
        switch (ids.size()) {
            case 0:
                if (!keep_constant_out) offset += c;
                break;
            case 1: matrix[std::uint64_t{ids[0]} * n + ids[0]] = static_cast<float>(value); break;
            case 2: {
                const std::uint64_t r = std::max(ids[0], ids[1]);
                const std::uint64_t s = std::min(ids[0], ids[1]);
                matrix[r * n + s] = static_cast<float>(value);
                break;
            }
            default:
                throw std::invalid_argument(
                    "the degree of the objective polynomial is too high to send as a dense matrix");
        }
    }
    return matrix;
}

ConstraintCsr BuildConstraintCsr(const std::vector<std::shared_ptr<Constraint>> &linear) {
    using Op = ConditionalOperator;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float d = static_cast<float>(1e-10);
    ConstraintCsr out;
    std::vector<Row> rows;
    rows.reserve(linear.size());
    std::size_t entries = 0;
    for (const auto &constraint : linear) {
        const Conditional &c = constraint->conditional();
        // A constraint without variables still gets its row, which keeps row k in step with
        // lower[k] and upper[k].
        Row &row = rows.emplace_back();
        float e = 0.0f;
        for (const auto &[ids, coefficient] : c.left) {
            if (ids.empty()) {
                e = static_cast<float>(coefficient);
            } else if (ids.size() == 1) {
                row.emplace_back(ids[0], static_cast<float>(coefficient));
                out.columns = std::max<std::uint64_t>(out.columns, std::uint64_t{ids[0]} + 1);
            } else {
                throw std::invalid_argument("Constraint must be linear");
            }
        }
        entries += row.size();
        const bool integral = IsIntegerValued(c.left);
        const float v = static_cast<float>(c.right);
        switch (c.op) {
            case Op::EQ: out.lower.push_back(v - e), out.upper.push_back(v - e); break;
            case Op::LE: out.lower.push_back(-kInf), out.upper.push_back(v - e); break;
            case Op::GE: out.lower.push_back(v - e), out.upper.push_back(kInf); break;
            case Op::LT:
                out.lower.push_back(-kInf);
                // The constant e is taken off after tightening: x0 + x1 + 1 < 3 over integers
                // tightens to 2, then gives an upper bound of 1.
                out.upper.push_back(integral ? static_cast<float>(StrictUpperBound(c.left, c.right)) - e : (v - d) - e);
                break;
            case Op::GT:
                out.lower.push_back(integral ? static_cast<float>(StrictLowerBound(c.left, c.right)) - e : (v + d) - e);
                out.upper.push_back(kInf);
                break;
            case Op::BW:
                out.lower.push_back(static_cast<float>(c.lower) - e);
                out.upper.push_back(v - e);
                break;
        }
    }
    AppendRows(rows, entries, out.coeff, false);
    return out;
}

}  // namespace libzel::detail
