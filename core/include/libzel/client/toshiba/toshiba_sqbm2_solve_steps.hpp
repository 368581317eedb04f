// The SQBM+ client on the solve road: the intermediate model goes out as one
// upload per attempt; the best solution and each further one of the answer
// are answers over the intermediate variables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "libzel/client/toshiba/toshiba_sqbm2_client.hpp"
#include "libzel/solve/solve_one.hpp"

namespace libzel {

template <>
struct ClientResultOf<ToshibaSQBM2Client> {
    using type = ToshibaSQBM2ClientResult;
};

template <>
struct SolveSteps<ToshibaSQBM2Client> {
    static constexpr bool calls_python = false;
    static constexpr bool checks_answer_domains = true;

    static AcceptableDegrees GetAcceptableDegrees(const ToshibaSQBM2Client &client) {
        return client.GetAcceptableDegrees();
    }

    // The driver has already converted and checked the model.
    static void DryRun(const ToshibaSQBM2Client &client, const Model &intermediate) {
        client.SolveDryRun(*intermediate.objective(), intermediate.constraints(), true);
    }

    static std::shared_ptr<ToshibaSQBM2ClientResult> Send(const ToshibaSQBM2Client &client, const Model &intermediate,
                                                          Milliseconds &response, Milliseconds &execution) {
        auto result = std::make_shared<ToshibaSQBM2ClientResult>(
            client.Solve(*intermediate.objective(), intermediate.constraints(), true));
        response = result->response_time;
        execution = Milliseconds(result->time);
        return result;
    }

    // The record's own values, then those of each further solution, cut at
    // n; the empty record of "no feasible solution" gives no answer.
    static void Decode(ToshibaSQBM2ClientResult &result, std::uint32_t n, std::vector<std::vector<double>> &answers,
                       std::vector<Milliseconds> &times) {
        if (result.result.empty() && result.others.empty()) return;
        auto add = [&](const ToshibaSQBM2ClientSolution &solution) {
            std::vector<double> &answer = answers.emplace_back(n, detail::kNoValue);
            std::copy_n(solution.result.begin(), std::min<std::size_t>(n, solution.result.size()), answer.begin());
            times.push_back(Milliseconds(result.time));
        };
        add(result);
        for (const auto &other : result.others) add(other);
    }
};

}  // namespace libzel
