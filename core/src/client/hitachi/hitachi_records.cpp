// Reading the service's answer into HitachiClientResult. Every reading
// failure is a json::BadCast, which the exchange reports with the answer.
#include <cstdint>
#include <limits>
#include <string_view>

#include "libzel/client/hitachi/hitachi_client.hpp"
#include "libzel/client/service_answers.hpp"
#include "libzel/format.hpp"

namespace libzel {
namespace {

using detail::RecordObject;
using json::Cast;
using json::Member;
using json::Value;

// Reads the number at 64 bits before narrowing, so 4294967296 is reported as an overflow instead
// of turning into 0.
std::uint32_t CastCoordinate(Value value) {
    const unsigned long long n = Cast<unsigned long long>(value);
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw json::BadCast(Format("overflow detected: unsigned int is not constructible from JSON integer {}", n));
    return static_cast<std::uint32_t>(n);
}

// (x, y, third) from a JSON array of exactly three elements.
template <typename Third, typename ReadThird>
std::tuple<std::uint32_t, std::uint32_t, Third> CastTriple(Value value, std::string_view type_name,
                                                           ReadThird read_third) {
    // The type name serves the error messages only; the elements are read by CastCoordinate and
    // read_third.
    const json::Array array = value.AsArray(type_name);
    if (array.size() > 3)
        throw json::BadCast(Format("the size of JSON array is greater than the size of {}", type_name));
    if (array.size() < 3) throw json::BadCast(Format("the size of JSON array is less than the size of {}", type_name));
    // The size checks above must come first: the iterator is advanced twice without comparing it
    // to the end.
    auto it = array.begin();
    const std::uint32_t x = CastCoordinate(*it);
    const std::uint32_t y = CastCoordinate(*++it);
    return {x, y, read_third(*++it)};
}

constexpr std::string_view kSpinType = "std::tuple<unsigned int, unsigned int, signed char>";
constexpr std::string_view kAveragedSpinType = "std::tuple<unsigned int, unsigned int, float>";

// Reads one list of [x, y, spin] triples. An empty array gives an empty list, and one bad element
// fails the whole list.
std::vector<HitachiSpin> CastSpinList(Value value) {
    std::vector<HitachiSpin> spins;
    for (const Value element : value.AsArray("std::vector<std::tuple<unsigned int, unsigned int, signed char>>")) {
        spins.push_back(CastTriple<std::int8_t>(element, kSpinType,
                                                [](Value v) { return static_cast<std::int8_t>(Cast<signed char>(v)); }));
    }
    return spins;
}

std::vector<HitachiAveragedSpin> CastAveragedSpins(Value value) {
    std::vector<HitachiAveragedSpin> spins;
    for (const Value element : value.AsArray("std::vector<std::tuple<unsigned int, unsigned int, float>>")) {
        // The value is read as a double and then narrowed to float, so digits beyond float
        // precision are lost.
        spins.push_back(CastTriple<float>(element, kAveragedSpinType,
                                          [](Value v) { return static_cast<float>(Cast<double>(v)); }));
    }
    return spins;
}

}  // namespace

namespace json {

// Goes by the keys that are present: unknown ones are passed over, and a missing one leaves its
// member as the default constructor set it. The order of keys in the answer does not matter.
template <>
HitachiClientResultResult Cast<HitachiClientResultResult>(Value value) {
    HitachiClientResultResult result;
    for (const Member m : RecordObject(value, "libzel::HitachiClientResultResult")) {
        const std::string_view key = m.key;
        if (key == "execution_time") {
            result.execution_time = Cast<long long>(m.value);
        } else if (key == "energies") {
            result.energies = Cast<std::vector<double>>(m.value);
        } else if (key == "spins") {
            std::vector<std::vector<HitachiSpin>> spins;
            // The outer array is walked here and each inner one goes to CastSpinList, so an error
            // names the level at which the shape was wrong.
            for (const Value list : m.value.AsArray("std::vector<std::vector<libzel::HitachiSpin>>"))
                spins.push_back(CastSpinList(list));
            result.spins = std::move(spins);
        } else if (key == "averaged_energy") {
            // Assigned only when the key is present, which is how ResultToJson later knows whether
            // to write it.
            result.averaged_energy = Cast<double>(m.value);
        } else if (key == "averaged_spins") {
            result.averaged_spins = CastAveragedSpins(m.value);
        }
    }
    return result;
}

// Relies on the specialization for HitachiClientResultResult, which has to be declared before its
// use here. Solve calls this one on the document's root and turns a BadCast, also one from the
// nested result, into its parse failure.
template <>
HitachiClientResult Cast<HitachiClientResult>(Value value) {
    HitachiClientResult result;
    for (const Member m : RecordObject(value, "libzel::HitachiClientResult")) {
        const std::string_view key = m.key;
        if (key == "status") {
            // Only stored here; Solve judges it after reading and throws for a value other than 0,
            // adding the message if there is one.
            result.status = Cast<int>(m.value);
        } else if (key == "message") {
            result.message = Cast<std::string>(m.value);
        } else if (key == "job_id") {
            result.job_id = Cast<std::string>(m.value);
        } else if (key == "result") {
            result.result = Cast<HitachiClientResultResult>(m.value);
        }
    }
    // The response time and machine type are not taken from the answer; Solve sets them on the
    // returned record.
    return result;
}

}  // namespace json
}  // namespace libzel
