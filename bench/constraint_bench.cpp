// Constraints: the range of a long linear binary sum, one-hot penalties, the
// beam search over a quadratic binary polynomial and domain walls. The second
// argument, where there is one, is the thread limit set_num_threads would set
// (0 = all hardware threads); compare ratios within one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "libzel/array/poly_array.hpp"
#include "libzel/constraint/factories.hpp"
#include "libzel/constraint/range.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace {

using bench::FromTerms;
using bench::Threads;
using libzel::Poly;
using libzel::Symbols;

std::shared_ptr<libzel::VariableAllocator> Binaries(std::uint64_t n) {
    return bench::Variables(libzel::VariableType::Binary, "q", n);
}

Poly Sum(const std::shared_ptr<libzel::VariableAllocator> &allocator, std::uint32_t n) {
    std::vector<Poly::Term> terms;
    terms.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) terms.emplace_back(Symbols{i}, 1.0);
    return FromTerms(allocator, std::move(terms));
}

void LinearBinaryRange(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const Poly f = Sum(Binaries(n), n);
    for (auto _ : state) benchmark::DoNotOptimize(libzel::detail::EstimateRange(f));
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(LinearBinaryRange)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Build the constraint and generate its penalty (n (n + 1) / 2 + 1 terms).
void OneHotPenalty(benchmark::State &state) {
    Threads threads(state.range(1));
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const Poly f = Sum(Binaries(n), n);
    for (auto _ : state) {
        libzel::Constraint c = libzel::EqualTo(f, 1.0, "");
        // By address: benchmark 1.9 deprecates passing a const reference.
        benchmark::DoNotOptimize(&c.GetPenalty());
    }
    state.SetItemsProcessed(state.iterations() * (std::int64_t{n} * (n + 1) / 2 + 1));
}
BENCHMARK(OneHotPenalty)->Args({1000, 1})->Args({1000, 0})->Args({3000, 0})->Unit(benchmark::kMillisecond);

// Less-equal over a binary sum: an integer auxiliary variable and (f - n)^2.
void InequalityPenalty(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    auto allocator = Binaries(n);
    const Poly f = Sum(allocator, n);
    for (auto _ : state) {
        libzel::Constraint c = libzel::LessEqual(f, n / 2.0, "", libzel::PenaltyFormulation::Default);
        benchmark::DoNotOptimize(&c.GetPenalty());
    }
}
BENCHMARK(InequalityPenalty)->Arg(1000)->Unit(benchmark::kMillisecond);

// The beam search (width 10) over a quadratic binary polynomial of `terms` terms.
void BeamSearchRange(benchmark::State &state) {
    const auto terms = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t n = 1000;
    auto allocator = Binaries(n);
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::uint32_t> id(0, n - 1);
    std::vector<Poly::Term> list;
    for (std::uint32_t t = 0; t < terms; ++t) list.emplace_back(Symbols::Pair(id(rng), id(rng)), (t % 5) - 2.0);
    const Poly f = FromTerms(allocator, std::move(list));
    for (auto _ : state) benchmark::DoNotOptimize(libzel::detail::EstimateRange(f));
    state.SetItemsProcessed(state.iterations() * terms);
}
BENCHMARK(BeamSearchRange)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Domain walls along the last axis of an (n, n) binary array.
void DomainWalls(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto allocator = Binaries(n * n);
    libzel::PolyArray array = libzel::CreatePolyArray(std::vector<std::size_t>{n, n});
    libzel::IndexType id = 0;
    for (Poly &p : array) p = Poly(allocator, Symbols{id++});
    for (auto _ : state) benchmark::DoNotOptimize(libzel::DomainWalls(array, "dw", true));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n * n));
}
BENCHMARK(DomainWalls)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
