/*
 * Reads the service's JSON answers into job, health and result records. Each reader walks the
 * members of an object and picks the known keys by name; unknown keys are skipped, and a key that
 * is absent leaves the field as the record's constructor set it. For a result, ReadBrellwinResult
 * creates one ListReader and passes it by reference to the nested readers, because the limit on
 * list counts holds for the answer as a whole. A second ListReader for a nested record would start
 * with a full budget again.
 */
#include "libzel/client/brellwin/brellwin_records.hpp"

#include <string>
#include <string_view>

#include "libzel/client/service_text.hpp"
#include "libzel/format.hpp"

namespace libzel {
namespace {

using detail::CastMilliseconds;
using detail::RecordObject;
using json::Cast;
using json::CastLenientFlag;
using json::Member;
using json::Value;
using json::ValueKind;

// Error texts for a count that exceeds the budget: the first for the std::vector lists, the second
// for the boost list of flags.
constexpr const char *kVectorTooLong = "vector too long";
constexpr const char *kFlagsTooLong = "get_next_capacity, allocator's max size reached";

// The lists of one answer. The counts of one answer share one budget, the
// size of the answer in bytes, so that counts nested in a list of rows cannot
// multiply it.
class ListReader {
  public:
    // Takes the size of the whole answer in bytes, even when the value read later is only a small
    // part of it.
    explicit ListReader(std::size_t answer_size) noexcept : budget_(answer_size) {}

    std::vector<double> Reals(Value value) {
        return Read<std::vector<double>>(value, "std::vector<double>", kVectorTooLong,
                                         [](Value v) { return Cast<double>(v); });
    }

    std::vector<Milliseconds> TimeStamps(Value value) {
        return Read<std::vector<Milliseconds>>(value, "std::vector<std::chrono::duration<double, std::ratio<1, 1000>>>",
                                               kVectorTooLong, CastMilliseconds);
    }

    std::vector<signed char> Row(Value value) {
        return Read<std::vector<signed char>>(value, "std::vector<signed char>", kVectorTooLong,
                                              [](Value v) { return Cast<signed char>(v); });
    }

    // Rows are read through Row on this same reader, so a row given as a number draws on the
    // shared budget. With an answer of 100 bytes, rows of [60, 60] take 60 first and leave 40, so
    // the second row is refused.
    std::vector<std::vector<signed char>> Rows(Value value) {
        return Read<std::vector<std::vector<signed char>>>(value, "std::vector<std::vector<signed char>>",
                                                           kVectorTooLong, [this](Value v) { return Row(v); });
    }

    boost::container::vector<bool> Flags(Value value) {
        return Read<boost::container::vector<bool>>(value, "boost::container::vector<bool>", kFlagsTooLong,
                                                    CastLenientFlag);
    }

  private:
    // An array element by element; a bool or a number as that many default
    // elements, the count checked against the budget and taken from it
    // before anything is allocated.
    template <typename List, typename Element>
    List Read(Value value, std::string_view type_name, const char *too_long, Element element) {
        switch (value.kind()) {
            case ValueKind::Array: {
                // Elements of an array are not charged to the budget: each one is spelled out in
                // the answer, so the answer's size already bounds the reservation. A count nested
                // inside an element is still charged when the element is read.
                const json::Array array = value.AsArray(type_name);
                List out;
                out.reserve(array.size());
                for (const Value v : array) out.push_back(element(v));
                return out;
            }
            case ValueKind::Bool:
            case ValueKind::Integer:
            case ValueKind::Real: {
                // The check has to come before the subtraction: budget_ is unsigned, and a count
                // above it would wrap round to a huge allowance for the lists that follow.
                const std::size_t count = json::LenientListCount(value, budget_, too_long);
                budget_ -= count;
                // Parentheses select the constructor that takes a size, giving zeros, false flags
                // or empty rows: a "spins" value of 3 becomes three empty rows. Braces would ask
                // for a list holding the count as an element in the number lists.
                return List(count);
            }
            // Values that are neither an array, a bool nor a number end here. The call must throw,
            // as no return follows it.
            default: json::ThrowNotConstructible(type_name, value);
        }
    }

    // List elements that counts may still create. It starts at the answer's size and only shrinks.
    std::size_t budget_;
};

// A text, or the character codes of one: codes may spell bytes that are no
// UTF-8, which Python could not read.
std::string ReadText(Value value) { return detail::ReplaceBrokenUtf8(json::CastLenientText(value)); }

// Takes the caller's ListReader by reference, so time stamps given as a count use what earlier
// lists of the answer have left.
BrellwinClientResultExecutionTime ReadExecutionTime(Value value, ListReader &lists) {
    BrellwinClientResultExecutionTime time;
    for (const Member m : RecordObject(value, "libzel::BrellwinClientResultExecutionTime")) {
        if (m.key == "cpu_time") {
            time.cpu_time = CastMilliseconds(m.value);
        } else if (m.key == "queue_time") {
            time.queue_time = CastMilliseconds(m.value);
        } else if (m.key == "time_stamps") {
            time.time_stamps = lists.TimeStamps(m.value);
        } else if (m.key == "annealing_time") {
            time.annealing_time = CastMilliseconds(m.value);
        }
    }
    return time;
}

BrellwinClientResultExecutionParameters ReadExecutionParameters(Value value, ListReader &lists) {
    BrellwinClientResultExecutionParameters parameters;
    for (const Member m : RecordObject(value, "libzel::BrellwinClientResultExecutionParameters")) {
        if (m.key == "timeout") {
            // Read as a whole number of milliseconds, unlike the execution times, which go through
            // CastMilliseconds.
            parameters.timeout = std::chrono::milliseconds(Cast<long long>(m.value));
        } else if (m.key == "version") {
            parameters.version = ReadText(m.value);
        } else if (m.key == "num_gpus") {
            parameters.num_gpus = Cast<int>(m.value);
        } else if (m.key == "num_iterations") {
            parameters.num_iterations = Cast<int>(m.value);
        } else if (m.key == "penalty_calibration") {
            parameters.penalty_calibration = CastLenientFlag(m.value);
        } else if (m.key == "penalty_multipliers") {
            parameters.penalty_multipliers = lists.Reals(m.value);
        }
    }
    return parameters;
}

}  // namespace

namespace json {

template <>
BrellwinClientJob Cast<BrellwinClientJob>(Value value) {
    BrellwinClientJob job;
    for (const Member m : RecordObject(value, "libzel::BrellwinClientJob")) {
        if (m.key == "status") {
            job.status = libzel::detail::CastExactEnum<BrellwinClientJobStatus>(m.value, "BrellwinClientJobStatus");
        } else if (m.key == "submitted_at") {
            // Broken UTF-8 is replaced here, but not in the location below, which must stay
            // exactly as received.
            job.submitted_at = ReadText(m.value);
        } else if (m.key == "location") {
            // A path to poll, never shown to Python: its bytes go on the wire as sent.
            job.location = json::CastLenientText(m.value);
        }
    }
    return job;
}

template <>
BrellwinClientHealth Cast<BrellwinClientHealth>(Value value) {
    return detail::ReadServiceHealth<BrellwinClient>(value, "libzel::BrellwinClientHealth");
}

}  // namespace json

namespace detail {

// The answer_size must be the byte length of the text that the answer was parsed from: a larger
// figure loosens the limit on counts, and zero refuses every positive count. Members are read in
// the order the answer has them, so that order decides which list meets an exhausted budget.
BrellwinClientResult ReadBrellwinResult(Value answer, std::size_t answer_size) {
    ListReader lists(answer_size);
    BrellwinClientResult result;
    for (const Member m : RecordObject(answer, "libzel::BrellwinClientResult")) {
        if (m.key == "spins") {
            result.spins = lists.Rows(m.value);
        } else if (m.key == "message") {
            result.message = ReadText(m.value);
        } else if (m.key == "energies") {
            result.energies = lists.Reals(m.value);
        } else if (m.key == "feasibilities") {
            result.feasibilities = lists.Flags(m.value);
        } else if (m.key == "execution_time") {
            result.execution_time = ReadExecutionTime(m.value, lists);
        } else if (m.key == "execution_parameters") {
            result.execution_parameters = ReadExecutionParameters(m.value, lists);
        }
    }
    return result;
}

}  // namespace detail
}  // namespace libzel
