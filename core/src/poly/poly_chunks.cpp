/*
 * Decides how many pieces polynomial products, squares and merges are cut into, and where the rows
 * of a square are cut so that the pieces carry similar work. Work of at most kWorkPerChunk, or
 * fewer than two threads, gives a single chunk. Products and squares are further capped by degree
 * and by row count.
 */
#include "libzel/poly/poly_chunks.hpp"

#include <algorithm>
#include <cmath>

#include "libzel/process/thread_pool.hpp"

namespace libzel::detail {

std::size_t PolyThreadLimit() { return UsableThreads(16); }

std::size_t ChunksForWork(std::uint64_t work, std::size_t threads) {
    if (threads < 2 || work <= kWorkPerChunk) return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(work / kWorkPerChunk, threads));
}

std::size_t MergeChunkCount(std::uint64_t entries, std::size_t threads) {
    const std::uint64_t per = entries / kWorkPerChunk;
    if (threads < 2 || entries <= kWorkPerChunk || per == 1) return 1;
    // Four chunks per share of work: per = 3 gives 12 chunks with 8 threads, and 8 with 2 threads.
    return 4 * static_cast<std::size_t>(std::min<std::uint64_t>(per, threads));
}

std::size_t HighDegreeChunkCap(std::size_t num_threads) {
    return num_threads < 12 ? std::min<std::size_t>(num_threads, 2) : num_threads / 4;
}

std::size_t MultiplyChunkCount(std::uint64_t terms_a, std::uint64_t terms_b, int degree_a,
                               int degree_b, std::size_t threads, std::size_t num_threads) {
    std::size_t m = ChunksForWork(terms_a * terms_b, threads);
    if (degree_a + degree_b >= 3) m = std::min(m, HighDegreeChunkCap(num_threads));
    return static_cast<std::size_t>(std::min<std::uint64_t>(m, terms_a));
}

std::size_t SquareChunkCount(std::uint64_t terms, std::uint64_t products, int degree,
                             std::size_t threads, std::size_t num_threads) {
    std::size_t k = ChunksForWork(products, threads);
    if (degree >= 2) k = std::min(k, HighDegreeChunkCap(num_threads));
    return static_cast<std::size_t>(std::min<std::uint64_t>(k, terms));
}

std::vector<std::uint64_t> SquareRowBoundaries(std::uint64_t terms, std::size_t chunks) {
    // Rows [0, r) carry r*n - r(r-1)/2 products; solve that for the i-th
    // share of the total, in doubles.
    const double total = static_cast<double>(terms * (terms + 1) / 2);
    const double width = 2 * static_cast<double>(terms) + 1;
    std::vector<std::uint64_t> bounds(chunks + 1, 0);
    bounds[chunks] = terms;
    for (std::size_t i = 1; i < chunks; ++i) {
        // With terms = 4 and chunks = 2, total is 10 and width 9; x ends as 81 - 40 = 41 and r as
        // 1, so the chunks carry 4 and 6 products.
        double x = static_cast<double>(i) * total;
        x = x / static_cast<double>(chunks);
        x = x * -8.0;
        x = x + width * width;
        // The exact x approaches 1 near the full total, so rounding could take it below zero and
        // sqrt would give NaN.
        x = std::max(x, 0.0);
        const auto r = static_cast<std::uint64_t>((width - std::sqrt(x)) * 0.5);
        // Bounds never decrease or pass terms; two equal neighbours make an empty chunk.
        bounds[i] = r > terms ? terms : std::max(r, bounds[i - 1]);
    }
    return bounds;
}

}  // namespace libzel::detail
