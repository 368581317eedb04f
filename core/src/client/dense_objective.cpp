/*
 * Decides whether an objective goes out as a dense matrix and fills that matrix.
 * SelectObjectiveFormat takes the size from the largest variable id and weighs it against the
 * caller's options; PolyToDenseMatrix adds the terms into a matrix that it does not size itself.
 */
#include "libzel/client/dense_objective.hpp"

#include "libzel/format.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "libzel/poly/poly.hpp"
#include "libzel/process/log.hpp"

namespace libzel::detail {

// Empty when the polynomial has no variables, which keeps that case apart from a largest id of 0.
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
            // Keeps to the upper triangle: a key of 1 and 3 lands in row 1, column 3, and linear
            // terms sit on the diagonal.
            case 2: dense.at(std::min(key[0], key[1]), std::max(key[0], key[1])) += c; break;
            default:
                throw std::invalid_argument(
                    "the degree of the objective polynomial is too high to send as a dense matrix");
        }
    }
}

bool SelectObjectiveFormat(ObjectiveFormat format, const Poly &objective, const ObjectiveFormatOptions &options) {
    if (format == ObjectiveFormat::Sparse) return false;
    const std::optional<std::uint32_t> max_id = MaxVariableId(objective);
    // Ids count from 0, so a largest id of 4 needs 5 rows. The sum is made in 64 bits, as the
    // largest 32-bit id plus one would wrap to 0.
    const std::uint64_t n =
        max_id ? std::max<std::uint64_t>(options.min_variable_count, std::uint64_t{*max_id} + 1)
               : options.min_variable_count;
    // A max_dense_size of 0 means no limit.
    const bool fits = options.max_dense_size == 0 || n <= options.max_dense_size;

    bool at_most_quadratic = true;
    bool has_quadratic_term = false;
    for (const auto &[key, c] : objective) {
        if (key.size() > 2) at_most_quadratic = false;
        if (key.size() == 2) has_quadratic_term = true;
    }
    const bool quadratic_only = (options.min_variable_count > 0 || max_id.has_value()) &&
                                (objective.sparse_form() != nullptr || at_most_quadratic);
    const bool possible = options.dense_supported && fits && quadratic_only;

    if (format == ObjectiveFormat::Dense) {
        if (possible) return true;
        // The reasons go by precedence: lack of support hides a size problem, and this text
        // remains when neither applies.
        std::string_view reason = "the dense format holds quadratic terms only";
        if (!options.dense_supported) {
            reason = options.unsupported_reason;
        } else if (!fits) {
            reason = "the dense format exceeds the size that the solver accepts";
        }
        Warn(Format("the objective function is sent in a sparse format because {}.", reason));
        return false;
    }
    // Without an explicit choice, dense also needs a quadratic term and must be the smaller form,
    // so a purely linear objective goes out sparse, with no warning.
    return possible && has_quadratic_term && options.dense_is_smaller;
}

}  // namespace libzel::detail
