// The Gurobi client on the solve road: the intermediate model goes to Gurobi
// whole, constraints included; the answers are the best solution and the
// rest of the pool, each timed by when the run first reached its objective.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "libzel/client/gurobi/gurobi_client.hpp"
#include "libzel/solve/solve_one.hpp"

namespace libzel {

template <>
struct ClientResultOf<GurobiClient> {
    using type = GurobiClientResult;
};

namespace detail {

// The time of the first progress record at or below `objective`, else rt.
inline Milliseconds GurobiAnswerTime(const GurobiClientResult &result, std::optional<double> objective,
                                     double rt) {
    if (objective) {
        for (const auto &[value, time] : result.time_stamps) {
            if (*objective >= value) return Milliseconds{time};
        }
    }
    return Milliseconds{rt};
}

}  // namespace detail

template <>
struct SolveSteps<GurobiClient> {
    static constexpr bool calls_python = false;

    static AcceptableDegrees GetAcceptableDegrees(const GurobiClient &client) { return client.GetAcceptableDegrees(); }

    // The conversion already met the client's degrees: the build skips its checks.
    static void DryRun(const GurobiClient &client, const Model &intermediate) {
        client.SolveDryRun(*intermediate.objective(), intermediate.constraints(), true);
    }

    static std::shared_ptr<GurobiClientResult> Send(const GurobiClient &client, const Model &intermediate,
                                                    Milliseconds &response, Milliseconds &execution) {
        auto result = std::make_shared<GurobiClientResult>(
            client.Solve(*intermediate.objective(), intermediate.constraints(), true));
        response = Milliseconds{result->response_time};
        execution = Milliseconds{result->runtime * 1000.0};
        return result;
    }

    // Answer 0 is x; answers 1 .. k - 1 come from the pool. No x (no
    // solution held) gives no answer.
    static void Decode(GurobiClientResult &result, std::uint32_t n, std::vector<std::vector<double>> &answers,
                       std::vector<Milliseconds> &times) {
        if (!result.x) return;
        const int k = result.sol_count && *result.sol_count >= 2 ? *result.sol_count : 1;
        const double rt = result.runtime * 1000.0;
        answers.reserve(static_cast<std::size_t>(k));
        answers.push_back(detail::GurobiSolutionToValues(result, n, *result.x));
        times.push_back(detail::GurobiAnswerTime(result, result.obj_val, rt));
        for (int i = 1; i < k; ++i) {
            answers.push_back(detail::GurobiSolutionToValues(result, n, result.xn.value()[static_cast<std::size_t>(i)]));
            std::optional<double> objective;
            if (result.pool_obj_val && static_cast<std::size_t>(i) < result.pool_obj_val->size())
                objective = (*result.pool_obj_val)[static_cast<std::size_t>(i)];
            times.push_back(detail::GurobiAnswerTime(result, objective, rt));
        }
    }
};

}  // namespace libzel
