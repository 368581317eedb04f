#include "libzel/client/dense_objective.hpp"

#include <algorithm>
#include <stdexcept>

#include "libzel/poly/poly.hpp"

namespace libzel::detail {

std::optional<std::uint32_t> MaxVariableId(const Poly &poly) {
    std::optional<std::uint32_t> largest;
    for (const auto &[key, c] : poly) {
        // Ids of a key are ascending: the last one is its largest.
        if (key.empty()) continue;
        const std::uint32_t last = key[key.size() - 1];
        if (!largest || last > *largest) largest = last;
    }
    return largest;
}

void PolyToDenseMatrix(const Poly &poly, DenseObjective &dense) {
    for (const auto &[key, c] : poly) {
        switch (key.size()) {
            case 0: dense.constant += c; break;
            case 1: dense.at(key[0], key[0]) += c; break;
            case 2: dense.at(std::min(key[0], key[1]), std::max(key[0], key[1])) += c; break;
            default:
                throw std::invalid_argument(
                    "the degree of the objective polynomial is too high to send as a dense matrix");
        }
    }
}

}  // namespace libzel::detail
