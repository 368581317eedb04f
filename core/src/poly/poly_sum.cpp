// Sums of many polynomials. While the builder speculates, addends already in
// sparse form are held whole and merged at the end, and the terms of the
// others are copied in parallel into one block of packed keys, so no term
// passes through a hash table.
#include <algorithm>
#include <utility>
#include <vector>

#include "libzel/poly/poly_chunks.hpp"
#include "libzel/poly/poly_sum.hpp"
#include "libzel/process/thread_pool.hpp"

namespace libzel {

// Checks the whole batch before storing anything, then either holds the addends for a later merge
// or adds them into the hash table. One unsuitable addend sends the entire batch to the table, so
// a batch is never split between the two routes.
void PolyBuilder::Add(PolyRange polys) {
    bool eligible = speculative_ && PresentVariableCount() <= variable_count_;
    std::vector<const Poly *> sparse_addends;
    std::vector<const Poly *> table_addends;
    std::vector<std::uint64_t> offsets;  // running term offsets of the table addends
    if (eligible) {
        table_addends.reserve(polys.size());
        offsets.reserve(polys.size() + 1);
        offsets.push_back(0);
    }
    // Works on a local copy, so a builder without an allocator still checks the addends against
    // each other: the first allocator found sets the standard.
    std::shared_ptr<VariableAllocator> allocator = allocator_;
    for (std::size_t i = 0; i < polys.size(); ++i) {
        const Poly &p = polys[i];
        if (p.allocator()) {
            if (!allocator) {
                allocator = p.allocator();
            } else if (allocator != p.allocator()) {
                detail::ThrowAllocatorMismatch();
            }
        }
        // Ineligible addends still pass through the allocator check above, so a mismatch throws
        // before the builder is changed.
        if (!eligible) continue;
        if (p.sparse_form()) {
            if (!p.sparse_form()->values.empty()) sparse_addends.push_back(&p);
        } else if (p.terms().empty()) {
            continue;
        } else if (p.Degree() > 2) {
            eligible = false;
        } else {
            table_addends.push_back(&p);
            // Addends of 4 and 6 terms give offsets 0, 4, 10; empty ones were skipped, so the
            // offsets strictly rise.
            offsets.push_back(offsets.back() + p.size());
        }
    }

    if (speculative_ && !eligible) {
        MoveToHashMap(PresentVariableCount() > variable_count_ ? "the variable count grew"
                                                                : "an addend of degree three or higher");
    }
    if (!speculative_) {
        std::uint64_t total = result_.size();
        for (std::size_t i = 0; i < polys.size(); ++i) total += polys[i].size();
        result_.Expression().reserve(total);
        for (std::size_t i = 0; i < polys.size(); ++i) result_ += polys[i];
        return;
    }

    for (const Poly *p : sparse_addends) held_.push_back(*p);
    if (table_addends.empty()) return;

    const std::uint64_t total = offsets.back();
    Buffer buffer(allocator_, variable_count_, speculative_, 0);
    buffer.keys().resize(total);
    buffer.coefficients().resize(total);
    std::uint64_t *keys = buffer.keys().data();
    double *coefficients = buffer.coefficients().data();
    const std::size_t chunks = detail::ChunksForWork(total, detail::PolyThreadLimit());
    const std::uint64_t step = (total + chunks - 1) / chunks;
    GlobalThreadPool.ParallelFor<std::uint64_t>(0, chunks, chunks, [&](std::uint64_t c0, std::uint64_t c1) {
        for (std::uint64_t c = c0; c < c1; ++c) {
            const std::uint64_t lo = std::min(c * step, total), hi = std::min(lo + step, total);
            // Rounding step up can leave late chunks empty: 5 terms in 4 chunks give step 2, and
            // the last chunk starts at 5.
            if (lo >= hi) continue;
            // Finds the addend holding term lo. With offsets 0, 4, 10 and the slice [3, 6), it is
            // addend 0, which supplies its term 3; addend 1 then supplies its terms 0 and 1.
            // Slices are disjoint, so the chunks write without locks.
            auto a = static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), lo) - offsets.begin() - 1);
            for (; a < table_addends.size() && offsets[a] < hi; ++a) {
                const std::uint64_t first = std::max(lo, offsets[a]), last = std::min(hi, offsets[a + 1]);
                Poly::CopyTermRange(*table_addends[a], keys + first, coefficients + first, variable_count_,
                                    first - offsets[a], last - offsets[a]);
            }
        }
    });
    buffers_.push_back(std::move(buffer));
}

Poly SumPolys(std::shared_ptr<VariableAllocator> allocator, PolyRange polys) {
    // Terms shared by several addends count each time, so the builder gets an upper estimate.
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < polys.size(); ++i) expected += polys[i].size();
    PolyBuilder builder(std::move(allocator), expected);
    builder.Add(polys);
    return builder.Build();
}

}  // namespace libzel
