// The Fujitsu clients' JSON: building and writing a QUBO request of 1e5 and
// 1e6 quadratic terms whose 1e5 variables form 1e4 one-hot groups (found
// among 1e4 equality constraints), and reading an answer of 1000 solutions
// of 1e4 variables each, then decoding it as the solve driver does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "libzel/client/fujitsu/fujitsu_da_client.hpp"
#include "libzel/client/fujitsu/fujitsu_da_solve_steps.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/poly/poly.hpp"

namespace {

using libzel::Poly;

constexpr std::uint32_t kVariables = 100000;
constexpr std::uint32_t kGroupSize = 10;

struct Problem {
    Poly objective;
    libzel::ConstraintList constraints;
};

// `count` distinct quadratic terms over 1e5 binaries, and one equality
// x_{10g} + ... + x_{10g+9} = 1 per group g.
Problem MakeProblem(std::uint64_t count) {
    auto allocator = bench::Variables(libzel::VariableType::Binary, "q", kVariables);
    Problem problem{bench::FromTerms(allocator, bench::SparseQuadraticTerms(count, kVariables)), {}};
    for (std::uint32_t g = 0; g < kVariables / kGroupSize; ++g) {
        std::vector<Poly::Term> group;
        for (std::uint32_t k = 0; k < kGroupSize; ++k) group.emplace_back(libzel::Symbols{g * kGroupSize + k}, 1.0);
        problem.constraints.AppendMoved(libzel::Constraint(
            libzel::Conditional(bench::FromTerms(allocator, std::move(group)), libzel::ConditionalOperator::EQ, 1.0),
            nullptr, ""));
    }
    return problem;
}

// The groups are kept by the service (internal penalty), so no penalty is
// built: the time is the detection, the terms and the writing.
void BuildAndWrite(benchmark::State &state) {
    const Problem problem = MakeProblem(static_cast<std::uint64_t>(state.range(0)));
    libzel::FujitsuDA4Client client;
    client.set_one_way_one_hot_groups.Set(true);
    client.parameters.internal_penalty.Set(1);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = client.BuildRequest(problem.objective, problem.constraints, true).ToJson().Write();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BuildAndWrite)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

std::string AnswerText(std::uint64_t solutions, std::uint64_t variables) {
    std::mt19937_64 rng(3);
    std::string text = R"({"qubo_solution":{"progress":[{"energy":-1.0,"penalty_energy":0.0,"time":1.5}],)"
                       R"("result_status":true,"solutions":[)";
    for (std::uint64_t s = 0; s < solutions; ++s) {
        text += s ? ",{" : "{";
        text += R"("energy":-)" + std::to_string(s) + R"(.5,"penalty_energy":0.0,"frequency":1,"configuration":{)";
        for (std::uint64_t v = 0; v < variables; ++v) {
            text += v ? ",\"" : "\"";
            text += std::to_string(v) + ((rng() & 1) ? "\":true" : "\":false");
        }
        text += "}}";
    }
    text += R"(],"timing":{"solve_time":"150","total_elapsed_time":"200"}},"status":"Deleted","message":""})";
    return text;
}

void ReadAndDecode1000x1e4(benchmark::State &state) {
    const std::string text = AnswerText(1000, 10000);
    for (auto _ : state) {
        const auto document = libzel::json::Document::Parse(text);
        libzel::FujitsuDA4ClientResult result(
            libzel::json::Cast<libzel::FujitsuDA4ClientQuboResponse>(document.Root()));
        std::vector<std::vector<double>> answers;
        std::vector<libzel::Milliseconds> times;
        libzel::detail::DecodeFujitsuResult(result, 10000, answers, times);
        benchmark::DoNotOptimize(answers.data());
    }
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(ReadAndDecode1000x1e4)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The parse alone, and parse plus records without decoding: the shares of
// the read above.
void ParseAnswer1000x1e4(benchmark::State &state) {
    const std::string text = AnswerText(1000, 10000);
    for (auto _ : state) {
        const auto document = libzel::json::Document::Parse(text);
        benchmark::DoNotOptimize(document.Root().raw());
    }
}
BENCHMARK(ParseAnswer1000x1e4)->Unit(benchmark::kMillisecond);

void ReadAnswer1000x1e4(benchmark::State &state) {
    const std::string text = AnswerText(1000, 10000);
    for (auto _ : state) {
        const auto document = libzel::json::Document::Parse(text);
        auto answer = libzel::json::Cast<libzel::FujitsuDA4ClientQuboResponse>(document.Root());
        benchmark::DoNotOptimize(answer.qubo_solution.solutions.data());
    }
}
BENCHMARK(ReadAnswer1000x1e4)->Unit(benchmark::kMillisecond);

}  // namespace
