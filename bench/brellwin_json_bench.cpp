// JSON of the legacy client: WriteObjective of a dense objective (every
// pair of n binaries) in the dense and the sparse form at n = 1e3, and of a
// banded objective (each binary with its 10 next ones) at n = 1e4, where the
// dense form is the whole triangle of 5e7 reals; and reading an answer of
// 1000 rows of 1e4 spins.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "libzel/client/brellwin/brellwin_client.hpp"
#include "libzel/client/brellwin/brellwin_records.hpp"
#include "libzel/poly/poly.hpp"

namespace {

using libzel::Poly;

// Every pair i <= j of n binaries with at most `band` others after i, with
// a coefficient drawn from [-1, 1).
Poly BandedObjective(std::uint32_t n, std::uint32_t band) {
    auto allocator = bench::Variables(libzel::VariableType::Binary, "q", n);
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
    std::vector<Poly::Term> terms;
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = i; j < n && j <= i + band; ++j) {
            terms.emplace_back(i == j ? libzel::Symbols{i} : libzel::Symbols{i, j}, coefficient(rng));
        }
    }
    return bench::FromTerms(allocator, std::move(terms));
}

// state.range(0): n; state.range(1): the band (n for every pair);
// state.range(2): the format (1 dense, 2 sparse).
void WriteObjective(benchmark::State &state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const Poly objective = BandedObjective(n, static_cast<std::uint32_t>(state.range(1)));
    const auto format = static_cast<libzel::ObjectiveFormat>(state.range(2));
    std::size_t bytes = 0;
    for (auto _ : state) {
        libzel::json::MutableDocument document;
        libzel::BrellwinClient::WriteObjective(objective, document.Root(), 0, format);
        const std::string text = document.Write();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["terms"] = static_cast<double>(objective.size());
}
BENCHMARK(WriteObjective)
    ->ArgNames({"n", "band", "format"})
    ->Args({1000, 1000, 1})
    ->Args({1000, 1000, 2})
    ->Args({10000, 10, 1})
    ->Args({10000, 10, 2})
    ->Unit(benchmark::kMillisecond);

std::string ResultText(std::uint64_t answers, std::uint64_t spins) {
    std::mt19937_64 rng(3);
    std::string text = R"({"execution_time":{"annealing_time":12.5,"queue_time":0.25,"cpu_time":20.0,"time_stamps":[)";
    for (std::uint64_t a = 0; a < answers; ++a) text += (a ? "," : "") + std::to_string(a) + ".5";
    text += R"(]},"energies":[)";
    for (std::uint64_t a = 0; a < answers; ++a) text += a ? ",-1.25" : "-1.25";
    text += R"(],"spins":[)";
    for (std::uint64_t a = 0; a < answers; ++a) {
        text += a ? ",[" : "[";
        for (std::uint64_t v = 0; v < spins; ++v) {
            text += v ? "," : "";
            text += (rng() & 1) ? "1" : "-1";
        }
        text += "]";
    }
    text += R"(],"feasibilities":[)";
    for (std::uint64_t a = 0; a < answers; ++a) text += a ? ",true" : "true";
    text += R"(],"execution_parameters":{"num_gpus":1,"timeout":10000,"num_iterations":100,)"
            R"("penalty_calibration":true,"penalty_multipliers":[],"version":"0.9.4"},"message":""})";
    return text;
}

void ReadResult1000x1e4(benchmark::State &state) {
    const std::string text = ResultText(1000, 10000);
    for (auto _ : state) {
        const auto document = libzel::json::Document::Parse(text);
        auto result = libzel::detail::ReadBrellwinResult(document.Root(), text.size());
        benchmark::DoNotOptimize(result.spins.data());
    }
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(ReadResult1000x1e4)->Unit(benchmark::kMillisecond);

}  // namespace
