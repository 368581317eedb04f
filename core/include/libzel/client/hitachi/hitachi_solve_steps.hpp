// The Hitachi client on the solve road: the intermediate model's
// unconstrained objective is embedded onto the machine's King's graph once
// per call; each attempt sends the embedded polynomial, and each output of
// the answer is one physical sample, read back through the chains.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "libzel/client/hitachi/hitachi_client.hpp"
#include "libzel/format.hpp"
#include "libzel/solve/solve_one.hpp"

namespace libzel {

template <>
struct ClientResultOf<HitachiClient> {
    using type = HitachiClientResult;
};

template <>
struct SolveSteps<HitachiClient> {
    static constexpr bool calls_python = false;
    static constexpr bool checks_answer_domains = true;
    static constexpr bool embeds = true;

    static AcceptableDegrees GetAcceptableDegrees(const HitachiClient &client) {
        return client.GetAcceptableDegrees();
    }

    static PhysicalGraphView GetGraph(const HitachiClient &client) { return client.GetGraph(); }

    // The embedding gives an Ising quadratic: the request builder skips its checks.
    static void DryRunEmbedded(const HitachiClient &client, const Poly &embedded) {
        client.SolveDryRun(embedded, true);
    }

    static std::shared_ptr<HitachiClientResult> SendEmbedded(const HitachiClient &client, const Poly &embedded,
                                                             Milliseconds &response, Milliseconds &execution) {
        json::MutableDocument request = client.ParametersToJson();
        HitachiClient::BuildModel(embedded, request.Root(), "model", client.parameters.type.Get());
        auto result = std::make_shared<HitachiClientResult>(client.Solve(request));
        response = result->response_time;
        execution = Milliseconds(static_cast<double>(result->result.execution_time) / 1e6);
        return result;
    }

    // One sample over the d physical variables per output; node x + w*y
    // takes the spin.
    static void Decode(HitachiClientResult &result, std::uint32_t d, std::vector<std::vector<double>> &answers,
                       std::vector<Milliseconds> &times) {
        const std::uint64_t w = detail::HitachiMachineOf(result.machine_type).side;
        const auto &outputs = result.result.spins;
        const Milliseconds time(static_cast<double>(result.result.execution_time) / 1e6);
        answers.reserve(outputs.size());
        times.reserve(outputs.size());
        for (const auto &spins : outputs) {
            if (spins.size() > d) {
                throw std::runtime_error(
                    Format("the length of spin array in response too large; expected length is <= {}, actual {}", d,
                           spins.size()));
            }
            std::vector<double> &sample = answers.emplace_back(d, detail::kNoValue);
            for (const auto &[x, y, spin] : spins) {
                if (x >= w || y >= w) {
                    throw std::runtime_error(Format("one of the spin exceeded client limit; expected spin is 0 <= x < "
                                                    "{}, 0 <= y < {}, actual x: {} y: {}",
                                                    w, w, x, y));
                }
                const auto index = static_cast<std::uint32_t>(x + w * y);
                if (index >= d) {
                    throw std::runtime_error(Format(
                        "converted index is out of range;expected range : 0<= index < {}, actual {}", d, index));
                }
                sample[index] = spin;
            }
            times.push_back(time);
        }
    }
};

}  // namespace libzel
