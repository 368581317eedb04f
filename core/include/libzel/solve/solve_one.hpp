// The solve road from a model to a Result, one template for every client
// kind: convert once, run the attempts on the converted model, decode the
// answers, map them back to the user's variables and assemble the Result.
//
// A client kind plugs in through a specialisation of SolveSteps<Client>:
//   static AcceptableDegrees GetAcceptableDegrees(const Client &);
//   static void DryRun(const Client &, const Model &intermediate);
//   // One request and its answer; sets the two times the client reports.
//   static std::shared_ptr<ClientResult> Send(const Client &, const Model &intermediate,
//                                             Milliseconds &response, Milliseconds &execution);
//   // The answers over n intermediate variables, each exactly n long (NaN
//   // where the answer gives no value), and the time of each answer; may
//   // consume what the client result holds for decoding.
//   static void Decode(ClientResult &, std::uint32_t n, std::vector<std::vector<double>> &answers,
//                      std::vector<Milliseconds> &times);
//   // Graph-embedding kinds only (EmbedsModel): the step between conversion
//   // and the attempts maps the intermediate model's unconstrained objective
//   // onto the solver's graph once per call and fills SolveTuple::embedding.
//   // Such a kind sends and dry-runs the embedded polynomial, and its Decode
//   // answers over the physical variables, which are read back through the
//   // chains.
//   static constexpr bool embeds = true;
//   static PhysicalGraphView GetGraph(const Client &);
//   static void DryRunEmbedded(const Client &, const Poly &embedded);
//   static std::shared_ptr<ClientResult> SendEmbedded(const Client &, const Poly &embedded,
//                                                     Milliseconds &response, Milliseconds &execution);
//   // Kinds that take one polynomial (SolvesUnconstrained): the intermediate
//   // model's unconstrained objective is built once per call, after the call
//   // timer starts; the call is trivial when it holds no variable, whatever
//   // the constraints' ranges say. Such a kind sends and dry-runs it.
//   static constexpr bool unconstrained = true;
//   static void DryRunUnconstrained(const Client &, const Poly &unconstrained);
//   static std::shared_ptr<ClientResult> SendUnconstrained(const Client &, const Poly &unconstrained,
//                                                          Milliseconds &response, Milliseconds &execution);
//   // Kinds whose answers are a service's text (ChecksAnswerDomains): each
//   // attempt decodes its answer at once, and a value outside the domain of
//   // the intermediate variable it sets fails the attempt. Their Decode then
//   // must leave the client result whole.
//   static constexpr bool checks_answer_domains = true;
//
// Invariants of a SolveTuple: the values lists, client results, response and
// execution times, attempt times and solution times hold one entry per
// successful attempt, in attempt order; a trivial attempt has a null client
// result and one answer without values at time 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "libzel/conversion/intermediate_mapping.hpp"
#include "libzel/embedding/embed.hpp"
#include "libzel/embedding/unembed_sample.hpp"
#include "libzel/model/conversion_options.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/values.hpp"
#include "libzel/process/caught.hpp"
#include "libzel/process/log.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/result/result.hpp"
#include "libzel/solve/attempts.hpp"

namespace libzel {

template <typename Client>
struct SolveSteps;

// Whether the kind embeds the intermediate model in a hardware graph before
// it solves; false for a kind whose steps say nothing of it.
template <typename Client>
concept EmbedsModel = requires { requires SolveSteps<Client>::embeds; };

// Whether the kind solves the unconstrained objective as one polynomial.
template <typename Client>
concept SolvesUnconstrained = requires { requires SolveSteps<Client>::unconstrained; };

// Whether an answer value outside its variable's domain fails the attempt.
template <typename Client>
concept ChecksAnswerDomains = requires { requires SolveSteps<Client>::checks_answer_domains; };

template <typename Client>
struct SolveTuple {
    using ClientResult = typename ClientResultOf<Client>::type;

    ModelConversion conversion;
    std::optional<GraphConversion> embedding;
    std::vector<std::shared_ptr<ClientResult>> client_results;
    Timing timing;  // total_time and total_times are left to the caller
    Milliseconds call_time{0.0};
    Milliseconds loop_time{0.0};  // attempts and decoding
    std::vector<Milliseconds> attempt_times;
    std::vector<std::vector<Milliseconds>> solution_times;
};

namespace detail {

inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

inline std::uint32_t VariableCount(const std::shared_ptr<VariableAllocator> &allocator) {
    return allocator ? static_cast<std::uint32_t>(allocator->size()) : 0;
}

// A copy of the model with an objective of its own (`model += p` changes a
// shared one in place) and the same constraint objects, whose conditions
// never change: what a solve converts and scores its answers on.
inline Model WithOwnObjective(const Model &model) {
    return Model(std::make_shared<Poly>(*model.objective()), model.constraints());
}

// One answer over the intermediate variables as a Solution over the user's:
// each input variable through its encoding or its single target, the
// objective and the feasibility under those values.
Solution MakeSolution(const Values &intermediate, Milliseconds time, const IntermediateMapping &mapping,
                      const Model &model, std::uint32_t num_variables);

// std::runtime_error "the answer gives {type} variable {name} the value
// {value}, outside its domain" for the first value of `answer` outside the
// domain of the intermediate variable it sets (an infinite value never is
// in it; NaN is no value). Without `chains` the answer is over the
// intermediate variables; with them over physical nodes, and the nodes of
// chain i set variable i.
void CheckAnswerDomains(const std::vector<double> &answer, const VariableAllocator &allocator, const Chains *chains);

// The answers of one attempt decoded within it. A decoding failure is kept
// and raised once every attempt has run: it ends the solve rather than
// counting as a failed attempt.
struct DecodedAttempt {
    std::vector<std::vector<double>> answers;
    std::vector<Milliseconds> times;
    std::exception_ptr failure;
};

template <typename Client>
DecodedAttempt DecodeInAttempt(typename ClientResultOf<Client>::type &result, std::uint32_t answered,
                               const VariableAllocator &allocator, const Chains *chains) {
    DecodedAttempt decoded;
    try {
        SolveSteps<Client>::Decode(result, answered, decoded.answers, decoded.times);
    } catch (...) {
        decoded.failure = CaughtException();
        return decoded;
    }
    for (const auto &answer : decoded.answers) CheckAnswerDomains(answer, allocator, chains);
    return decoded;
}

// The embedding of an embedding kind's call, with the graph it targets.
struct CallEmbedding {
    PhysicalGraphView graph;
    ClientEmbedding embedding;
};

template <typename Client>
std::optional<CallEmbedding> EmbedCall(const Model &intermediate, const Client &client,
                                       const GraphEmbeddingParameters &options) {
    if constexpr (EmbedsModel<Client>) {
        const PhysicalGraphView graph = SolveSteps<Client>::GetGraph(client);
        return CallEmbedding{graph, EmbedForClient(intermediate.CalcUnconstrainedObjectivePoly(),
                                                   VariableCount(intermediate.GetAllocator()), graph, options)};
    } else {
        return std::nullopt;
    }
}

template <typename Client>
std::optional<Poly> UnconstrainedCall(const Model &intermediate) {
    if constexpr (SolvesUnconstrained<Client>) {
        return intermediate.CalcUnconstrainedObjectivePoly();
    } else {
        return std::nullopt;
    }
}

// An embedding kind solves the embedded polynomial: trivial when it has no
// variable left; so is a kind that solves the unconstrained objective.
inline bool IsTrivialCall(const Model &intermediate, const std::optional<CallEmbedding> &embedded,
                          const std::optional<Poly> &unconstrained) {
    if (embedded) return embedded->embedding.poly.Degree() <= 0;
    if (unconstrained) {
        return unconstrained->size() == 0 || (unconstrained->size() == 1 && unconstrained->FrontTerm().first.empty());
    }
    return IsTrivialModel(intermediate);
}

// The physical answers of every attempt read back through the chains: the
// logical answers replace `answers`, the physical ones go to the record.
struct PhysicalLists {
    ValuesLists values;
    FractionLists fractions;
};

inline void UnembedAnswers(const ClientEmbedding &embedding, std::vector<std::vector<double>> &answers,
                           PhysicalLists &physical) {
    auto values = std::make_shared<std::vector<Values>>();
    auto fractions = std::make_shared<std::vector<double>>();
    values->reserve(answers.size());
    fractions->reserve(answers.size());
    for (auto &answer : answers) {
        UnembeddedSample logical = UnembedSample(answer, embedding.chains);
        values->emplace_back(embedding.poly.allocator(), std::move(answer));
        fractions->push_back(logical.chain_break_fraction);
        answer = std::move(logical.values);
    }
    physical.values.push_back(std::move(values));
    physical.fractions.push_back(std::move(fractions));
}

inline GraphConversion MakeGraphConversion(CallEmbedding &&call, PhysicalLists &&physical) {
    auto &e = call.embedding;
    return GraphConversion(std::make_shared<GraphConversion::Edges>(std::move(e.edges)), call.graph,
                           std::make_shared<GraphConversion::Chains>(std::move(e.chains)),
                           std::make_shared<Poly>(std::move(e.poly)), ValuesList(std::move(physical.values)),
                           ChainBreakFractionList(std::move(physical.fractions)));
}

template <typename Client>
SolveTuple<Client> SolveOne(Model &&intermediate, IntermediateMapping &&mapping, const Client &client,
                            std::uint64_t num_solves, bool rethrow_single,
                            const GraphEmbeddingParameters &embedding_options = {}) {
    using Steps = SolveSteps<Client>;
    using ClientResult = typename ClientResultOf<Client>::type;
    const auto call_start = SteadyClock::now();
    std::optional<CallEmbedding> embedded = EmbedCall(intermediate, client, embedding_options);
    const std::optional<Poly> unconstrained = UnconstrainedCall<Client>(intermediate);
    const bool trivial = IsTrivialCall(intermediate, embedded, unconstrained);

    SolveTuple<Client> out;
    const std::size_t reserved = ReservedAttempts(num_solves);
    out.timing.response_times.reserve(reserved);
    out.timing.execution_times.reserve(reserved);
    out.client_results.reserve(reserved);
    out.attempt_times.reserve(reserved);

    const std::shared_ptr<VariableAllocator> allocator = intermediate.GetAllocator();
    const std::uint32_t n = VariableCount(allocator);
    // An embedding kind answers over the physical variables.
    const std::uint32_t answered = embedded ? VariableCount(embedded->embedding.poly.allocator()) : n;
    const Chains *chains = embedded ? &embedded->embedding.chains : nullptr;
    std::vector<std::optional<DecodedAttempt>> decoded_attempts;

    const auto loop_start = SteadyClock::now();
    RunAttempts(num_solves, rethrow_single, [&](std::uint64_t) {
        const auto attempt_start = SteadyClock::now();
        std::shared_ptr<ClientResult> result;
        Milliseconds response{0.0};
        Milliseconds execution{0.0};
        if (trivial) {
            LogTrivialModel();
        } else if constexpr (EmbedsModel<Client>) {
            result = Steps::SendEmbedded(client, embedded->embedding.poly, response, execution);
        } else if constexpr (SolvesUnconstrained<Client>) {
            result = Steps::SendUnconstrained(client, *unconstrained, response, execution);
        } else {
            result = Steps::Send(client, intermediate, response, execution);
        }
        std::optional<DecodedAttempt> decoded;
        if constexpr (ChecksAnswerDomains<Client>) {
            if (result && allocator) decoded = DecodeInAttempt<Client>(*result, answered, *allocator, chains);
        }
        const Milliseconds elapsed = ElapsedSince(attempt_start);
        // Nothing below throws but allocation; an attempt lands whole or not at all.
        out.timing.response_times.push_back(response);
        out.timing.execution_times.push_back(execution);
        out.client_results.push_back(std::move(result));
        out.attempt_times.push_back(elapsed);
        if constexpr (ChecksAnswerDomains<Client>) decoded_attempts.push_back(std::move(decoded));
    });
    out.loop_time = ElapsedSince(loop_start);

    PhysicalLists physical;
    const auto decode_start = SteadyClock::now();
    ValuesLists values_lists;
    values_lists.reserve(out.client_results.size());
    out.solution_times.reserve(out.client_results.size());
    for (std::size_t j = 0; j < out.client_results.size(); ++j) {
        const auto start = SteadyClock::now();
        std::vector<std::vector<double>> answers;
        std::vector<Milliseconds> times;
        if (!decoded_attempts.empty() && decoded_attempts[j]) {
            DecodedAttempt &decoded = *decoded_attempts[j];
            if (decoded.failure) std::rethrow_exception(decoded.failure);
            answers = std::move(decoded.answers);
            times = std::move(decoded.times);
            times.resize(answers.size(), Milliseconds{0.0});
        } else if (out.client_results[j]) {
            Steps::Decode(*out.client_results[j], answered, answers, times);
            // One time per answer: extra times are never read, a missing one is 0.
            times.resize(answers.size(), Milliseconds{0.0});
        } else {
            answers.emplace_back(answered, kNoValue);
            times.emplace_back(0.0);
        }
        if (embedded) UnembedAnswers(embedded->embedding, answers, physical);
        auto values = std::make_shared<std::vector<Values>>();
        values->reserve(answers.size());
        for (auto &answer : answers) values->emplace_back(allocator, std::move(answer));
        values_lists.push_back(std::move(values));
        out.solution_times.push_back(std::move(times));
        out.attempt_times[j] += ElapsedSince(start);
    }
    out.loop_time += ElapsedSince(decode_start);

    out.conversion = ModelConversion(std::make_shared<Model>(std::move(intermediate)),
                                     std::make_shared<IntermediateMapping>(std::move(mapping)),
                                     ValuesList(std::move(values_lists)));
    if (embedded) out.embedding = MakeGraphConversion(std::move(*embedded), std::move(physical));
    out.call_time = ElapsedSince(call_start);
    return out;
}

template <typename Client>
SolveTuple<Client> SolveOneDryRun(Model &&intermediate, IntermediateMapping &&mapping, const Client &client,
                                  std::uint64_t num_solves, const GraphEmbeddingParameters &embedding_options = {}) {
    const auto call_start = SteadyClock::now();
    std::optional<CallEmbedding> embedded = EmbedCall(intermediate, client, embedding_options);
    const std::optional<Poly> unconstrained = UnconstrainedCall<Client>(intermediate);
    const bool trivial = IsTrivialCall(intermediate, embedded, unconstrained);
    for (std::uint64_t i = 0; i < num_solves; ++i) {
        if (trivial) {
            LogTrivialModel();
        } else if constexpr (EmbedsModel<Client>) {
            SolveSteps<Client>::DryRunEmbedded(client, embedded->embedding.poly);
        } else if constexpr (SolvesUnconstrained<Client>) {
            SolveSteps<Client>::DryRunUnconstrained(client, *unconstrained);
        } else {
            SolveSteps<Client>::DryRun(client, intermediate);
        }
    }

    SolveTuple<Client> out;
    const auto attempts = static_cast<std::size_t>(num_solves);
    auto empty = std::make_shared<std::vector<Values>>();
    out.conversion = ModelConversion(std::make_shared<Model>(std::move(intermediate)),
                                     std::make_shared<IntermediateMapping>(std::move(mapping)),
                                     ValuesList(ValuesLists(attempts, empty)));
    if (embedded) {
        PhysicalLists physical{ValuesLists(attempts, empty),
                               FractionLists(attempts, std::make_shared<std::vector<double>>())};
        out.embedding = MakeGraphConversion(std::move(*embedded), std::move(physical));
    }
    out.client_results.resize(attempts);
    out.timing.response_times.assign(attempts, Milliseconds{0.0});
    out.timing.execution_times.assign(attempts, Milliseconds{0.0});
    out.attempt_times.assign(attempts, Milliseconds{0.0});
    out.solution_times.resize(attempts);
    out.call_time = ElapsedSince(call_start);
    return out;
}

// Maps every answer of `tuple` back to the user's model and builds the
// Result. Each attempt's total is its own time plus everything of the call
// since `call_start` that no single attempt accounts for (conversion,
// hand-over, the half's own work outside its attempts).
template <typename Client>
Result<Client> BuildSolveResult(SolveTuple<Client> &&tuple, const Model &given_model, std::uint32_t num_variables,
                                SteadyClock::time_point call_start, bool filter, bool sort) {
    const auto build_start = SteadyClock::now();
    const ValuesLists &values_lists = tuple.conversion.values_list().lists();
    const IntermediateMapping &mapping = *tuple.conversion.mapping();
    // Evaluation warns about values out of bounds, and what a warning's sink
    // runs may change the model (its objective in place, too): the warnings
    // wait until every solution has read it.
    SolutionListView::Lists solutions = RunHoldingMessages([&] {
        SolutionListView::Lists lists;
        lists.reserve(values_lists.size());
        for (std::size_t u = 0; u < values_lists.size(); ++u) {
            const auto start = SteadyClock::now();
            auto list = std::make_shared<std::vector<Solution>>();
            list->reserve(values_lists[u]->size());
            for (std::size_t k = 0; k < values_lists[u]->size(); ++k) {
                list->push_back(MakeSolution((*values_lists[u])[k], tuple.solution_times[u][k], mapping, given_model,
                                             num_variables));
            }
            lists.push_back(std::move(list));
            tuple.attempt_times[u] += ElapsedSince(start);
        }
        return lists;
    });
    tuple.loop_time += ElapsedSince(build_start);

    Timing &timing = tuple.timing;
    timing.total_time = ElapsedSince(call_start);
    const Milliseconds shared = timing.total_time - tuple.loop_time;
    timing.total_times.reserve(tuple.attempt_times.size());
    for (const Milliseconds attempt : tuple.attempt_times) timing.total_times.push_back(attempt + shared);

    return Result<Client>(std::move(solutions), std::move(tuple.conversion), std::move(tuple.embedding),
                          std::move(tuple.client_results), std::move(timing), filter, sort);
}

// The failure accounting of a finished solve: "all solves failed" when no
// attempt of a positive count succeeded, else one error log of the failed count.
void CheckFailedSolves(std::uint64_t num_solves, std::uint64_t succeeded);

}  // namespace detail
}  // namespace libzel
