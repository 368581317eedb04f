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
#include <vector>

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

}  // namespace detail
}  // namespace libzel
