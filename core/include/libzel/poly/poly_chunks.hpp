// How many chunks the parallel polynomial operations cut their work into.
//
// Every rule starts from the usable thread count t: 1 on a worker of the
// global pool (a worker never waits on the pool), else the smallest of
// NumThreads, the pool's worker count and 16. Work of at most 4,096 units,
// or t < 2, runs in one chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace libzel::detail {

// Units of work below which, and per which, a second chunk is not worth it.
inline constexpr std::uint64_t kWorkPerChunk = 4096;

std::size_t PolyThreadLimit();

// One chunk per whole 4,096 units, at most `threads`.
std::size_t ChunksForWork(std::uint64_t work, std::size_t threads);

// Merging asks for four times as many chunks, since merged rows differ in cost.
std::size_t MergeChunkCount(std::uint64_t entries, std::size_t threads);

// Products of total degree three or more are held to 2 chunks below 12
// threads and to a quarter of the threads from 12 on.
std::size_t HighDegreeChunkCap(std::size_t num_threads);

std::size_t MultiplyChunkCount(std::uint64_t terms_a, std::uint64_t terms_b, int degree_a,
                               int degree_b, std::size_t threads, std::size_t num_threads);

// `products` is n(n+1)/2 for n terms.
std::size_t SquareChunkCount(std::uint64_t terms, std::uint64_t products, int degree,
                             std::size_t threads, std::size_t num_threads);

// k + 1 row boundaries that give each chunk about the same number of the
// n(n+1)/2 products (row i carries n - i of them).
std::vector<std::uint64_t> SquareRowBoundaries(std::uint64_t terms, std::size_t chunks);

}  // namespace libzel::detail
