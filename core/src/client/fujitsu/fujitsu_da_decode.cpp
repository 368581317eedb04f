// Reading the answers of a Fujitsu result back onto the intermediate variables.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "libzel/client/fujitsu/fujitsu_da_solve_steps.hpp"
#include "libzel/format.hpp"

namespace libzel::detail {
namespace {

// The tolerance is absolute, not scaled to the size of the energies. A NaN matches nothing.
bool Near(double a, double b) { return std::abs(a - b) <= 1e-10 && std::abs(b - a) <= 1e-10; }

}  // namespace

// Reads the leading digits and ignores what follows: "12ab" gives 12, while "" and "-1" throw.
std::uint64_t ParseVariableIndex(std::string_view key) {
    if (key.empty() || key[0] < '0' || key[0] > '9')
        throw std::runtime_error(Format("invalid variable index: {}", key));
    std::uint64_t value = 0;
    for (const char ch : key) {
        if (ch < '0' || ch > '9') break;
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // Tested before the multiplication, since unsigned overflow would wrap silently. With
        // value 1844674407370955161 a next digit 5 still fits, a 6 throws.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            throw std::runtime_error(Format("variable index out of range: {}", key));
        value = value * 10 + digit;
    }
    return value;
}

// Appends one answer and one time per solution, so both vectors stay parallel.
void DecodeFujitsuResult(const FujitsuDA4ClientResult &result, std::uint32_t n,
                         std::vector<std::vector<double>> &answers, std::vector<Milliseconds> &times) {
    const FujitsuDA4ClientQuboSolutionList &list = result.qubo_solution;
    answers.reserve(list.solutions.size());
    times.reserve(list.solutions.size());
    double time_ms = list.timing.solve_time;
    for (const FujitsuDA4ClientQuboSolution &solution : list.solutions) {
        // Variables that the configuration does not name keep kNoValue.
        std::vector<double> &answer = answers.emplace_back(n, kNoValue);
        for (const auto &[key, value] : solution.configuration) {
            const std::uint64_t index = ParseVariableIndex(key);
            // An index of n or more has no slot in the answer and is dropped.
            if (index < n) answer[index] = value ? 1.0 : 0.0;
        }
        for (const FujitsuDA4ClientProgress &point : list.progress) {
            // The first point that matches in both energies gives the time, turned into
            // milliseconds: 0.25 becomes 250.
            if (Near(point.energy, solution.energy) && Near(point.penalty_energy, solution.penalty_energy)) {
                time_ms = point.time * 1000;
                break;
            }
        }
        times.emplace_back(time_ms);
    }
}

}  // namespace libzel::detail
