// The dense form of a quadratic objective that some services take: the
// upper triangle of the coefficient matrix, row by row, and a constant.
//
// Invariants of DenseObjective:
// 1. `upper_triangle` holds size (size + 1) / 2 entries, entry (i, j) with
//    i <= j at RowStart(i) + (j - i); row i holds size - i entries.
// 2. Linear coefficients sit on the diagonal; a term over variables a and b
//    sits at (min, max); nothing is mirrored below the diagonal.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "libzel/client/objective_format.hpp"

namespace libzel {

class Poly;

namespace detail {

struct DenseObjective {
    explicit DenseObjective(std::uint64_t n) : size(n), upper_triangle(n * (n + 1) / 2, 0.0) {}

    std::uint64_t RowStart(std::uint64_t i) const noexcept { return i * (2 * size - i + 1) / 2; }
    double &at(std::uint64_t i, std::uint64_t j) noexcept { return upper_triangle[RowStart(i) + (j - i)]; }

    std::uint64_t size;
    double constant = 0.0;
    std::vector<double> upper_triangle;
};

// The largest variable id of any term; nothing when no term holds a variable.
std::optional<std::uint32_t> MaxVariableId(const Poly &poly);

// Adds the coefficients of `poly` into `dense`, whose size exceeds every
// variable id of `poly`. A term of three or more variables throws
// std::invalid_argument "the degree of the objective polynomial is too high
// to send as a dense matrix".
void PolyToDenseMatrix(const Poly &poly, DenseObjective &dense);

// What a client tells SelectObjectiveFormat.
struct ObjectiveFormatOptions {
    // The largest variable id of the constraints plus one; 0 without one.
    std::uint64_t min_variable_count = 0;
    // The client's own judgement that the dense form is the smaller one.
    bool dense_is_smaller = false;
    bool dense_supported = true;
    // The largest matrix order the solver takes; 0 for no limit.
    std::uint64_t max_dense_size = 0;
    // Shown when the dense form is asked for and not supported.
    std::string_view unsupported_reason;
};

// True for the dense form. Sparse is always honoured; Dense is honoured when
// possible (else a warning gives the reason); Auto takes the dense form only
// for a quadratic objective that has a quadratic term, and then as
// `dense_is_smaller` says.
bool SelectObjectiveFormat(ObjectiveFormat format, const Poly &objective, const ObjectiveFormatOptions &options);

}  // namespace detail
}  // namespace libzel
