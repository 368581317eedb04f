// The dense quadratic form written row by row into its sparse form: every
// cell of the upper triangle is the sum of its two pairs, read from the
// matrix where they stand, with no table of cells and no packed terms.
#include "dense_quadratic_form.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "libzel/memory.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/thread_pool.hpp"

namespace libzel::detail {
namespace {

// Rows handed to a thread at a time; the rows shorten as they go, so the
// longest come first and the last batches even out the threads.
constexpr std::size_t kRowBatch = 32;
// Columns of a tile: a batch's pairs with them, copied out side by side,
// stay in the first-level cache.
constexpr std::size_t kColumnTile = 128;

// One variable of the form, by the rank of its id.
struct RankedVariable {
    const double *column;   // the right side's column of the variable
    std::ptrdiff_t offset;  // the left side's place of it within a column
    double left, right;     // its coefficients on the two sides
    IndexType id;
    VariableType type;
};

// The same by field, for loops over ranks.
struct RankedForm {
    std::vector<const double *> columns;
    std::vector<std::ptrdiff_t> offsets;
    std::vector<double> lefts, rights;
    std::vector<IndexType> ids;
    bool offsets_run = true;  // offsets[r + 1] == offsets[r] + 1: a column's pairs side by side
    bool columns_run = true;  // columns[r + 1] == columns[r] + 1: a row of the matrix

    explicit RankedForm(const std::vector<RankedVariable> &ranked) {
        for (const RankedVariable &v : ranked) {
            if (!ids.empty()) {
                offsets_run = offsets_run && v.offset == offsets.back() + 1;
                columns_run = columns_run && v.column == columns.back() + 1;
            }
            columns.push_back(v.column);
            offsets.push_back(v.offset);
            lefts.push_back(v.left);
            rights.push_back(v.right);
            ids.push_back(v.id);
        }
    }
};

double PairCoefficient(double w, double left, double right) {
    return IsWithinZeroTolerance(w) ? 0.0 : (w * left) * right;
}

// The positions of `ids` in ascending order of id; nothing when an id repeats.
std::optional<std::vector<std::uint32_t>> AscendingPositions(std::span<const IndexType> ids) {
    std::vector<std::uint32_t> order(ids.size());
    std::iota(order.begin(), order.end(), 0u);
    if (!std::is_sorted(ids.begin(), ids.end()))
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return ids[a] < ids[b]; });
    for (std::size_t r = 1; r < order.size(); ++r) {
        if (ids[order[r - 1]] == ids[order[r]]) return std::nullopt;
    }
    return order;
}

// The variables by rank; nothing unless both sides hold the same distinct ids.
std::optional<std::vector<RankedVariable>> RankVariables(const VariableAllocator &allocator,
                                                         const DenseQuadraticForm &form,
                                                         std::vector<std::uint32_t> &right_rank) {
    const std::size_t n = form.left_ids.size();
    auto left = AscendingPositions(form.left_ids);
    if (!left) return std::nullopt;
    auto right = AscendingPositions(form.right_ids);
    if (!right) return std::nullopt;
    std::vector<RankedVariable> ranked(n);
    right_rank.resize(n);
    for (std::size_t r = 0; r < n; ++r) {
        const std::uint32_t k = (*left)[r], l = (*right)[r];
        const IndexType id = form.left_ids[k];
        if (form.right_ids[l] != id || id >= allocator.size()) return std::nullopt;
        ranked[r] = {form.columns[l], static_cast<std::ptrdiff_t>(k) * form.step, form.left_coefficients[k],
                     form.right_coefficients[l], id, allocator.record(id).type};
        right_rank[l] = static_cast<std::uint32_t>(r);
    }
    return ranked;
}

// The coefficient of a variable times itself.
double Square(const RankedVariable &v) { return PairCoefficient(v.column[v.offset], v.left, v.right); }

// Whether a square stays quadratic (else it is linear, Binary, or a
// constant, Ising).
bool KeepsSquare(VariableType type) { return type == VariableType::Integer || type == VariableType::Real; }

// The pairs of rows [r0, r1) with columns [s0, s1), row r at r - r0:
// to_right[r][s] is the pair (left of r, right of s), to_left[r][s] the pair
// (left of s, right of r). Each is copied in the order its numbers lie in.
void FillTile(const RankedForm &f, std::size_t r0, std::size_t r1, std::size_t s0, std::size_t s1,
              double *to_right, double *to_left) {
    const std::size_t rows = r1 - r0, width = s1 - s0;
    if (f.offsets_run) {
        for (std::size_t s = 0; s < width; ++s) {
            const double *column = f.columns[s0 + s] + f.offsets[r0];
            for (std::size_t r = 0; r < rows; ++r) to_right[r * kColumnTile + s] = column[r];
        }
    } else {
        for (std::size_t r = 0; r < rows; ++r) {
            const std::ptrdiff_t offset = f.offsets[r0 + r];
            for (std::size_t s = 0; s < width; ++s) to_right[r * kColumnTile + s] = f.columns[s0 + s][offset];
        }
    }
    if (f.columns_run) {
        for (std::size_t s = 0; s < width; ++s) {
            const double *row = f.columns[r0] + f.offsets[s0 + s];
            for (std::size_t r = 0; r < rows; ++r) to_left[r * kColumnTile + s] = row[r];
        }
    } else {
        for (std::size_t r = 0; r < rows; ++r) {
            const double *column = f.columns[r0 + r];
            for (std::size_t s = 0; s < width; ++s) to_left[r * kColumnTile + s] = column[f.offsets[s0 + s]];
        }
    }
}

// Cells [first, end) of row r from the tile's rows into col_ids and values,
// closed up behind the sums within the zero tolerance; the count kept.
std::size_t WriteCells(const RankedForm &f, std::size_t r, std::size_t first, std::size_t end,
                       const double *__restrict to_right, const double *__restrict to_left, std::uint32_t *col_ids,
                       double *__restrict values) {
    const std::size_t count = end - first;
    const double left = f.lefts[r], right = f.rights[r];
    const double *__restrict lefts = f.lefts.data() + first;
    const double *__restrict rights = f.rights.data() + first;
    // Branch-free, so that the loop runs on vectors; |w| <= tolerance is the
    // zero tolerance's test (false for NaN).
    double all_kept = 1.0;
    for (std::size_t s = 0; s < count; ++s) {
        const double x = to_right[s], y = to_left[s];
        const double to_x = (x * left) * rights[s], to_y = (y * lefts[s]) * right;
        const double v = (std::fabs(x) <= kZeroTolerance ? 0.0 : to_x) + (std::fabs(y) <= kZeroTolerance ? 0.0 : to_y);
        values[s] = v;
        all_kept = std::fabs(v) <= kZeroTolerance ? 0.0 : all_kept;
    }
    std::memcpy(col_ids, f.ids.data() + first, count * sizeof(std::uint32_t));
    if (all_kept != 0.0) return count;
    std::size_t kept = 0;
    for (std::size_t s = 0; s < count; ++s) {
        if (IsWithinZeroTolerance(values[s])) continue;
        col_ids[kept] = col_ids[s];
        values[kept++] = values[s];
    }
    return kept;
}

// Rows [r0, r1) of the upper triangle, row r from col_ids + starts[r] and
// values + starts[r]; counts[r] gets its entry count. The pairs go through
// tiles, so that those read across the matrix (a cache line and a page for
// each in a plain row) serve every row of the batch at once.
void WriteRows(const std::vector<RankedVariable> &ranked, const RankedForm &f, std::size_t r0, std::size_t r1,
               const std::uint64_t *starts, std::uint32_t *col_ids, double *values, std::uint64_t *counts,
               std::vector<double> &tile) {
    const std::size_t n = ranked.size();
    for (std::size_t r = r0; r < r1; ++r) {
        counts[r] = 0;
        if (!KeepsSquare(ranked[r].type)) continue;
        const double v = Square(ranked[r]);
        col_ids[starts[r]] = ranked[r].id;
        values[starts[r]] = v;
        counts[r] = !IsWithinZeroTolerance(v);
    }
    tile.resize(2 * kRowBatch * kColumnTile);
    double *to_right = tile.data(), *to_left = tile.data() + kRowBatch * kColumnTile;
    for (std::size_t s0 = r0 + 1; s0 < n; s0 += kColumnTile) {
        const std::size_t s1 = std::min(n, s0 + kColumnTile);
        FillTile(f, r0, r1, s0, s1, to_right, to_left);
        for (std::size_t r = r0; r < r1; ++r) {
            const std::size_t first = std::max(s0, r + 1);
            if (first >= s1) continue;
            const std::size_t at = (r - r0) * kColumnTile + (first - s0);
            counts[r] += WriteCells(f, r, first, s1, to_right + at, to_left + at, col_ids + starts[r] + counts[r],
                                    values + starts[r] + counts[r]);
        }
    }
}

}  // namespace

std::optional<Poly> BuildDenseQuadraticForm(const std::shared_ptr<VariableAllocator> &allocator,
                                            const DenseQuadraticForm &form, std::uint64_t expected,
                                            std::size_t threads) {
    const std::size_t n = form.left_ids.size();
    if (n == 0 || form.right_ids.size() != n || !PolyBuilder::SpeculatesSparseForm(allocator.get(), expected))
        return std::nullopt;
    std::vector<std::uint32_t> right_rank;
    const auto ranked = RankVariables(*allocator, form, right_rank);
    if (!ranked) return std::nullopt;

    // Each row first gets room for all its cells.
    std::vector<std::uint64_t> starts(n + 1);
    for (std::size_t r = 0; r < n; ++r)
        starts[r + 1] = starts[r] + (n - 1 - r) + (KeepsSquare((*ranked)[r].type) ? 1 : 0);
    const std::uint64_t room = starts[n] + n + 1;
    HeapMakeRoom(room * (sizeof(std::uint32_t) + sizeof(double)));
    QuadCsr csr;
    csr.none_id = static_cast<std::uint32_t>(allocator->size());
    csr.col_ids.resize(room);
    csr.values.resize(room);

    std::vector<std::uint64_t> counts(n);
    const std::size_t batches = (n + kRowBatch - 1) / kRowBatch;
    const std::size_t chunks = threads < 2 ? 1 : std::min(threads, batches);
    std::atomic<std::size_t> next{0};
    const RankedForm by_field(*ranked);
    GlobalThreadPool.ParallelFor<std::size_t>(0, chunks, chunks, [&](std::size_t, std::size_t) {
        std::vector<double> tile;
        for (std::size_t batch; (batch = next.fetch_add(1, std::memory_order_relaxed)) < batches;) {
            WriteRows(*ranked, by_field, batch * kRowBatch, std::min(n, (batch + 1) * kRowBatch), starts.data(),
                      csr.col_ids.data(), csr.values.data(), counts.data(), tile);
        }
    });

    // Rows close up behind cells that summed to nothing, and empty rows go.
    std::uint64_t out = 0;
    for (std::size_t r = 0; r < n; ++r) {
        const std::uint64_t k = counts[r];
        if (k == 0) continue;
        if (out != starts[r]) {
            std::memmove(csr.col_ids.data() + out, csr.col_ids.data() + starts[r], k * sizeof(std::uint32_t));
            std::memmove(csr.values.data() + out, csr.values.data() + starts[r], k * sizeof(double));
        }
        csr.row_ids.push_back((*ranked)[r].id);
        csr.row_offsets.push_back(out);
        out += k;
    }

    // The none row: the squares of Binary variables by id, then the constant
    // of the squares of Ising ones, summed in right-side order.
    csr.row_ids.push_back(csr.none_id);
    csr.row_offsets.push_back(out);
    for (const RankedVariable &v : *ranked) {
        if (v.type != VariableType::Binary) continue;
        const double c = Square(v);
        if (IsWithinZeroTolerance(c)) continue;
        csr.col_ids[out] = v.id;
        csr.values[out++] = c;
    }
    double constant = 0.0;
    for (std::size_t l = 0; l < n; ++l) {
        const RankedVariable &v = (*ranked)[right_rank[l]];
        if (v.type == VariableType::Ising) constant += Square(v);
    }
    if (!IsWithinZeroTolerance(constant)) {
        csr.col_ids[out] = csr.none_id;
        csr.values[out++] = constant;
    }
    csr.row_offsets.push_back(out);
    csr.col_ids.resize(out);
    csr.values.resize(out);
    return Poly(allocator, ShareQuadCsr(std::move(csr)));
}

namespace {

// The sum Σ_l left_l · right_l that adds the products one by one into a term
// table, each product built alone: its terms in left's order, a term within
// the zero tolerance skipped; a product with more terms than the sum so far
// takes the sum in. The table is simulated on cells of the ranked ids, each
// holding its value and its place in the table's order, so no key is hashed
// until the finished table is built once.
class ProductSumTable {
  public:
    // A key of two ranks a <= b, b = the rank count standing for no variable.
    using Key = std::uint64_t;

    ProductSumTable(const VariableAllocator &allocator, std::vector<IndexType> ids)
        : allocator_(allocator), ids_(std::move(ids)), rank_(allocator.size(), kAbsent) {
        for (std::size_t r = 0; r < ids_.size(); ++r) rank_[ids_[r]] = static_cast<std::uint32_t>(r);
        // Room for the cells, the keys and, should every cell be a term, the
        // table: its entries and, at about twice their count, its buckets.
        const std::uint64_t cells = CellCount(ids_.size());
        HeapMakeRoom(cells * (sizeof(Cell) + sizeof(Key) + sizeof(Poly::Term) + 2 * sizeof(std::uint64_t)));
        cells_.resize(cells);
        order_.reserve(cells);
    }

    // The cells for `ranks` ranked ids.
    static std::uint64_t CellCount(std::uint64_t ranks) { return (ranks + 1) * (ranks + 2) / 2; }

    // The key of x_a · x_b, reduced as a product of two variables is.
    Key KeyOf(IndexType a, IndexType b) const {
        const std::uint64_t none = ids_.size();
        std::uint64_t ra = rank_[a], rb = rank_[b];
        if (a == b) {
            switch (allocator_.record(a).type) {
                case VariableType::Ising: ra = none, rb = none; break;
                case VariableType::Binary: rb = none; break;
                case VariableType::Integer:
                case VariableType::Real: break;
            }
        }
        return std::max(ra, rb) << 32 | std::min(ra, rb);
    }

    // Adds one product's terms (distinct keys, none negligible).
    void Add(const std::vector<std::pair<Key, double>> &product) {
        if (product.size() > order_.size()) {
            // The product receives the sum, then stands in its place.
            std::vector<std::pair<Key, double>> sum;
            sum.reserve(order_.size());
            for (Key key : order_) {
                Cell &cell = At(key);
                sum.emplace_back(key, cell.value);
                cell.place = kAbsent;
            }
            order_.clear();
            AddTerms(product);
            AddTerms(sum);
            return;
        }
        AddTerms(product);
    }

    Poly Build(const std::shared_ptr<VariableAllocator> &allocator) const {
        const std::uint64_t none = ids_.size();
        detail::PolyMapType::value_container_type terms;
        terms.reserve(order_.size());
        for (std::size_t k = 0; k < order_.size(); ++k) {
            if (k + kAhead < order_.size()) __builtin_prefetch(&At(order_[k + kAhead]));
            const std::uint64_t low = order_[k] & 0xFFFFFFFFu, high = order_[k] >> 32;
            const double c = At(order_[k]).value;
            if (high != none) {
                terms.emplace_back(Symbols::Pair(ids_[low], ids_[high]), c);
            } else if (low != none) {
                terms.emplace_back(Symbols{ids_[low]}, c);
            } else {
                terms.emplace_back(Symbols(), c);
            }
        }
        Poly p(allocator, 0.0);
        p.Expression() = detail::PolyMapType::FromDistinct(std::move(terms));
        return p;
    }

  private:
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
    // Cells fetched this many terms before they are added.
    static constexpr std::size_t kAhead = 16;

    struct Cell {
        double value = 0.0;
        std::uint32_t place = kAbsent;  // in order_
    };

    Cell &At(Key key) { return cells_[(key >> 32) * ((key >> 32) + 1) / 2 + (key & 0xFFFFFFFFu)]; }
    const Cell &At(Key key) const { return cells_[(key >> 32) * ((key >> 32) + 1) / 2 + (key & 0xFFFFFFFFu)]; }

    void AddTerms(const std::vector<std::pair<Key, double>> &terms) {
        for (std::size_t k = 0; k < terms.size(); ++k) {
            if (k + kAhead < terms.size()) __builtin_prefetch(&At(terms[k + kAhead].first));
            AddTerm(terms[k].first, terms[k].second);
        }
    }

    // As a table adds a term: appended when new, else summed, and a sum
    // within the zero tolerance erased by moving the last term into its place.
    void AddTerm(Key key, double c) {
        Cell &cell = At(key);
        if (cell.place == kAbsent) {
            cell = {c, static_cast<std::uint32_t>(order_.size())};
            order_.push_back(key);
            return;
        }
        const double sum = cell.value + c;
        if (!IsWithinZeroTolerance(sum)) {
            cell.value = sum;
            return;
        }
        const std::uint32_t gap = cell.place;
        cell.place = kAbsent;
        if (gap + 1 != order_.size()) {
            order_[gap] = order_.back();
            At(order_[gap]).place = gap;
        }
        order_.pop_back();
    }

    const VariableAllocator &allocator_;
    std::vector<IndexType> ids_;
    std::vector<std::uint32_t> rank_;
    // From the term heap, which keeps freed memory mapped: a fresh block of
    // the C runtime's would fault in its pages again on every call.
    std::vector<Cell, HeapAllocator<Cell>> cells_;
    std::vector<Key, HeapAllocator<Key>> order_;  // the table's keys in its order
};

// Columns of the dense product's table written together.
constexpr std::size_t kProductTile = 8;

// The sum when every left element is a table of the right side's ids in
// their order and the right ids are distinct, and no product term is
// negligible and no sum vanishes: product 0 then makes the table, and
// product l finds its terms before position l there (product i made the key
// of positions i and l) and appends those from l on, its square first. An
// Ising square sums into the constant that the first one made. So the table
// is written column by column, each key once, its value the sum the replay
// would make; nothing when any of this fails to hold (the replay then runs).
std::optional<Poly> BuildDenseProductTable(std::span<const Poly::Term *const> left, std::span<const IndexType> ids,
                                           std::span<const double> right_coefficients,
                                           const std::shared_ptr<VariableAllocator> &allocator,
                                           std::size_t threads) {
    const std::size_t m = ids.size();
    std::vector<VariableType> types(m);
    for (std::size_t l = 0; l < m; ++l) types[l] = allocator->record(ids[l]).type;
    // starts[l]: the place of column l's first key; an Ising square after
    // the first adds no key.
    std::vector<std::uint64_t> starts(m + 1);
    std::size_t first_ising = m;
    for (std::size_t l = 0; l < m; ++l) {
        bool square_is_new = true;
        if (types[l] == VariableType::Ising) {
            square_is_new = first_ising == m;
            if (square_is_new) first_ising = l;
        }
        starts[l + 1] = starts[l] + (m - 1 - l) + (square_is_new ? 1 : 0);
    }
    // The constant of the Ising squares, summed in product order as the
    // replay sums it; a running sum that vanishes would erase the term.
    double constant = 0.0;
    for (std::size_t l = first_ising; l < m; ++l) {
        if (types[l] != VariableType::Ising) continue;
        const double c = left[l][l].second * right_coefficients[l];
        if (IsWithinZeroTolerance(c)) return std::nullopt;
        constant = l == first_ising ? c : constant + c;
        if (IsWithinZeroTolerance(constant)) return std::nullopt;
    }

    const std::uint64_t total = starts[m];
    HeapMakeRoom(total * (sizeof(Poly::Term) + 2 * sizeof(std::uint64_t)));
    detail::PolyMapType::value_container_type terms;
    std::atomic<bool> failed{false};
    // Columns [l0, l1) to `put`, a tile of columns at a time: the tile reads
    // the terms of the later elements that it needs side by side, where a
    // column alone would read one term of each element.
    const auto write = [&](std::size_t l0, std::size_t l1, auto &&put) {
        std::vector<double> sums(kProductTile * m);
        for (std::size_t t0 = l0; t0 < l1; t0 += kProductTile) {
            if (failed.load(std::memory_order_relaxed)) return;
            const std::size_t width = std::min(kProductTile, l1 - t0);
            bool ok = true;
            for (std::size_t k = 0; k < width; ++k) {
                const Poly::Term *own = left[t0 + k];
                for (std::size_t i = 0; i < m; ++i) ok &= own[i].first.size() == 1 && own[i].first[0] == ids[i];
            }
            for (std::size_t i = t0 + 1; i < m; ++i) {
                const Poly::Term *row = left[i] + t0;
                const double right_i = right_coefficients[i];
                for (std::size_t k = 0; k < width && t0 + k < i; ++k) {
                    const std::size_t l = t0 + k;
                    const double a = left[l][i].second * right_coefficients[l], b = row[k].second * right_i;
                    const double sum = a + b;
                    ok &= !IsWithinZeroTolerance(a) && !IsWithinZeroTolerance(b) && !IsWithinZeroTolerance(sum);
                    sums[k * m + i] = sum;
                }
            }
            for (std::size_t k = 0; k < width; ++k) {
                const std::size_t l = t0 + k;
                const double square = left[l][l].second * right_coefficients[l];
                ok &= !IsWithinZeroTolerance(square);
                switch (types[l]) {
                    case VariableType::Binary: put(Symbols{ids[l]}, square); break;
                    case VariableType::Integer:
                    case VariableType::Real: put(Symbols::Pair(ids[l], ids[l]), square); break;
                    case VariableType::Ising:
                        if (l == first_ising) put(Symbols(), constant);
                        break;
                }
                for (std::size_t i = l + 1; i < m; ++i) put(Symbols::Pair(ids[i], ids[l]), sums[k * m + i]);
            }
            if (!ok) {
                failed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    };
    const std::size_t chunks = threads < 2 ? 1 : std::min<std::size_t>(threads, m);
    if (chunks == 1) {
        terms.reserve(total);
        write(0, m, [&](Symbols &&key, double c) { terms.emplace_back(std::move(key), c); });
    } else {
        terms.resize(total);
        // Column ranges of about equal key counts.
        std::vector<std::size_t> bounds(chunks + 1, m);
        bounds[0] = 0;
        for (std::size_t k = 1, l = 0; k < chunks; ++k) {
            while (l < m && starts[l] < total * k / chunks) ++l;
            bounds[k] = l;
        }
        GlobalThreadPool.ParallelFor<std::size_t>(0, chunks, chunks, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                Poly::Term *out = terms.data() + starts[bounds[k]];
                write(bounds[k], bounds[k + 1], [&](Symbols &&key, double c) { *out++ = {std::move(key), c}; });
            }
        });
    }
    if (failed.load()) return std::nullopt;
    Poly p(allocator, 0.0);
    const auto loop = [](std::size_t n, auto &&work) {
        GlobalThreadPool.ParallelFor<std::size_t>(0, n, n, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) work(k);
        });
    };
    p.Expression() = detail::PolyMapType::FromDistinctInParallel(std::move(terms), chunks, loop);
    return p;
}

// Cells of the simulated table at most; beyond it the products are added as
// they are.
constexpr std::uint64_t kMaxProductSumCells = std::uint64_t{1} << 23;

}  // namespace

std::optional<Poly> BuildDenseQuadraticProduct(const Poly *left, std::ptrdiff_t left_start, std::ptrdiff_t left_step,
                                               const Poly *right, std::ptrdiff_t right_start,
                                               std::ptrdiff_t right_step, std::size_t count,
                                               const std::shared_ptr<VariableAllocator> &allocator,
                                               std::size_t threads) {
    const auto left_at = [&](std::size_t l) -> const Poly & {
        return left[left_start + static_cast<std::ptrdiff_t>(l) * left_step];
    };
    const auto right_at = [&](std::size_t l) -> const Poly & {
        return right[right_start + static_cast<std::ptrdiff_t>(l) * right_step];
    };
    if (count == 0 || !allocator) return std::nullopt;
    // The right side single variables, the left side linear.
    std::vector<IndexType> right_ids(count);
    std::vector<double> right_coefficients(count);
    std::size_t speculating = 0;
    for (std::size_t l = 0; l < count; ++l) {
        const Poly &y = right_at(l);
        if (y.size() != 1) return std::nullopt;
        const Poly::Term term = y.FrontTerm();
        if (term.first.size() != 1 || term.first[0] >= allocator->size()) return std::nullopt;
        right_ids[l] = term.first[0];
        right_coefficients[l] = term.second;
        // Whether the product of the left element would be a sparse form;
        // that the element is linear is checked by either road below.
        speculating += PolyBuilder::SpeculatesSparseForm(allocator.get(), left_at(l).size());
    }
    // Each product a sparse form: their sum is the one form of all the cells.
    if (speculating == count) {
        const auto linear_form = [](const Poly &p) -> const QuadCsr * {
            const QuadCsr *f = p.sparse_form().get();
            if (f == nullptr || f->row_ids.size() != 1 || f->col_ids.empty() || f->col_ids.back() == f->none_id)
                return nullptr;
            return f;
        };
        const QuadCsr *first = linear_form(left_at(0));
        if (first == nullptr || first->col_ids.size() != count) return std::nullopt;
        const std::span<const IndexType> ids(first->col_ids.data(), count);
        std::vector<const double *> columns(count);
        for (std::size_t l = 0; l < count; ++l) {
            const QuadCsr *f = linear_form(left_at(l));
            if (f == nullptr || f->col_ids.size() != count ||
                (f != first && std::memcmp(f->col_ids.data(), ids.data(), count * sizeof(IndexType)) != 0))
                return std::nullopt;
            columns[l] = f->values.data();
        }
        const std::vector<double> ones(count, 1.0);
        const DenseQuadraticForm form{ids, right_ids, ones, right_coefficients, columns, 1};
        return BuildDenseQuadraticForm(allocator, form, std::uint64_t{count} * count, threads);
    }
    // No product a sparse form: their sum is a table, in the order it fills.
    if (speculating != 0) return std::nullopt;
    {
        std::vector<const Poly::Term *> tables(count);
        bool same_size = true;
        for (std::size_t l = 0; l < count && same_size; ++l) {
            const Poly &p = left_at(l);
            same_size = !p.sparse_form() && p.terms().size() == count;
            tables[l] = p.terms().values().data();
        }
        if (same_size) {
            if (std::optional<Poly> table =
                    BuildDenseProductTable(tables, right_ids, right_coefficients, allocator, threads))
                return table;
        }
    }
    std::vector<IndexType> ids;
    std::vector<bool> seen(allocator->size(), false);
    const auto see = [&](IndexType id) {
        if (!seen[id]) {
            seen[id] = true;
            ids.push_back(id);
        }
    };
    for (std::size_t l = 0; l < count; ++l) {
        see(right_ids[l]);
        for (const Poly::Term &t : left_at(l)) {
            if (t.first.size() != 1 || t.first[0] >= allocator->size()) return std::nullopt;
            see(t.first[0]);
        }
    }
    if (ProductSumTable::CellCount(ids.size()) > kMaxProductSumCells) return std::nullopt;
    ProductSumTable sum(*allocator, std::move(ids));
    std::vector<std::pair<ProductSumTable::Key, double>> product;
    for (std::size_t l = 0; l < count; ++l) {
        product.clear();
        for (const Poly::Term &t : left_at(l)) {
            const double c = t.second * right_coefficients[l];
            if (!IsWithinZeroTolerance(c)) product.emplace_back(sum.KeyOf(t.first[0], right_ids[l]), c);
        }
        sum.Add(product);
    }
    return sum.Build(allocator);
}

}  // namespace libzel::detail
