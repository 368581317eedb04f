// A sample of the physical (embedded) variables read back through the chains
// as one value per logical variable, by majority vote inside each chain.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace libzel::detail {

struct UnembeddedSample {
    std::vector<double> values;     // one per chain; NaN for an empty chain
    double chain_break_fraction;    // broken chains / chains, 0 without chains
};

// A node votes 1, or for the chain's other value (0 for binary samples, -1
// for spin samples), each within 1e-10; NaN and other numbers do not vote.
// The majority wins and a tie, no vote included, gives 1; a chain is broken when
// both sides voted. std::invalid_argument "invalid embedding map" for a node
// outside the sample.
UnembeddedSample UnembedSample(const std::vector<double> &sample,
                               const std::vector<std::vector<std::uint32_t>> &chains);

}  // namespace libzel::detail
