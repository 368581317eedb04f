/*
 * Reads one value per chain out of a sample over nodes by majority vote, and reports the share of
 * chains whose nodes disagree. An empty chain keeps its NaN.
 */
#include "libzel/embedding/unembed_sample.hpp"

#include <limits>
#include <stdexcept>

namespace libzel::detail {
namespace {

constexpr double kTolerance = 1e-10;

bool Near(double v, double target) { return v <= target + kTolerance && v + kTolerance >= target; }

}  // namespace

UnembeddedSample UnembedSample(const std::vector<double> &sample,
                               const std::vector<std::vector<std::uint32_t>> &chains) {
    UnembeddedSample out{std::vector<double>(chains.size(), std::numeric_limits<double>::quiet_NaN()), 0.0};
    std::size_t broken = 0;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        std::size_t ones = 0, others = 0;
        // Holds the value opposed to 1, either 0 or -1, once a node shows it; until then it
        // matches nothing new.
        double other = 1.0;
        for (auto u : chains[c]) {
            if (u >= sample.size()) throw std::invalid_argument("invalid embedding map");
            const double v = sample[u];
            if (Near(v, 1.0)) {
                ++ones;
            } else if (Near(v, other)) {
                ++others;
            } else if (Near(v, 0.0) || Near(v, -1.0)) {
                ++others;
                other = v;
            }
        }
        // Only an empty chain has no value; a chain without votes reads as a tie.
        if (chains[c].empty()) continue;
        // A tie reads as 1: nodes {1, 0, 0} give 0 and {1, 0} gives 1, and both chains count as
        // broken.
        out.values[c] = ones < others ? other : 1.0;
        if (ones > 0 && others > 0) ++broken;
    }
    // Empty chains count in the divisor.
    if (!chains.empty()) out.chain_break_fraction = static_cast<double>(broken) / static_cast<double>(chains.size());
    return out;
}

}  // namespace libzel::detail
