// The SQBM+ uploads: the HDF5 problem file of a dense objective of order
// 5000 (a 100 MB float matrix) and of a sparse one of 1e6 terms, each with
// compression on and off, and the QPLIB text of 1e6 terms. Counters: the
// body's size and the process's peak resident memory after the runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "libzel/client/toshiba/sqbm_hdf5.hpp"
#include "libzel/client/toshiba/sqbm_qplib.hpp"
#include "libzel/poly/poly.hpp"

namespace {

using libzel::Poly;

double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// `count` distinct quadratic terms over `n` binaries, and every linear one.
Poly Objective(std::uint32_t n, std::uint64_t count, unsigned seed) {
    auto allocator = bench::Variables(libzel::VariableType::Binary, "q", n);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
    std::vector<Poly::Term> terms;
    terms.reserve(count + n);
    for (std::uint32_t i = 0; i < n; ++i) terms.emplace_back(libzel::Symbols{i}, coefficient(rng));
    for (std::uint64_t k = 0; k < count; ++k) {
        const auto i = static_cast<std::uint32_t>(k % n);
        const auto j = static_cast<std::uint32_t>((k / n + i + 1) % n);
        if (i == j) continue;
        terms.emplace_back(i < j ? libzel::Symbols{i, j} : libzel::Symbols{j, i}, coefficient(rng));
    }
    return bench::FromTerms(allocator, std::move(terms));
}

void Report(benchmark::State &state, std::size_t bytes) {
    state.counters["body_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_MiB"] = PeakMiB();
}

void WriteQuboHdf5Dense5000(benchmark::State &state) {
    const Poly objective = Objective(5000, 1000000, 1);
    const bool compression = state.range(0) != 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto problem = libzel::detail::WriteQuboHdf5(objective, true, compression, libzel::ObjectiveFormat::Dense);
        bytes = problem.body.size();
        benchmark::DoNotOptimize(problem.body.data());
    }
    Report(state, bytes);
}
BENCHMARK(WriteQuboHdf5Dense5000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void WriteQuboHdf5Sparse1e6(benchmark::State &state) {
    const Poly objective = Objective(100000, 1000000, 2);
    const bool compression = state.range(0) != 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto problem =
            libzel::detail::WriteQuboHdf5(objective, true, compression, libzel::ObjectiveFormat::Sparse);
        bytes = problem.body.size();
        benchmark::DoNotOptimize(problem.body.data());
    }
    Report(state, bytes);
}
BENCHMARK(WriteQuboHdf5Sparse1e6)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void MakeQplibText1e6(benchmark::State &state) {
    const Poly objective = Objective(100000, 1000000, 3);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto text = libzel::detail::MakeQplibText(objective, {}, false);
        bytes = text.text.size();
        benchmark::DoNotOptimize(text.text.data());
    }
    Report(state, bytes);
}
BENCHMARK(MakeQplibText1e6)->Unit(benchmark::kMillisecond);

}  // namespace
