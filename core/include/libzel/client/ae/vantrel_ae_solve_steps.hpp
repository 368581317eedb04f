// The annealing-engine client on the solve road: the intermediate model goes
// out as one engine request per attempt; each solution of the answer is one
// answer over the intermediate variables, at its time stamp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "libzel/client/ae/vantrel_ae_client.hpp"
#include "libzel/client/interruptible.hpp"
#include "libzel/format.hpp"
#include "libzel/solve/solve_one.hpp"

namespace libzel {

template <>
struct ClientResultOf<VantrelAEClient> {
    using type = VantrelAEClientResult;
};

template <>
struct SolveSteps<VantrelAEClient> {
    static constexpr bool calls_python = false;
    static constexpr bool checks_answer_domains = true;

    static AcceptableDegrees GetAcceptableDegrees(const VantrelAEClient &client) {
        return client.GetAcceptableDegrees();
    }

    // The driver has already checked the model: the request builder skips its checks.
    static void DryRun(const VantrelAEClient &client, const Model &intermediate) {
        client.SolveDryRun(*intermediate.objective(), intermediate.constraints(), true);
    }

    static std::shared_ptr<VantrelAEClientResult> Send(const VantrelAEClient &client, const Model &intermediate,
                                                       Milliseconds &response, Milliseconds &execution) {
        // One Ctrl+C scope over the version query of the request builder and
        // the exchange, so a press between the two is not dropped.
        const SigintGuard sigint;
        const json::MutableDocument request =
            VantrelAEClient::BuildRequest(client, client.solver.Get(), client.objective_format.Get(),
                                          *intermediate.objective(), intermediate.constraints(), true);
        auto result = std::make_shared<VantrelAEClientResult>(client.Solve(request));
        response = result->response_time;
        execution = result->execution_time_ms;
        return result;
    }

    // The engine answers one value per variable of the request; variables
    // the request never reached have no value. An answer longer than the
    // model ends the solve: it belongs to another problem.
    static void Decode(VantrelAEClientResult &result, std::uint32_t n, std::vector<std::vector<double>> &answers,
                       std::vector<Milliseconds> &times) {
        answers.reserve(result.solutions.size());
        times.reserve(result.solutions.size());
        for (const auto &solution : result.solutions) {
            if (solution.values.size() > n) {
                throw std::runtime_error(
                    Format("the length of values array in response too large; expected length is <= {}, actual {}",
                           n, solution.values.size()));
            }
            std::vector<double> &answer = answers.emplace_back(n, detail::kNoValue);
            std::copy(solution.values.begin(), solution.values.end(), answer.begin());
            times.push_back(solution.time_stamp_ms);
        }
    }
};

}  // namespace libzel
