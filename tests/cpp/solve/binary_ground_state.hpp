// The minimum of a polynomial over every 0/1 assignment of the variables of
// its allocator, by brute force: the solver of the native test kinds.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "libzel/poly/poly.hpp"

namespace libzel::testing {

inline std::vector<double> BinaryGroundState(const Poly &poly) {
    const auto n = static_cast<std::uint32_t>(poly.allocator()->size());
    double best = std::numeric_limits<double>::infinity();
    std::vector<double> best_sample;
    for (std::uint32_t bits = 0; bits < (1u << n); ++bits) {
        std::vector<double> sample(n);
        for (std::uint32_t u = 0; u < n; ++u) sample[u] = (bits >> u) & 1;
        double e = 0;
        for (const auto &[key, c] : poly) {
            double t = c;
            for (auto id : key) t *= sample[id];
            e += t;
        }
        if (e < best) best = e, best_sample = sample;
    }
    return best_sample;
}

}  // namespace libzel::testing
