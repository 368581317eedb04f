// Building a sparse form from packed terms: a two-pass counting sort groups
// the terms by row, then each row is summed in an accumulator and its columns
// come out ascending through a layered bitset. No hashing, no comparison sort.
//
// Within a row the terms keep their input order (block order, then key order)
// whatever the chunk count, and each column is summed in that order, so the
// result is the same for one chunk or many.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>

#include "libzel/poly/poly_chunks.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/process/thread_pool.hpp"
#include "ranked_id_set.hpp"

namespace libzel::detail {
namespace {

// A bitset with summary levels: setting is O(levels), and taking every set
// bit in ascending order visits only non-empty words and leaves it empty.
class LayeredBitset {
  public:
    explicit LayeredBitset(std::uint32_t bits) {
        std::size_t words = std::max<std::size_t>(1, (std::size_t{bits} + 63) / 64);
        level_starts_.push_back(0);
        for (;;) {
            level_starts_.push_back(level_starts_.back() + words);
            if (words == 1) break;
            words = (words + 63) / 64;
        }
        words_.assign(level_starts_.back(), 0);
    }

    void Set(std::uint32_t bit) {
        std::size_t index = bit;
        for (std::size_t level = 0; level + 1 < level_starts_.size(); ++level) {
            std::uint64_t &word = words_[level_starts_[level] + index / 64];
            const bool was_empty = word == 0;
            word |= std::uint64_t{1} << (index % 64);
            if (!was_empty) return;
            index /= 64;
        }
    }

    template <typename Report>
    void TakeAscending(Report &&report) {
        Descend(level_starts_.size() - 2, 0, report);
    }

  private:
    template <typename Report>
    void Descend(std::size_t level, std::size_t word_index, Report &report) {
        std::uint64_t &word = words_[level_starts_[level] + word_index];
        std::uint64_t bits = word;
        word = 0;
        for (; bits != 0; bits &= bits - 1) {
            const std::size_t child = word_index * 64 + static_cast<std::size_t>(std::countr_zero(bits));
            if (level == 0) {
                report(static_cast<std::uint32_t>(child));
            } else {
                Descend(level - 1, child, report);
            }
        }
    }

    std::vector<std::uint64_t> words_;
    std::vector<std::size_t> level_starts_;
};

// The blocks seen as one sequence of d terms.
class TermSequence {
  public:
    explicit TermSequence(std::span<const QuadTermBlock> blocks) : blocks_(blocks) {
        starts_.reserve(blocks.size() + 1);
        starts_.push_back(0);
        for (const auto &b : blocks) starts_.push_back(starts_.back() + b.keys.size());
    }

    std::uint64_t size() const { return starts_.back(); }

    // Calls visit(key, coefficient) for the terms [lo, hi) in order.
    template <typename Visit>
    void ForEach(std::uint64_t lo, std::uint64_t hi, Visit &&visit) const {
        if (lo >= hi) return;
        std::size_t block = static_cast<std::size_t>(
            std::upper_bound(starts_.begin(), starts_.end(), lo) - starts_.begin() - 1);
        std::uint64_t pos = lo - starts_[block];
        for (std::uint64_t k = lo; k < hi; ++k) {
            while (pos == blocks_[block].keys.size()) {
                ++block;
                pos = 0;
            }
            visit(blocks_[block].keys[pos], blocks_[block].coefficients[pos]);
            ++pos;
        }
    }

  private:
    std::span<const QuadTermBlock> blocks_;
    std::vector<std::uint64_t> starts_;
};

// Runs body(lo, hi) for each of `chunks` equal slices of [0, d).
template <typename Body>
void ForEachSlice(std::uint64_t d, std::size_t chunks, Body &&body) {
    const std::uint64_t step = (d + chunks - 1) / chunks;
    GlobalThreadPool.ParallelFor<std::uint64_t>(0, chunks, chunks, [&](std::uint64_t c0, std::uint64_t c1) {
        for (std::uint64_t c = c0; c < c1; ++c) {
            const std::uint64_t lo = std::min(c * step, d);
            body(c, lo, std::min(lo + step, d));
        }
    });
}

// With few ids for many terms every cell fits in one dense table. Nothing
// when a variable row has a column below it, which the table has no cell for.
std::optional<QuadCsr> BuildDense(const TermSequence &terms, std::uint32_t none_id) {
    DenseQuadTable table(none_id);
    bool below = false;
    terms.ForEach(0, terms.size(), [&](std::uint64_t key, double coefficient) {
        const std::uint32_t row = QuadKeyRow(key), col = QuadKeyColumn(key);
        if (col < row && row != none_id) {
            below = true;
            return;
        }
        table.Add(row, col, coefficient);
    });
    if (below) return std::nullopt;
    return table.Finish(terms.size());
}

}  // namespace

// The cells of the upper triangle of the variable rows (none - r cells from
// column r in row r), then of the none row (none + 1 cells from column 0).
std::uint64_t DenseQuadTable::CellCount(std::uint32_t none_id) {
    const std::uint64_t none = none_id;
    return none * (none + 1) / 2 + none + 1;
}

DenseQuadTable::DenseQuadTable(std::uint32_t none_id)
    : none_id_(none_id), row_bases_(std::size_t{none_id} + 1), cells_(CellCount(none_id), 0.0),
      used_rows_(std::size_t{none_id} + 1, 0) {
    std::uint64_t start = 0;
    for (std::uint64_t r = 0; r < none_id; ++r) {
        row_bases_[r] = start - r;
        start += none_id - r;
    }
    row_bases_[none_id] = start;
}

QuadCsr DenseQuadTable::Finish(std::uint64_t max_entries) const {
    const std::uint64_t none = none_id_;
    QuadCsr form;
    form.none_id = none_id_;
    form.row_offsets.push_back(0);
    form.col_ids.resize(std::min<std::uint64_t>(max_entries, cells_.size()));
    form.values.resize(form.col_ids.size());
    std::uint32_t *col_ids = form.col_ids.data();
    double *values = form.values.data();
    std::uint64_t out = 0;
    for (std::uint64_t r = 0; r <= none; ++r) {
        if (used_rows_[r]) {
            // A variable row ends before the none column; the none row takes it.
            const std::uint64_t first = r == none ? 0 : r, end = r == none ? none + 1 : none;
            const double *cells = cells_.data() + row_bases_[r];
            for (std::uint64_t c = first; c < end; ++c) {
                const double v = cells[c];
                if (IsWithinZeroTolerance(v)) continue;
                col_ids[out] = static_cast<std::uint32_t>(c);
                values[out] = v;
                ++out;
            }
        }
        // The none row, last, stays when empty.
        if (out == form.row_offsets.back() && r != none) continue;
        form.row_ids.push_back(static_cast<std::uint32_t>(r));
        form.row_offsets.push_back(out);
    }
    form.col_ids.resize(out);
    form.values.resize(out);
    return form;
}

QuadCsr BuildQuadCsr(std::span<const QuadTermBlock> blocks, unsigned int none_id) {
    const TermSequence terms(blocks);
    const std::uint64_t d = terms.size();
    const std::size_t f = ChunksForWork(d, PolyThreadLimit());
    if (f == 1 && DenseQuadTable::CellCount(none_id) <= 2 * d) {
        if (std::optional<QuadCsr> form = BuildDense(terms, none_id)) return std::move(*form);
    }

    const std::uint32_t id_count = none_id + 1;
    const bool bitset = d < 4 * std::uint64_t{id_count};
    RankedIdSet rows(id_count, bitset);
    RankedIdSet cols(id_count, bitset);
    if (bitset) {
        ForEachSlice(d, f, [&](std::uint64_t, std::uint64_t lo, std::uint64_t hi) {
            terms.ForEach(lo, hi, [&](std::uint64_t key, double) {
                rows.Insert(QuadKeyRow(key));
                cols.Insert(QuadKeyColumn(key));
            });
        });
        rows.Insert(none_id);  // the none row always exists
    }
    rows.Finish();
    cols.Finish();

    const std::uint32_t m = rows.member_count();
    const std::uint32_t w = cols.member_count();
    const std::vector<std::uint32_t> row_list = rows.Members();
    const std::vector<std::uint32_t> column_list = bitset ? cols.Members() : std::vector<std::uint32_t>{};

    // With o > 1 the o*m counters are fewer than the d terms.
    const std::size_t o = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(d / (std::uint64_t{m} + 1), f)));

    std::vector<std::uint32_t> counts(o * m, 0);
    ForEachSlice(d, o, [&](std::uint64_t c, std::uint64_t lo, std::uint64_t hi) {
        std::uint32_t *own = counts.data() + c * m;
        terms.ForEach(lo, hi, [&](std::uint64_t key, double) { ++own[rows.Rank(QuadKeyRow(key))]; });
    });

    QuadCsr form;
    form.none_id = none_id;
    form.row_offsets.resize(std::size_t{m} + 1);
    std::vector<std::uint64_t> positions(o * m);
    std::uint64_t running = 0;
    for (std::uint32_t r = 0; r < m; ++r) {
        form.row_offsets[r] = running;
        for (std::size_t c = 0; c < o; ++c) {
            positions[c * m + r] = running;
            running += counts[c * m + r];
        }
    }
    form.row_offsets[m] = running;
    counts = {};

    form.col_ids.resize(d);
    form.values.resize(d);
    ForEachSlice(d, o, [&](std::uint64_t c, std::uint64_t lo, std::uint64_t hi) {
        std::uint64_t *own = positions.data() + c * m;
        terms.ForEach(lo, hi, [&](std::uint64_t key, double coefficient) {
            const std::uint64_t p = own[rows.Rank(QuadKeyRow(key))]++;
            form.col_ids[p] = cols.Rank(QuadKeyColumn(key));
            form.values[p] = coefficient;
        });
    });
    positions = {};

    // Rows are handed out in batches of 64, so unequal rows balance.
    std::vector<std::uint32_t> new_counts(m, 0);
    std::atomic<std::uint32_t> next_row{0};
    GlobalThreadPool.ParallelFor<std::uint64_t>(0, o, o, [&](std::uint64_t c0, std::uint64_t c1) {
        if (c0 >= c1) return;
        std::vector<double> accumulator(w, 0.0);
        LayeredBitset present(w);
        for (std::uint32_t batch; (batch = next_row.fetch_add(64)) < m;) {
            const std::uint32_t batch_end = std::min<std::uint64_t>(std::uint64_t{batch} + 64, m);
            for (std::uint32_t r = batch; r < batch_end; ++r) {
                const std::uint64_t begin = form.row_offsets[r], end = form.row_offsets[r + 1];
                for (std::uint64_t k = begin; k < end; ++k) {
                    present.Set(form.col_ids[k]);
                    accumulator[form.col_ids[k]] += form.values[k];
                }
                std::uint64_t out = begin;
                present.TakeAscending([&](std::uint32_t i) {
                    const double x = accumulator[i];
                    accumulator[i] = 0.0;
                    if (IsWithinZeroTolerance(x)) return;
                    form.col_ids[out] = bitset ? column_list[i] : i;
                    form.values[out] = x;
                    ++out;
                });
                new_counts[r] = static_cast<std::uint32_t>(out - begin);
            }
        }
    });

    // Drop emptied rows (the none row, last, stays) and close the gaps.
    std::uint64_t kept = 0;
    std::size_t j = 0;
    form.row_ids.resize(m);
    for (std::uint32_t r = 0; r < m; ++r) {
        const std::uint32_t k = new_counts[r];
        if (k == 0 && r + 1 != m) continue;
        const std::uint64_t start = form.row_offsets[r];
        if (k > 0 && start != kept) {
            std::memmove(form.col_ids.data() + kept, form.col_ids.data() + start, k * sizeof(std::uint32_t));
            std::memmove(form.values.data() + kept, form.values.data() + start, k * sizeof(double));
        }
        form.row_offsets[j] = kept;
        form.row_ids[j] = row_list[r];
        ++j;
        kept += k;
    }
    form.row_offsets[j] = kept;
    form.row_offsets.resize(j + 1);
    form.row_ids.resize(j);
    form.col_ids.resize(kept);
    form.values.resize(kept);
    return form;
}

}  // namespace libzel::detail
