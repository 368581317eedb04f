// Variable rows are written in parallel, each chunk of rows into its own
// arrays, then joined; the none row (linear terms and constant) comes last.
// Row i reads Q's row i right of the diagonal and column i below it, so
// consecutive rows reuse the cache lines of the columns.
#include "matrix_sparse_form.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "libzel/poly/poly_chunks.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/process/thread_pool.hpp"

namespace libzel::detail {
namespace {

bool Skipped(double v) { return IsNear(v, 0.0); }

// The rows [first_row, last_row) of the form, with the counts of all of them
// (empty rows included).
struct RowPiece {
    std::size_t first_row = 0;
    std::vector<std::uint32_t> counts;
    QuadArray<std::uint32_t> columns;
    QuadArray<double> values;
};

// Rows are taken in blocks: the block's columns below the diagonal are first
// copied, row by row of Q, into one buffer that holds them as rows, so both
// halves are then read in order.
constexpr std::size_t kRowBlock = 32;

RowPiece WriteRows(const MatrixTerms &t, std::size_t first_row, std::size_t last_row) {
    const std::size_t n = t.n;
    RowPiece piece;
    piece.first_row = first_row;
    piece.counts.resize(last_row - first_row);
    std::size_t room = 0;
    for (std::size_t i = first_row; i < last_row; ++i) room += n - i;
    piece.columns.resize(room);
    piece.values.resize(room);
    IndexType *columns = piece.columns.data();
    double *values = piece.values.data();
    std::size_t written = 0;

    std::vector<double> below(kRowBlock * n);  // below[b * n + j] = Q[j][block start + b]
    for (std::size_t block = first_row; block < last_row; block += kRowBlock) {
        const std::size_t width = std::min(kRowBlock, last_row - block);
        for (std::size_t j = block; j < n; ++j) {
            const double *from = t.quadratic + j * n + block;
            for (std::size_t b = 0; b < width; ++b) below[b * n + j] = from[b];
        }
        for (std::size_t b = 0; b < width; ++b) {
            const std::size_t i = block + b;
            const std::size_t before = written;
            const double *row = t.quadratic + i * n;
            const double *column = below.data() + b * n;
            const VariableType type = t.types[i];
            if ((type == VariableType::Integer || type == VariableType::Real) && !Skipped(row[i]) &&
                !IsWithinZeroTolerance(row[i])) {
                columns[written] = t.first + static_cast<IndexType>(i);
                values[written++] = row[i];
            }
            for (std::size_t j = i + 1; j < n; ++j) {
                const double upper = row[j], lower = column[j];
                const bool has_upper = !Skipped(upper), has_lower = !Skipped(lower);
                // Summed as the builder sums: from zero, in the order the terms come.
                double sum = 0.0;
                if (has_upper) sum += upper;
                if (has_lower) sum += lower;
                if ((!has_upper && !has_lower) || IsWithinZeroTolerance(sum)) continue;
                columns[written] = t.first + static_cast<IndexType>(j);
                values[written++] = sum;
            }
            piece.counts[i - first_row] = static_cast<std::uint32_t>(written - before);
        }
    }
    piece.columns.resize(written);
    piece.values.resize(written);
    return piece;
}

// Linear terms (Binary diagonals first, then p) and the constant (Ising
// diagonals in order, then c).
void WriteNoneRow(const MatrixTerms &t, QuadCsr &form, std::uint32_t none_id) {
    double constant = 0.0;
    for (std::size_t i = 0; i < t.n; ++i) {
        const double diagonal = t.quadratic[i * t.n + i];
        double linear = 0.0;
        bool any = false;
        if (!Skipped(diagonal)) {
            if (t.types[i] == VariableType::Binary) {
                linear += diagonal;
                any = true;
            } else if (t.types[i] == VariableType::Ising) {
                constant += diagonal;
            }
        }
        if (!Skipped(t.linear[i])) {
            linear += t.linear[i];
            any = true;
        }
        if (any && !IsWithinZeroTolerance(linear)) {
            form.col_ids.push_back(t.first + static_cast<IndexType>(i));
            form.values.push_back(linear);
        }
    }
    if (!Skipped(t.constant)) constant += t.constant;
    if (!IsWithinZeroTolerance(constant)) {
        form.col_ids.push_back(none_id);
        form.values.push_back(constant);
    }
    form.row_ids.push_back(none_id);
    form.row_offsets.push_back(form.values.size());
}

}  // namespace

QuadCsr BuildMatrixSparseForm(const MatrixTerms &terms, std::uint32_t none_id) {
    const std::size_t n = terms.n;
    const std::size_t chunks = ChunksForWork(std::uint64_t{n} * n, PolyThreadLimit());
    // Row i carries n - i entries at most: equal shares of the triangle.
    const std::vector<std::uint64_t> bounds = SquareRowBoundaries(n, chunks);
    std::vector<RowPiece> pieces = GlobalThreadPool.ParallelCollect<std::size_t>(
        0, bounds.size() - 1, bounds.size() - 1, [&](std::size_t c0, std::size_t c1) {
            return WriteRows(terms, bounds[c0], bounds[c1]);
        });

    QuadCsr form;
    form.none_id = none_id;
    std::vector<std::uint64_t> starts;  // of each piece in the joined arrays
    std::uint64_t total = 0;
    for (const RowPiece &piece : pieces) {
        starts.push_back(total);
        for (std::size_t k = 0; k < piece.counts.size(); ++k) {
            if (piece.counts[k] == 0) continue;
            form.row_ids.push_back(terms.first + static_cast<IndexType>(piece.first_row + k));
            form.row_offsets.push_back(total);
            total += piece.counts[k];
        }
    }
    if (pieces.size() == 1) {
        form.col_ids = std::move(pieces.front().columns);
        form.values = std::move(pieces.front().values);
    } else {
        form.col_ids.resize(total);
        form.values.resize(total);
        GlobalThreadPool.ParallelFor<std::size_t>(0, pieces.size(), pieces.size(), [&](std::size_t p0, std::size_t p1) {
            for (std::size_t p = p0; p < p1; ++p) {
                const RowPiece &piece = pieces[p];
                std::memcpy(form.col_ids.data() + starts[p], piece.columns.data(),
                            piece.columns.size() * sizeof(IndexType));
                std::memcpy(form.values.data() + starts[p], piece.values.data(), piece.values.size() * sizeof(double));
            }
        });
    }
    form.row_offsets.push_back(total);  // where the none row starts
    WriteNoneRow(terms, form, none_id);
    return form;
}

}  // namespace libzel::detail
