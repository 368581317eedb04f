// One solution of a result: the values over the user's variables, the
// objective under them, whether every constraint holds, and when the solver
// found it. Nothing changes a Solution once a result holds it.
#pragma once

#include <chrono>

#include "libzel/poly/values.hpp"

namespace libzel {

using Milliseconds = std::chrono::duration<double, std::milli>;

struct Solution {
    Values values;
    double objective = 0.0;
    bool feasible = false;
    Milliseconds time{0.0};
};

}  // namespace libzel
