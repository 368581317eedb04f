// The floor of a dense quadratic form in the term table: the table of the
// keys of x' Q x (n (n + 1) / 2 of them, in the order `x @ Q @ x` gives them,
// each key once) built in one pass with its room reserved, and the n tables
// of n linear terms that `x @ Q` makes. Only the build is timed; the tables
// are destroyed outside the clock, as the Python benchmark drops its result
// outside it. Compare with bench/quadratic_form_bench.py at one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "libzel/poly/poly_map.hpp"
#include "libzel/poly/symbols.hpp"

namespace {

using libzel::Symbols;
using libzel::detail::PolyMapType;

double Coefficient(std::uint64_t k) { return 0.25 + 1e-6 * static_cast<double>(k % 1000); }

// Column by column: the square of x_l (a Binary square is x_l), then x_i x_l for i > l.
template <typename Put>
void ForEachKey(std::uint32_t n, Put put) {
    std::uint64_t k = 0;
    for (std::uint32_t l = 0; l < n; ++l) {
        put(Symbols{l}, Coefficient(k++));
        for (std::uint32_t i = l + 1; i < n; ++i) put(Symbols::Pair(i, l), Coefficient(k++));
    }
}

// Reserve, then insert each key as it comes (hashed, placed in its bucket).
void QuadraticTableInserted(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const std::uint64_t count = std::uint64_t{n} * (n + 1) / 2;
    for (auto _ : state) {
        auto *table = new PolyMapType();
        table->reserve(count);
        ForEachKey(n, [&](Symbols &&key, double c) { table->try_emplace(std::move(key), c); });
        benchmark::DoNotOptimize(table->size());
        state.PauseTiming();
        delete table;
        state.ResumeTiming();
    }
    state.counters["terms"] = static_cast<double>(count);
}
BENCHMARK(QuadraticTableInserted)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// The entries written into their reserved vector, then the buckets built
// from them in one pass.
void QuadraticTableFromDistinct(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const std::uint64_t count = std::uint64_t{n} * (n + 1) / 2;
    for (auto _ : state) {
        PolyMapType::value_container_type entries;
        entries.reserve(count);
        ForEachKey(n, [&](Symbols &&key, double c) { entries.emplace_back(std::move(key), c); });
        auto *table = new PolyMapType(PolyMapType::FromDistinct(std::move(entries)));
        benchmark::DoNotOptimize(table->size());
        state.PauseTiming();
        delete table;
        state.ResumeTiming();
    }
    state.counters["terms"] = static_cast<double>(count);
}
BENCHMARK(QuadraticTableFromDistinct)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// x @ Q: n tables of the n linear terms x_0 .. x_{n-1}, each built from its
// reserved entries.
void LinearTables(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        auto *tables = new std::vector<PolyMapType>(n);
        for (std::uint32_t j = 0; j < n; ++j) {
            PolyMapType::value_container_type entries;
            entries.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) entries.emplace_back(Symbols{i}, Coefficient(i + j));
            (*tables)[j] = PolyMapType::FromDistinct(std::move(entries));
        }
        benchmark::DoNotOptimize(tables->data());
        state.PauseTiming();
        delete tables;
        state.ResumeTiming();
    }
}
BENCHMARK(LinearTables)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
