// The Fujitsu clients on the solve road: the intermediate model goes out as
// one job per attempt; each solution of the answer is one answer over the
// intermediate variables, its configuration keyed by decimal variable ids.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "libzel/client/fujitsu/fujitsu_da_client.hpp"
#include "libzel/solve/solve_one.hpp"

namespace libzel {

template <>
struct ClientResultOf<FujitsuDA4Client> {
    using type = FujitsuDA4ClientResult;
};

namespace detail {

// The variable index of a configuration key: its leading decimal digits.
// std::runtime_error "invalid variable index: {}" without a leading digit,
// "variable index out of range: {}" beyond 64 bits.
std::uint64_t ParseVariableIndex(std::string_view key);

// The answers of a Fujitsu result over n variables and the time of each
// (the time of the progress point with the answer's energies, carried on).
void DecodeFujitsuResult(const FujitsuDA4ClientResult &result, std::uint32_t n,
                         std::vector<std::vector<double>> &answers, std::vector<Milliseconds> &times);

}  // namespace detail

template <>
struct SolveSteps<FujitsuDA4Client> {
    static constexpr bool calls_python = false;
    static constexpr bool checks_answer_domains = true;

    static AcceptableDegrees GetAcceptableDegrees(const FujitsuDA4Client &client) {
        return client.GetAcceptableDegrees();
    }

    // The driver has already checked the model: the request builder skips its checks.
    static void DryRun(const FujitsuDA4Client &client, const Model &intermediate) {
        client.SolveDryRun(*intermediate.objective(), intermediate.constraints(), true);
    }

    static std::shared_ptr<FujitsuDA4ClientResult> Send(const FujitsuDA4Client &client, const Model &intermediate,
                                                        Milliseconds &response, Milliseconds &execution) {
        auto result = std::make_shared<FujitsuDA4ClientResult>(
            client.Solve(*intermediate.objective(), intermediate.constraints(), true, true, true));
        response = Milliseconds(result->response_time);
        execution = Milliseconds(result->qubo_solution.timing.solve_time);
        return result;
    }

    static void Decode(FujitsuDA4ClientResult &result, std::uint32_t n, std::vector<std::vector<double>> &answers,
                       std::vector<Milliseconds> &times) {
        detail::DecodeFujitsuResult(result, n, answers, times);
    }
};

}  // namespace libzel
