// The repeated attempts of one solve, shared by every client kind: the test
// for a model that leaves the solver nothing to do, the failure accounting of
// attempts, and the clock all solve times come from.
//
// Invariants:
// 1. An attempt either completes and appends to every per-attempt list, or
//    fails and appends to none of them (its partial records are dropped).
// 2. A std::runtime_error of an attempt is logged and counted, unless it is the
//    only attempt of the call (`rethrow_single`); KeyboardInterrupt and every
//    other exception type end the call at once.
// 3. A parallel job whose call has left on Ctrl+C (its stop flag) starts no
//    further attempt: it ends with KeyboardInterrupt.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "libzel/model/model.hpp"
#include "libzel/process/job_stop.hpp"
#include "libzel/process/keyboard_interrupt.hpp"

namespace libzel {

using Milliseconds = std::chrono::duration<double, std::milli>;

inline constexpr std::string_view kTrivialModelWarning =
    "The given model is trivial and cannot be handled by the solver. All of the solutions will be the default value "
    "and client_result will be None.";

namespace detail {

using SteadyClock = std::chrono::steady_clock;

inline Milliseconds ElapsedSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<Milliseconds>(SteadyClock::now() - start);
}

// Per-attempt lists are reserved up to this many entries and grow beyond, so
// a huge `num_solves` costs memory only as attempts succeed.
inline std::size_t ReservedAttempts(std::uint64_t num_solves) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(num_solves, 1024));
}

// Whether the model gives a solver nothing to do: a constant objective and
// constraints that their estimated ranges satisfy whatever the variables are.
bool IsTrivialModel(const Model &model);

// "solve {}: RuntimeError: {}" at error level.
void LogFailedSolve(std::uint64_t attempt, std::string_view what);
void LogTrivialModel();

// Runs `attempt(i)` for i = 0 .. num_solves - 1 under the failure rules above.
template <typename Attempt>
void RunAttempts(std::uint64_t num_solves, bool rethrow_single, Attempt &&attempt) {
    for (std::uint64_t i = 0; i < num_solves; ++i) {
        if (JobStopRequested()) throw KeyboardInterrupt("KeyboardInterrupt");
        std::optional<std::string> failed;
        try {
            attempt(i);
        } catch (const KeyboardInterrupt &) {
            throw;  // Ctrl+C ends every attempt left
        } catch (const std::runtime_error &e) {
            if (rethrow_single) throw;
            failed.emplace(e.what());
        }
        // Logged once the handler is left: handing the line over may run host
        // code that waits, and the host may end the thread there.
        if (failed) LogFailedSolve(i, *failed);
    }
}

}  // namespace detail
}  // namespace libzel
