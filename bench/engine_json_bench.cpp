// JSON of the annealing-engine client: writing a dense objective of order
// 2000 (2 million reals in the upper triangle) and a sparse one of 1e6
// terms, and reading an answer of 1000 solutions of 1e4 values each. The
// same documents through Python's json are in engine_json_bench.py.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "libzel/client/ae/vantrel_ae_client.hpp"
#include "libzel/client/ae/vantrel_ae_records.hpp"
#include "libzel/client/term_list.hpp"
#include "libzel/poly/poly.hpp"

namespace {

using libzel::Poly;

// Every pair i <= j of n binaries with a coefficient drawn from [-1, 1).
Poly DenseObjective(std::uint64_t n) {
    auto allocator = bench::Variables(libzel::VariableType::Binary, "q", n);
    // A fixed seed repeats the same coefficients in each run, so timings compare like with like.
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
    std::vector<Poly::Term> terms;
    // The exact number of pairs i <= j: 2000 * 2001 / 2 = 2001000 for n = 2000, so the vector
    // never reallocates while it fills.
    terms.reserve(n * (n + 1) / 2);
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = i; j < n; ++j) {
            // The diagonal becomes a one-variable term, since x * x = x for a binary. For n = 3
            // the order is 0, 01, 02, 1, 12, 2.
            terms.emplace_back(i == j ? libzel::Symbols{i} : libzel::Symbols{i, j}, coefficient(rng));
        }
    }
    return bench::FromTerms(allocator, std::move(terms));
}

// `count` distinct quadratic terms over 1e5 binaries.
Poly SparseObjective(std::uint64_t count) {
    constexpr std::uint32_t kVariables = 100000;
    auto allocator = bench::Variables(libzel::VariableType::Binary, "q", kVariables);
    // Terms come in runs of 1e5 that share one partner: id 99999 for the first run, 99998 for the
    // next, so the 1e6 terms asked for below use ten partners.
    return bench::FromTerms(allocator, bench::SparseQuadraticTerms(count, kVariables));
}

// Assembles the answer as plain text, without the library's JSON writer. At two characters a
// value, 1000 solutions of 1e4 values make about 20 MB. The seed is fixed, so equal arguments give
// equal text.
std::string ResultText(std::uint64_t solutions, std::uint64_t values) {
    std::mt19937_64 rng(3);
    std::string text = R"({"solutions":[)";
    for (std::uint64_t s = 0; s < solutions; ++s) {
        text += s ? ",{" : "{";
        text += R"("time_stamp_ms":)" + std::to_string(s) + R"(.5,"objective":-12.25,"values":[)";
        for (std::uint64_t v = 0; v < values; ++v) {
            text += v ? "," : "";
            text += (rng() & 1) ? '1' : '0';
        }
        text += R"(],"status":"Feasible"})";
    }
    text += R"(],"execution_time_ms":1000.0,"queue_time_ms":1.5,"submitted_at":"2024-05-01T09:00:00.123456+09:00",)"
            R"("started_at":"2024-05-01T09:00:00.135706+09:00","num_gpus":1,"num_samplings":1000,"num_flips":1,)"
            R"("warnings":[],"version":"1.2.3"})";
    return text;
}

void WriteDense2000(benchmark::State &state) {
    const Poly objective = DenseObjective(2000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A new document in each iteration puts filling, writing and freeing it inside the timed
        // loop; the objective is built once outside.
        libzel::json::MutableDocument document;
        libzel::detail::WriteDenseObjective(objective, 2000, document.Root());
        const std::string text = document.Write();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(WriteDense2000)->Unit(benchmark::kMillisecond);

void WriteSparse1e6(benchmark::State &state) {
    const Poly objective = SparseObjective(1000000);
    libzel::VantrelAEClient client;
    libzel::ConstraintList none;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The object BuildRequest returns is a temporary that lives to the end of this statement,
        // long enough for Write, and text owns the characters afterwards.
        const std::string text =
            libzel::VantrelAEClient::BuildRequest(client, libzel::VantrelAEClientSolver::Constraint,
                                                  libzel::ObjectiveFormat::Sparse, objective, none, true)
                .Write();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(WriteSparse1e6)->Unit(benchmark::kMillisecond);

void ReadResult1000x1e4(benchmark::State &state) {
    const std::string text = ResultText(1000, 10000);
    for (auto _ : state) {
        const auto document = libzel::json::Document::Parse(text);
        auto result = libzel::json::Cast<libzel::VantrelAEClientResult>(document.Root());
        benchmark::DoNotOptimize(result.solutions.data());
    }
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(ReadResult1000x1e4)->Unit(benchmark::kMillisecond);

// The parse alone, for the share of the casts in the read above.
void ParseResult1000x1e4(benchmark::State &state) {
    // Same arguments and seed as in ReadResult1000x1e4, hence the same text: the difference
    // between the two times is the casts and the freeing of their records.
    const std::string text = ResultText(1000, 10000);
    for (auto _ : state) {
        const auto document = libzel::json::Document::Parse(text);
        benchmark::DoNotOptimize(document.Root().raw());
    }
}
BENCHMARK(ParseResult1000x1e4)->Unit(benchmark::kMillisecond);

}  // namespace
