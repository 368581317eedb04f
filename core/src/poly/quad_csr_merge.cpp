// Adding sparse forms: unite their rows, then merge each row's sorted runs.
// The output is sized exactly by running every row merge twice (count, then
// write), so nothing is allocated per row and no entry moves afterwards.
#include <algorithm>
#include <bit>

#include "libzel/poly/poly_chunks.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/process/thread_pool.hpp"
#include "ranked_id_set.hpp"

namespace libzel::detail {
namespace {

// Names one input row: form indexes the span of forms, and row is a position in that form's
// row_ids, not a variable id.
struct RowSource {
    std::uint32_t form;
    std::uint32_t row;
};

// One input row as a run of entries, its none id already read as the merged one.
struct Run {
    const std::uint32_t *cols;
    const double *values;
    std::uint64_t size;
    std::uint32_t own_none;

    // Translates only the none column. The run stays ascending as long as the merged none id lies
    // above its variable ids, which the merges below rely on.
    std::uint32_t Column(std::uint64_t k, std::uint32_t none_id) const {
        return cols[k] == own_none ? none_id : cols[k];
    }
};

// Where a row merge sends its entries: counting only, or writing.
struct CountSink {
    // Takes the same calls as WriteSink, so both passes run the same merge code and agree on the
    // count.
    std::uint64_t written = 0;
    void Put(std::uint32_t, double) { ++written; }
};

// Has no bounds check: the space from cols and values on must hold as many entries as the counting
// pass found for the row.
struct WriteSink {
    std::uint32_t *cols;
    double *values;
    std::uint64_t written = 0;
    void Put(std::uint32_t col, double value) {
        cols[written] = col;
        values[written] = value;
        ++written;
    }
};

// Scratch of one chunk, kept across its rows.
class RowMerger {
  public:
    RowMerger(std::span<const QuadCsr *const> forms, std::uint32_t none_id) : forms_(forms), none_id_(none_id) {}

    // Merges one row's runs into the sink and picks the method by their number. Nothing in the
    // choice depends on the sink, so counting and writing emit the same entries.
    template <typename Sink>
    void Merge(std::span<const RowSource> sources, Sink &sink) {
        runs_.clear();
        for (const auto &s : sources) {
            const QuadCsr &f = *forms_[s.form];
            const std::uint64_t b = f.row_offsets[s.row], e = f.row_offsets[s.row + 1];
            runs_.push_back({f.col_ids.data() + b, f.values.data() + b, e - b, f.none_id});
        }
        if (runs_.size() == 1) {
            Copy(runs_[0], sink);
        } else if (runs_.size() == 2) {
            MergeTwo(runs_[0], runs_[1], sink);
        } else {
            Scan(sink);
        }
    }

  private:
    template <typename Sink>
    void Copy(const Run &a, Sink &sink) {
        // There is no zero test here, since a lone run has nothing to cancel against.
        for (std::uint64_t i = 0; i < a.size; ++i) sink.Put(a.Column(i, none_id_), a.values[i]);
    }

    template <typename Sink>
    void MergeTwo(const Run &a, const Run &b, Sink &sink) {
        std::uint64_t i = 0, j = 0;
        while (i < a.size && j < b.size) {
            const std::uint32_t ca = a.Column(i, none_id_), cb = b.Column(j, none_id_);
            if (ca < cb) {
                sink.Put(ca, a.values[i++]);
            } else if (cb < ca) {
                sink.Put(cb, b.values[j++]);
            } else {
                const double s = a.values[i++] + b.values[j++];
                if (!IsWithinZeroTolerance(s)) sink.Put(ca, s);
            }
        }
        for (; i < a.size; ++i) sink.Put(a.Column(i, none_id_), a.values[i]);
        for (; j < b.size; ++j) sink.Put(b.Column(j, none_id_), b.values[j]);
    }

    // Scans all cursors per output column; switches to a heap once the scan
    // is shown to cost more than n / (2 b(n)) per consumed entry.
    template <typename Sink>
    void Scan(Sink &sink) {
        const std::uint64_t n = runs_.size();
        // Each step consumes at least one entry, so the test below could never pass with n <=
        // bound, and check = 0 turns it off. For n = 16 the bit width is 5 and the bound 10.
        const std::uint64_t bound = 2 * static_cast<std::uint64_t>(std::bit_width(n));
        cursors_.assign(n, 0);
        std::uint64_t steps = 0, consumed = 0;
        std::uint64_t check = n > bound ? 32 : 0;
        for (;;) {
            std::uint32_t f = 0;
            bool any = false;
            for (std::uint64_t s = 0; s < n; ++s) {
                if (cursors_[s] == runs_[s].size) continue;
                const std::uint32_t c = runs_[s].Column(cursors_[s], none_id_);
                if (!any || c < f) f = c;
                any = true;
            }
            if (!any) return;
            double sum = 0.0;
            for (std::uint64_t s = 0; s < n; ++s) {
                if (cursors_[s] == runs_[s].size || runs_[s].Column(cursors_[s], none_id_) != f) continue;
                // Run order fixes the order of the floating-point additions; the heap path keeps
                // the same order.
                sum += runs_[s].values[cursors_[s]++];
                ++consumed;
            }
            if (!IsWithinZeroTolerance(sum)) sink.Put(f, sum);
            ++steps;
            if (check != 0 && steps == check) {
                // With n = 16 and bound 10, the first check at 32 steps compares 512 with 10 *
                // consumed, so 51 consumed entries or fewer switch to the heap. Later checks come
                // at 64 steps, 128 steps and so on.
                if (n * steps > bound * consumed) return HeapMerge(sink);
                check *= 2;
            }
        }
    }

    // Carries on from the cursors Scan left, with the earlier columns already in the sink, so the
    // cursors must not be reset.
    template <typename Sink>
    void HeapMerge(Sink &sink) {
        using Item = std::pair<std::uint32_t, std::uint32_t>;  // column, source
        // Reverses the order to get a min-heap; equal columns come out by source index, as in
        // Scan.
        const auto later = [](const Item &a, const Item &b) { return a > b; };
        heap_.clear();
        for (std::uint32_t s = 0; s < runs_.size(); ++s) {
            if (cursors_[s] < runs_[s].size) heap_.emplace_back(runs_[s].Column(cursors_[s], none_id_), s);
        }
        std::make_heap(heap_.begin(), heap_.end(), later);
        while (!heap_.empty()) {
            const std::uint32_t f = heap_.front().first;
            double sum = 0.0;
            while (!heap_.empty() && heap_.front().first == f) {
                std::pop_heap(heap_.begin(), heap_.end(), later);
                const std::uint32_t s = heap_.back().second;
                heap_.pop_back();
                sum += runs_[s].values[cursors_[s]++];
                // A run's next column is greater than f, so each run adds at most one value to
                // this sum.
                if (cursors_[s] < runs_[s].size) {
                    heap_.emplace_back(runs_[s].Column(cursors_[s], none_id_), s);
                    std::push_heap(heap_.begin(), heap_.end(), later);
                }
            }
            if (!IsWithinZeroTolerance(sum)) sink.Put(f, sum);
        }
    }

    std::span<const QuadCsr *const> forms_;
    std::uint32_t none_id_;
    std::vector<Run> runs_;
    std::vector<std::uint64_t> cursors_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> heap_;
};

}  // namespace

// Ranks the united rows, groups their sources, counts each row's output, turns the counts into
// offsets and then writes. Both merge passes walk the same source lists, so the offsets match what
// is written.
QuadCsr MergeQuadCsrMany(std::span<const QuadCsr *const> forms, unsigned int none_id) {
    const auto own_row = [none_id](const QuadCsr &f, std::size_t i) {
        return f.row_ids[i] == f.none_id ? std::uint32_t{none_id} : f.row_ids[i];
    };

    RankedIdSet rows(none_id + 1, true);
    std::uint64_t total_entries = 0;
    for (const QuadCsr *f : forms) {
        for (std::size_t i = 0; i < f->row_ids.size(); ++i) rows.Insert(own_row(*f, i));
        total_entries += f->col_ids.size();
    }
    rows.Finish();
    const std::uint32_t merged_rows = rows.member_count();

    // Each merged row lists its sources in span order.
    std::vector<std::uint32_t> slots(std::size_t{merged_rows} + 1, 0);
    // Counts go one slot up so that the prefix sum leaves starts: counts 2, 1, 3 become 0, 2, 3,
    // 6, and row 2 owns sources 3 to 5.
    for (const QuadCsr *f : forms) {
        for (std::size_t i = 0; i < f->row_ids.size(); ++i) ++slots[rows.Rank(own_row(*f, i)) + 1];
    }
    for (std::uint32_t r = 0; r < merged_rows; ++r) slots[r + 1] += slots[r];
    std::vector<RowSource> sources(slots.back());
    {
        // A separate copy advances while filling, since sources_of still needs the starts in
        // slots.
        std::vector<std::uint32_t> next(slots.begin(), slots.end() - 1);
        for (std::uint32_t fi = 0; fi < forms.size(); ++fi) {
            const QuadCsr &f = *forms[fi];
            for (std::uint32_t i = 0; i < f.row_ids.size(); ++i) sources[next[rows.Rank(own_row(f, i))]++] = {fi, i};
        }
    }
    const auto sources_of = [&](std::uint32_t r) {
        return std::span<const RowSource>(sources.data() + slots[r], slots[r + 1] - slots[r]);
    };

    const std::size_t h = MergeChunkCount(total_entries, PolyThreadLimit());

    QuadCsr form;
    form.none_id = none_id;
    form.row_offsets.assign(std::size_t{merged_rows} + 1, 0);
    GlobalThreadPool.ParallelFor<std::uint32_t>(0, merged_rows, h, [&](std::uint32_t r0, std::uint32_t r1) {
        RowMerger merger(forms, none_id);
        for (std::uint32_t r = r0; r < r1; ++r) {
            CountSink sink;
            merger.Merge(sources_of(r), sink);
            // Each row has its own element, so chunks do not collide; until the prefix sum this
            // holds a count, not an offset.
            form.row_offsets[r + 1] = sink.written;
        }
    });
    for (std::uint32_t r = 0; r < merged_rows; ++r) form.row_offsets[r + 1] += form.row_offsets[r];

    form.col_ids.resize(form.row_offsets.back());
    form.values.resize(form.row_offsets.back());
    GlobalThreadPool.ParallelFor<std::uint32_t>(0, merged_rows, h, [&](std::uint32_t r0, std::uint32_t r1) {
        RowMerger merger(forms, none_id);
        for (std::uint32_t r = r0; r < r1; ++r) {
            WriteSink sink{form.col_ids.data() + form.row_offsets[r], form.values.data() + form.row_offsets[r]};
            merger.Merge(sources_of(r), sink);
        }
    });

    // Drop rows whose terms all cancelled; the none row, last, stays.
    form.row_ids = {};
    const std::vector<std::uint32_t> row_list = rows.Members();
    std::size_t kept = 0;
    for (std::uint32_t r = 0; r < merged_rows; ++r) {
        if (r + 1 != merged_rows && form.row_offsets[r] == form.row_offsets[r + 1]) continue;
        // kept never runs ahead of r, so no offset is overwritten before it is read. Row counts 2,
        // 0, 1 give offsets 0, 2, 2, 3, which shrink to 0, 2, 3; the entries need no move because
        // a dropped row has none.
        form.row_offsets[kept] = form.row_offsets[r];
        form.row_ids.push_back(row_list[r]);
        ++kept;
    }
    form.row_offsets[kept] = form.row_offsets[merged_rows];
    form.row_offsets.resize(kept + 1);
    return form;
}

}  // namespace libzel::detail
