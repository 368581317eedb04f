// Overhead of the pool's parallel loop: how small a loop may be before
// splitting it costs more than it gains.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <numeric>
#include <vector>

#include "libzel/process/thread_pool.hpp"

namespace {

// The body does nothing, so the measured time is the cost of the parallel loop itself; the range
// is as long as the chunk count, one index per requested chunk.
void BM_ParallelForEmptyChunks(benchmark::State &state) {
    const auto chunks = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        libzel::GlobalThreadPool.ParallelFor<std::uint64_t>(0, chunks, chunks,
                                                            [](std::uint64_t, std::uint64_t) {});
    }
}
BENCHMARK(BM_ParallelForEmptyChunks)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16);

void BM_ParallelSum(benchmark::State &state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    const auto chunks = static_cast<std::size_t>(state.range(1));
    std::vector<double> data(n, 1.0);
    for (auto _ : state) {
        // Chunks only read the shared vector, so they need no locking; the partial sums are kept
        // apart and never added up.
        auto parts = libzel::GlobalThreadPool.ParallelCollect<std::uint64_t>(
            0, n, chunks, [&](std::uint64_t b, std::uint64_t e) {
                // The 0.0 start keeps the sum in double; a plain 0 would accumulate in int.
                return std::accumulate(data.begin() + b, data.begin() + e, 0.0);
            });
        benchmark::DoNotOptimize(parts);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// One chunk is the baseline for 2 and 8 over the same 1048576 doubles.
BENCHMARK(BM_ParallelSum)->Args({1 << 20, 1})->Args({1 << 20, 2})->Args({1 << 20, 8});

}  // namespace
