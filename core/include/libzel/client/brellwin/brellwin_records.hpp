// The records the legacy annealing service answers with, and how they are
// read from its JSON.
//
// Reading rules (every record):
// 1. The value must be a JSON object, else json::BadCast "{qualified name} is
//    not constructible from JSON".
// 2. Members are matched by exact key; other keys are skipped unread; a
//    repeated key takes its last value; an absent key leaves the default.
// 3. The service may give another kind where a flag, a text or a list
//    belongs (json::CastLenientFlag, json::CastLenientText): a list may be
//    given as a bool or a number that stands for that many default elements,
//    and all the counts of one answer together are bounded by its size in
//    bytes, so an answer cannot make the reader allocate what it likes. A
//    text given as character codes that spell no UTF-8 has each broken
//    sequence replaced by U+FFFD, except a job's location, which is polled
//    with its bytes as they are.
// 4. A present member of the wrong kind or range fails the whole read, the
//    first such member in document order deciding the message; a count
//    beyond the bound, or a negative one, is std::length_error "vector too
//    long" ("get_next_capacity, allocator's max size reached" for the flags).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <boost/container/vector.hpp>

#include "libzel/client/service_answers.hpp"
#include "libzel/json/json_reader.hpp"

namespace libzel {

// The legacy service names its job states as the engine does.
using BrellwinClientJobStatus = VantrelAEClientJobStatus;

class BrellwinClient;

// The answer to an asynchronous submission, and that of "/health".
using BrellwinClientJob = ServiceJob<BrellwinClient>;
using BrellwinClientHealth = ServiceHealth<BrellwinClient>;

struct BrellwinClientResultExecutionTime {
    Milliseconds annealing_time{0.0};
    Milliseconds queue_time{0.0};
    Milliseconds cpu_time{0.0};
    std::vector<Milliseconds> time_stamps;
};

struct BrellwinClientResultExecutionParameters {
    int num_gpus = 0;
    std::chrono::milliseconds timeout{0};
    int num_iterations = 0;
    bool penalty_calibration = false;
    std::vector<double> penalty_multipliers;
    std::string version;
};

struct BrellwinClientResult {
    BrellwinClientResultExecutionTime execution_time;
    std::vector<double> energies;
    // One row per answer; entry k is the value of the request's variable k.
    std::vector<std::vector<signed char>> spins;
    // One byte per flag, contiguous, so that Python can view it as an array.
    boost::container::vector<bool> feasibilities;
    BrellwinClientResultExecutionParameters execution_parameters;
    std::string message;
    // Set by the solve flow, never read from the answer: whether the answers
    // come best first (the stamps then run newest first), and the time of
    // the exchange.
    bool sorted = true;
    Milliseconds response_time{0.0};
};

namespace json {

template <>
BrellwinClientJob Cast<BrellwinClientJob>(Value value);
template <>
BrellwinClientHealth Cast<BrellwinClientHealth>(Value value);

}  // namespace json

namespace detail {

// A solution answer, `answer_size` being the length in bytes of the answer's
// text: the counts that stand for lists add up to no more than it.
BrellwinClientResult ReadBrellwinResult(json::Value answer, std::size_t answer_size);

}  // namespace detail
}  // namespace libzel
