// Polynomial core: sums, products, squares, sums of many polynomials, tiny
// polynomials and the sparse-form build. Thread-count arguments are the limit
// set_num_threads would set (0 = all hardware threads); compare ratios within
// one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "bench_support.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/poly_power.hpp"
#include "libzel/poly/poly_sum.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/thread_pool.hpp"

namespace {

using bench::FromTerms;
using bench::Threads;
using libzel::Poly;
using libzel::Symbols;

// Integer rather than binary variables: x * x does not reduce to x, so squared terms stay
// quadratic.
std::shared_ptr<libzel::VariableAllocator> MakeVariables(std::uint64_t n) {
    return bench::Variables(libzel::VariableType::Integer, "x", n);
}

// A map-form linear polynomial over ids [first, first + n).
Poly Linear(const std::shared_ptr<libzel::VariableAllocator> &allocator, std::uint32_t first, std::uint32_t n) {
    std::vector<Poly::Term> terms;
    terms.reserve(n);
    // Coefficients rise from 1.0 in steps of 0.001 and are all positive, so adding two of these
    // polynomials cannot cancel a term.
    for (std::uint32_t i = 0; i < n; ++i) terms.emplace_back(Symbols{first + i}, 1.0 + 0.001 * i);
    return FromTerms(allocator, std::move(terms));
}

// Draws n pairs of ids below vars, which must be at least 1 or the upper bound wraps. A pair can
// come up twice, so the result may hold fewer than n terms; callers that need the true count ask
// size(). The coefficients cycle through 0.5 to 6.5, so repeated pairs add up and never cancel.
Poly Quadratic(const std::shared_ptr<libzel::VariableAllocator> &allocator, std::uint32_t vars, std::uint32_t n) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::uint32_t> id(0, vars - 1);
    std::vector<Poly::Term> terms;
    for (std::uint32_t i = 0; i < n; ++i) terms.emplace_back(Symbols::Pair(id(rng), id(rng)), 0.5 + i % 7);
    return FromTerms(allocator, std::move(terms));
}

// Registers each size with thread limits 1, 2 and 0, in that order of arguments: range(0) is the
// size and range(1) the limit. Two sizes give six runs.
void ThreadArgs(benchmark::internal::Benchmark *b, std::vector<std::int64_t> sizes) {
    for (auto s : sizes)
        for (std::int64_t t : {1, 2, 0}) b->Args({s, t});
}

void BM_AddMapForm(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    auto allocator = MakeVariables(2 * n);
    // The id ranges overlap by half, so the sum both merges and inserts. For n = 100000, a covers
    // 0 to 99999 and b covers 50000 to 149999: 50000 ids are shared and the sum has 150000 terms,
    // within the 2n variables allocated.
    Poly a = Linear(allocator, 0, n), b = Linear(allocator, n / 2, n);
    for (auto _ : state) {
        Poly sum = a + b;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_AddMapForm)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A sparse form plus a quadratic table of the same size (arg 0), next to the
// same two addends summed as a range (arg 1, the road of PolyArray.sum).
void BM_AddSparseAndTable(benchmark::State &state) {
    constexpr std::uint32_t kVars = 2000, kTerms = 1000000;
    const bool as_range = state.range(0) != 0;
    auto allocator = MakeVariables(kVars);
    const Poly table = Quadratic(allocator, kVars, kTerms);
    // Summing a list of one is what yields the sparse form here. Quadratic has a fixed seed, so
    // this addend has the same pairs as table with doubled coefficients: each term of one meets
    // its partner in the other, and 0.5 adds to 1.0 to give 1.5.
    const Poly sparse = libzel::SumPolys(allocator, std::vector<Poly>{Quadratic(allocator, kVars, kTerms) * Poly(2.0)});
    // Pointers let SumPolys read both addends in place; a vector of Poly would need copies of
    // them.
    const Poly *both[] = {&sparse, &table};
    for (auto _ : state) {
        Poly sum = as_range ? libzel::SumPolys(allocator, std::span<const Poly *const>(both)) : sparse + table;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (sparse.size() + table.size()));
    state.SetLabel(as_range ? "SumPolys" : "operator+");
}
BENCHMARK(BM_AddSparseAndTable)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// x^n of a Binary x: squares make it logarithmic in n.
void BM_PowBinary(benchmark::State &state) {
    auto allocator = std::make_shared<libzel::VariableAllocator>();
    const Poly x(allocator, Symbols{allocator->Allocate(libzel::VariableType::Binary, {}, {})});
    for (auto _ : state) {
        // 1e9 has 30 binary digits, so repeated squaring takes about 30 steps, and since x * x = x
        // the intermediate powers stay a single term.
        Poly power = libzel::Pow(x, static_cast<std::uint64_t>(state.range(0)));
        benchmark::DoNotOptimize(power);
    }
}
BENCHMARK(BM_PowBinary)->Arg(10)->Arg(1000000000);

void BM_MultiplyLinear(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    // The object needs a name to live until the function returns. An unnamed one would be
    // destroyed at once and put the limit back to 0 before the loop starts.
    Threads threads(state.range(1));
    auto allocator = MakeVariables(n + 1000);
    // The factors share no variable, so no two products fall on the same pair: the result has n *
    // 1000 terms, 1e7 for n = 10000.
    Poly a = Linear(allocator, 0, n), b = Linear(allocator, n, 1000);
    for (auto _ : state) {
        Poly product = a * b;
        benchmark::DoNotOptimize(product);
    }
    state.SetItemsProcessed(state.iterations() * n * 1000);
}
BENCHMARK(BM_MultiplyLinear)
    ->Apply([](auto *b) { ThreadArgs(b, {1000, 10000}); })
    ->Unit(benchmark::kMillisecond);

void BM_MultiplyQuadraticByLinear(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    Threads threads(state.range(1));
    auto allocator = MakeVariables(2000);
    // a uses ids 0 to 999 and b ids 1000 to 1999, so each product is a distinct cubic term.
    Poly a = Quadratic(allocator, 1000, n), b = Linear(allocator, 1000, 1000);
    for (auto _ : state) {
        Poly product = a * b;
        benchmark::DoNotOptimize(product);
    }
    // Uses a.size() rather than n because Quadratic may have merged repeated pairs.
    state.SetItemsProcessed(state.iterations() * a.size() * b.size());
}
BENCHMARK(BM_MultiplyQuadraticByLinear)
    ->Apply([](auto *b) { ThreadArgs(b, {1000}); })
    ->Unit(benchmark::kMillisecond);

void BM_Square(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    Threads threads(state.range(1));
    auto allocator = MakeVariables(n);
    Poly p = Linear(allocator, 0, n);
    for (auto _ : state) {
        Poly square = libzel::Square(p);
        benchmark::DoNotOptimize(square);
    }
    // Counts the products that remain after x_i * x_j and x_j * x_i merge, leaving out the n / 2
    // extra from the diagonal: 2000000 against 2001000 for n = 2000.
    state.SetItemsProcessed(state.iterations() * n * n / 2);
}
BENCHMARK(BM_Square)->Apply([](auto *b) { ThreadArgs(b, {2000, 10000}); })->Unit(benchmark::kMillisecond);

// 1e5 small polynomials: quadratic ones take the sparse path, cubic ones the table.
void BM_SumPolys(benchmark::State &state) {
    const bool cubic = state.range(0) != 0;
    Threads threads(state.range(1));
    constexpr std::uint32_t kCount = 100000, kVars = 1000;
    auto allocator = MakeVariables(kVars);
    std::vector<Poly> polys;
    polys.reserve(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        std::vector<Poly::Term> terms;
        terms.emplace_back(Symbols{i % kVars}, 1.0);
        // The ids depend only on i % 1000, so the 1e5 polynomials share at most 1000 pairs and the
        // sum is mostly merging. The two ids always differ: they could be equal only if 6i + 3,
        // which is odd, were a multiple of 1000.
        terms.emplace_back(Symbols::Pair(i % kVars, (i * 7 + 3) % kVars), 2.0);
        if (cubic) terms.emplace_back(Symbols::Sorted(std::vector<std::uint32_t>{i % kVars, (i + 1) % kVars, (i + 2) % kVars}), 3.0);
        polys.push_back(FromTerms(allocator, std::move(terms)));
    }
    for (auto _ : state) {
        Poly sum = libzel::SumPolys(allocator, polys);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    state.SetLabel(cubic ? "table" : "sparse");
}
BENCHMARK(BM_SumPolys)->ArgsProduct({{0, 1}, {1, 2, 0}})->Unit(benchmark::kMillisecond);

// 1e6 tiny polynomials the way arrays hold them: constants made from numbers,
// copies of one-variable polynomials, and pairwise sums of two variables. Each
// iteration also destroys what it made.
void BM_SmallPolys(benchmark::State &state) {
    const auto kind = state.range(0);
    constexpr std::uint32_t kCount = 1000000;
    auto allocator = MakeVariables(2 * kCount);
    std::vector<Poly> xs, ys;
    xs.reserve(kCount);
    ys.reserve(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        xs.emplace_back(allocator, Symbols{i});
        // The second half of the ids, so xs[i] + ys[i] has two different variables and keeps both
        // terms.
        ys.emplace_back(allocator, Symbols{kCount + i});
    }
    for (auto _ : state) {
        // Declared inside the loop so that constructing the elements and destroying them at the
        // end of the iteration are timed too. The assignments below replace default-constructed
        // polynomials.
        std::vector<Poly> out(kCount);
        for (std::uint32_t i = 0; i < kCount; ++i) {
            if (kind == 0) {
                out[i] = Poly(allocator, 1.0 + i);
            } else if (kind == 1) {
                out[i] = xs[i];
            } else {
                out[i] = xs[i] + ys[i];
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    state.SetLabel(kind == 0 ? "constant" : kind == 1 ? "copy" : "sum");
}
BENCHMARK(BM_SmallPolys)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_BuildQuadCsr(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Threads threads(state.range(1));
    constexpr std::uint32_t kVars = 10000;
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<std::uint32_t> id(0, kVars - 1);
    std::vector<std::uint64_t> keys(n);
    std::vector<double> coefficients(n, 1.5);
    for (auto &k : keys) {
        std::uint32_t a = id(rng), b = id(rng);
        // The smaller id goes first, so a pair gets the same key whichever way it was drawn: 7
        // then 3 and 3 then 7 both pack as (3, 7).
        k = libzel::detail::PackQuadKey(std::min(a, b), std::max(a, b));
    }
    libzel::detail::QuadTermBlock block{keys, coefficients};
    for (auto _ : state) {
        // The builder takes a list of blocks, and the span presents the single block as a list of
        // one. Ids are drawn up to kVars - 1, below the variable count passed here.
        auto form = libzel::detail::BuildQuadCsr(std::span(&block, 1), kVars);
        benchmark::DoNotOptimize(form);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BuildQuadCsr)->Apply([](auto *b) { ThreadArgs(b, {1000000}); })->Unit(benchmark::kMillisecond);

}  // namespace
