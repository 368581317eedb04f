// The legacy client on the solve road: the intermediate model goes out as
// one request per attempt; each row of spins is one answer over the
// intermediate variables, timed by the last time stamps of the answer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "libzel/client/brellwin/brellwin_client.hpp"
#include "libzel/format.hpp"
#include "libzel/solve/solve_one.hpp"

namespace libzel {

template <>
struct ClientResultOf<BrellwinClient> {
    using type = BrellwinClientResult;
};

template <>
struct SolveSteps<BrellwinClient> {
    static constexpr bool calls_python = false;
    static constexpr bool checks_answer_domains = true;

    static AcceptableDegrees GetAcceptableDegrees(const BrellwinClient &client) {
        return client.GetAcceptableDegrees();
    }

    // The driver has already checked the model: the request builder skips its checks.
    static void DryRun(const BrellwinClient &client, const Model &intermediate) {
        client.SolveDryRun(*intermediate.objective(), intermediate.constraints(), true);
    }

    static std::shared_ptr<BrellwinClientResult> Send(const BrellwinClient &client, const Model &intermediate,
                                                      Milliseconds &response, Milliseconds &execution) {
        auto result = std::make_shared<BrellwinClientResult>(
            client.Solve(client.BuildRequest(*intermediate.objective(), intermediate.constraints(), true)));
        response = result->response_time;
        execution = result->execution_time.annealing_time;
        return result;
    }

    // The service lists a time stamp per answer it kept, the latest last;
    // sorted answers come best first and so take the stamps newest first.
    // Answers beyond the stamps take time 0.
    static void Decode(BrellwinClientResult &result, std::uint32_t n, std::vector<std::vector<double>> &answers,
                       std::vector<Milliseconds> &times) {
        const std::size_t m = result.spins.size();
        const auto &stamps = result.execution_time.time_stamps;
        const std::size_t k = stamps.size();
        const std::size_t c = std::min(m, k);
        answers.reserve(m);
        times.reserve(m);
        for (std::size_t i = 0; i < m; ++i) {
            const auto &spins = result.spins[i];
            if (spins.size() > n) {
                throw std::runtime_error(
                    Format("the length of values array in response too large; expected length is <= {}, actual {}",
                           n, spins.size()));
            }
            std::vector<double> &answer = answers.emplace_back(n, detail::kNoValue);
            std::copy(spins.begin(), spins.end(), answer.begin());
            if (i < c) {
                times.push_back(result.sorted ? stamps[k - 1 - i] : stamps[k - c + i]);
            } else {
                times.push_back(Milliseconds(0.0));
            }
        }
    }
};

}  // namespace libzel
