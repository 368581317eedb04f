// The Hitachi client: the King's graph of side 512 (262144 nodes, 1045506
// edges) built from scratch, and the JSON request of 1e5 quadratic Ising
// terms on machine types 4 (real coefficients) and 3 (integers), built and
// written out.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "libzel/client/hitachi/hitachi_client.hpp"
#include "libzel/poly/poly.hpp"

namespace {

using libzel::Poly;

void KingsGraph512(benchmark::State &state) {
    std::size_t edges = 0;
    for (auto _ : state) {
        const auto storage = libzel::detail::MakeKingsGraph(512);
        edges = storage.view().edges.size();
        benchmark::DoNotOptimize(edges);
    }
    state.counters["edges"] = static_cast<double>(edges);
}
BENCHMARK(KingsGraph512)->Unit(benchmark::kMillisecond);

// 1e5 quadratic terms over 1000 Ising variables (ids below the 262144 nodes);
// integer coefficients for type 3, which would otherwise warn per term.
Poly Objective(bool integers) {
    auto allocator = bench::Variables(libzel::VariableType::Ising, "s", 1000);
    std::vector<Poly::Term> terms = bench::SparseQuadraticTerms(100000, 1000);
    if (integers) {
        for (auto &term : terms) term.second = std::round(term.second * 1000.0);
    }
    return bench::FromTerms(allocator, std::move(terms));
}

void HitachiRequest1e5(benchmark::State &state) {
    const auto type = static_cast<std::int32_t>(state.range(0));
    const Poly objective = Objective(type != 4);
    libzel::HitachiClient client;
    client.parameters.type.Set(type);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const libzel::json::MutableDocument request = client.BuildRequest(objective, true);
        const std::string text = request.Write();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["terms"] = static_cast<double>(objective.size());
    state.counters["body_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(HitachiRequest1e5)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
