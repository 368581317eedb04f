// The times of a solve call: the whole call, and one entry per solve.
#pragma once

#include <cstdint>
#include <vector>

#include "libzel/result/solution.hpp"

namespace libzel {

struct Timing {
    // The whole call, model conversion included.
    Milliseconds total_time{0.0};
    // Per solve: from sending the request to receiving the response.
    std::vector<Milliseconds> response_times;
    // Per solve: what the solver reports it used.
    std::vector<Milliseconds> execution_times;
    // Per solve: its own time plus the part of total_time no single solve accounts for.
    std::vector<Milliseconds> total_times;

    // The timing of solve k alone; k must have an entry in every vector.
    Timing SplitSolve(std::uint64_t k) const {
        return {total_times[k], {response_times[k]}, {execution_times[k]}, {total_times[k]}};
    }
};

}  // namespace libzel
