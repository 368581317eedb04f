#include "libzel/client/brellwin/brellwin_records.hpp"

#include <string_view>

#include "libzel/format.hpp"

namespace libzel {
namespace {

using detail::CastMilliseconds;
using detail::RecordObject;
using json::Cast;
using json::CastVector;
using json::Member;
using json::Value;

std::vector<Milliseconds> CastTimeStamps(Value value) {
    const json::Array array = value.AsArray("std::vector<std::chrono::duration<double, std::ratio<1, 1000>>>");
    std::vector<Milliseconds> out;
    out.reserve(array.size());
    for (const Value element : array) out.push_back(CastMilliseconds(element));
    return out;
}

boost::container::vector<bool> CastFlags(Value value) {
    const json::Array array = value.AsArray("boost::container::vector<bool>");
    boost::container::vector<bool> out;
    out.reserve(array.size());
    for (const Value element : array) out.push_back(Cast<bool>(element));
    return out;
}

}  // namespace

namespace json {

template <>
BrellwinClientJob Cast<BrellwinClientJob>(Value value) {
    return detail::ReadServiceJob<BrellwinClient>(value, "libzel::BrellwinClientJob");
}

template <>
BrellwinClientHealth Cast<BrellwinClientHealth>(Value value) {
    return detail::ReadServiceHealth<BrellwinClient>(value, "libzel::BrellwinClientHealth");
}

template <>
BrellwinClientResultExecutionTime Cast<BrellwinClientResultExecutionTime>(Value value) {
    BrellwinClientResultExecutionTime time;
    for (const Member m : RecordObject(value, "libzel::BrellwinClientResultExecutionTime")) {
        if (m.key == "cpu_time") {
            time.cpu_time = CastMilliseconds(m.value);
        } else if (m.key == "queue_time") {
            time.queue_time = CastMilliseconds(m.value);
        } else if (m.key == "time_stamps") {
            time.time_stamps = CastTimeStamps(m.value);
        } else if (m.key == "annealing_time") {
            time.annealing_time = CastMilliseconds(m.value);
        }
    }
    return time;
}

template <>
BrellwinClientResultExecutionParameters Cast<BrellwinClientResultExecutionParameters>(Value value) {
    BrellwinClientResultExecutionParameters parameters;
    for (const Member m : RecordObject(value, "libzel::BrellwinClientResultExecutionParameters")) {
        if (m.key == "timeout") {
            parameters.timeout = std::chrono::milliseconds(Cast<long long>(m.value));
        } else if (m.key == "version") {
            parameters.version = Cast<std::string>(m.value);
        } else if (m.key == "num_gpus") {
            parameters.num_gpus = Cast<int>(m.value);
        } else if (m.key == "num_iterations") {
            parameters.num_iterations = Cast<int>(m.value);
        } else if (m.key == "penalty_calibration") {
            parameters.penalty_calibration = Cast<bool>(m.value);
        } else if (m.key == "penalty_multipliers") {
            parameters.penalty_multipliers = CastVector<double>(m.value, "std::vector<double>");
        }
    }
    return parameters;
}

template <>
BrellwinClientResult Cast<BrellwinClientResult>(Value value) {
    BrellwinClientResult result;
    for (const Member m : RecordObject(value, "libzel::BrellwinClientResult")) {
        if (m.key == "spins") {
            result.spins = CastVector<std::vector<signed char>>(m.value, "std::vector<std::vector<signed char>>");
        } else if (m.key == "message") {
            result.message = Cast<std::string>(m.value);
        } else if (m.key == "energies") {
            result.energies = CastVector<double>(m.value, "std::vector<double>");
        } else if (m.key == "feasibilities") {
            result.feasibilities = CastFlags(m.value);
        } else if (m.key == "execution_time") {
            result.execution_time = Cast<BrellwinClientResultExecutionTime>(m.value);
        } else if (m.key == "execution_parameters") {
            result.execution_parameters = Cast<BrellwinClientResultExecutionParameters>(m.value);
        }
    }
    return result;
}

}  // namespace json
}  // namespace libzel
