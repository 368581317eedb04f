// Sorting, filtering and the best solution of results with many solutions:
// the operations move index entries only, never a Solution or its Values.
// The last benchmark sorts the Solution records themselves, for scale.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "libzel/result/result.hpp"

namespace {

struct BenchClient {};
struct BenchClientResult {};

}  // namespace

template <>
struct libzel::ClientResultOf<BenchClient> {
    using type = BenchClientResult;
};

namespace {

using libzel::Milliseconds;
using BenchResult = libzel::Result<BenchClient>;

constexpr std::uint64_t kVariables = 100;

// `n` solutions over 100 variables in 10 solves, a third infeasible, with
// their intermediate values as the companion list.
struct Parts {
    libzel::SolutionListView::Lists solutions;
    libzel::ValuesLists values;
};

Parts MakeParts(std::uint64_t n) {
    auto allocator = bench::Variables(libzel::VariableType::Binary, "x", kVariables);
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> objective(-100.0, 100.0);
    Parts parts;
    constexpr std::uint64_t kSolves = 10;
    for (std::uint64_t s = 0; s < kSolves; ++s) {
        auto list = std::make_shared<std::vector<libzel::Solution>>();
        auto values = std::make_shared<std::vector<libzel::Values>>();
        for (std::uint64_t i = 0; i < n / kSolves; ++i) {
            std::vector<double> by_id(kVariables);
            for (auto &v : by_id) v = static_cast<double>(rng() & 1);
            values->emplace_back(allocator, by_id);
            list->push_back({libzel::Values(allocator, std::move(by_id)), objective(rng), rng() % 3 != 0,
                             Milliseconds(1.0)});
        }
        parts.solutions.push_back(std::move(list));
        parts.values.push_back(std::move(values));
    }
    return parts;
}

BenchResult MakeResult(const Parts &parts, bool filter, bool sort) {
    auto solutions = parts.solutions;
    auto values = parts.values;
    std::size_t solves = solutions.size();
    libzel::Timing timing{Milliseconds(0.0), std::vector<Milliseconds>(solves), std::vector<Milliseconds>(solves),
                          std::vector<Milliseconds>(solves)};
    return BenchResult(std::move(solutions),
                       libzel::ModelConversion(nullptr, nullptr, libzel::ValuesList(std::move(values))), std::nullopt,
                       BenchResult::ClientResults(solves), std::move(timing), filter, sort);
}

// Result.sort(): the index sort plus the re-sync of the companion list.
void BM_Sort(benchmark::State &state) {
    Parts parts = MakeParts(static_cast<std::uint64_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        BenchResult result = MakeResult(parts, false, false);
        state.ResumeTiming();
        result.Sort();
        benchmark::DoNotOptimize(result.solutions().all_index().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Switching filter_solution off and on: two index switches and two re-syncs.
void BM_FilterToggle(benchmark::State &state) {
    Parts parts = MakeParts(static_cast<std::uint64_t>(state.range(0)));
    BenchResult result = MakeResult(parts, true, false);
    for (auto _ : state) {
        result.FilterSolution(false);
        result.FilterSolution(true);
        benchmark::DoNotOptimize(result.intermediate().values_list().active_index().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The first `best` of an unsorted result: one scan of the active index.
void BM_BestScan(benchmark::State &state) {
    Parts parts = MakeParts(static_cast<std::uint64_t>(state.range(0)));
    BenchResult source = MakeResult(parts, false, false);
    for (auto _ : state) {
        state.PauseTiming();
        BenchResult result(source);
        state.ResumeTiming();
        benchmark::DoNotOptimize(&result.Best());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// For scale: sorting the Solution records themselves, each move carrying its Values.
void BM_SortRecords(benchmark::State &state) {
    Parts parts = MakeParts(static_cast<std::uint64_t>(state.range(0)));
    std::vector<libzel::Solution> flat;
    for (const auto &list : parts.solutions) flat.insert(flat.end(), list->begin(), list->end());
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<libzel::Solution> copy = flat;
        state.ResumeTiming();
        std::sort(copy.begin(), copy.end(), libzel::SolutionOrder);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Sort)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterToggle)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BestScan)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortRecords)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
