// A quadratic objective x^T Q x + p^T x + c in coefficient-array form over
// one block of consecutive variables; consumers turn it into a polynomial with
// ToPoly.
//
// Invariants:
// 1. The variables are the n ids first_id(), ..., first_id() + n - 1 of the
//    allocator, n being the product of the variable shape s; the variable at
//    row-major position k of s has id first_id() + k.
// 2. Q has the shape s followed by s (n * n numbers) and p the shape s. Both
//    own contiguous row-major storage and keep their shapes for life, so
//    Q[i][j] sits at i * n + j. Q[i][j] is the coefficient of x_i x_j and Q is
//    never symmetrised: Q[i][j] and Q[j][i] both count.
// 3. The allocator is never null (a moved-from form aside), and when n > 0
//    every id of the block exists in it.
// 4. The variable array is made on the first request and never replaced; the
//    conversion and the evaluation never read it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "libzel/array/num_array.hpp"
#include "libzel/array/poly_array.hpp"
#include "libzel/format.hpp"
#include "libzel/poly/poly.hpp"

namespace libzel {

class Values;
class VariableAllocator;

// An owning, contiguous, row-major array of doubles of a fixed shape.
class CoefficientArray {
  public:
    // All zeros. The element count and byte count are checked before anything
    // is allocated: std::overflow_error "array size overflow: ..." when the
    // count passes 2^64 - 1, ArrayTooLarge when the bytes do not fit.
    explicit CoefficientArray(std::vector<std::size_t> shape);
    CoefficientArray(const CoefficientArray &other);
    CoefficientArray &operator=(const CoefficientArray &other);
    CoefficientArray(CoefficientArray &&other) noexcept = default;
    CoefficientArray &operator=(CoefficientArray &&other) noexcept = default;
    ~CoefficientArray() = default;

    double *data() noexcept { return data_.get(); }
    const double *data() const noexcept { return data_.get(); }
    const std::vector<std::size_t> &shape() const noexcept { return shape_; }
    std::size_t size() const noexcept { return size_; }
    NumArray<double> view() const;

    // Copies `source` element by element, honouring its strides. A source of
    // another shape throws std::invalid_argument "Cannot assign an array with
    // different shape, expected shape is {...}" and changes nothing. A source
    // that overlaps this storage is read as it was before the assignment.
    void Assign(const NumArray<double> &source);

    friend bool operator==(const CoefficientArray &a, const CoefficientArray &b) noexcept;

  private:
    struct Free {
        void operator()(double *p) const noexcept;
    };

    std::vector<std::size_t> shape_;
    std::size_t size_ = 0;
    std::unique_ptr<double[], Free> data_;
};

class MatrixForm {
  public:
    // Refuses a variable shape whose coefficient arrays cannot be counted or
    // addressed, as the constructor would, without allocating anything:
    // std::overflow_error for n or n * n past 2^64 - 1 (naming s or s twice),
    // ArrayTooLarge when the bytes of Q do not fit.
    static void CheckShape(std::span<const std::size_t> shape);

    // The zero objective over the variables first_id, ... of `allocator`.
    // std::invalid_argument "Variable allocator must not be null", or
    // "Invalid variable allocator" when the block ends past the allocator's
    // variables.
    MatrixForm(std::span<const std::size_t> shape, std::shared_ptr<VariableAllocator> allocator, IndexType first_id);

    CoefficientArray &quadratic() noexcept { return quadratic_; }
    const CoefficientArray &quadratic() const noexcept { return quadratic_; }
    CoefficientArray &linear() noexcept { return linear_; }
    const CoefficientArray &linear() const noexcept { return linear_; }
    double constant() const noexcept { return constant_; }
    void set_constant(double c) noexcept { constant_ = c; }
    IndexType first_id() const noexcept { return first_id_; }
    const std::shared_ptr<VariableAllocator> &allocator() const noexcept { return allocator_; }

    // A new polynomial over the allocator; entries within 1e-10 of zero are
    // skipped and the monomial rules apply to the diagonal.
    Poly ToPoly() const;

    // The one-variable polynomials of the block in the shape s, made on the
    // first call (std::overflow_error when s cannot be counted); the same
    // array afterwards. A cache: callable on a const form.
    PolyArray &GetVariableArray() const;

    // x^T Q x + p^T x + c with x taken from `values` by id. A variable
    // without a value takes `default_value` when given, else its type's
    // default; a value outside its variable's domain warns "Substituting
    // variable {} with {} is out of bounds." once and is used as given. Fails
    // with std::invalid_argument for values of another allocator, or "list
    // size must not be less than number of variables" when `values` ends
    // before the block.
    double Evaluate(const Values &values, std::optional<double> default_value = std::nullopt) const;

    // Exact: the coefficients (NaN unequal to everything), the first id, the
    // same allocator object, and the variable arrays (both absent, or equal
    // element by element).
    friend bool operator==(const MatrixForm &a, const MatrixForm &b);

  private:
    CoefficientArray quadratic_;
    CoefficientArray linear_;
    double constant_ = 0.0;
    IndexType first_id_ = 0;
    std::shared_ptr<VariableAllocator> allocator_;
    mutable std::optional<PolyArray> variable_array_;
};

namespace detail {

// The three printed forms of a matrix objective: PrintFormat::Plain,
// PrintFormat::Repr and PrintFormat::Latex.
fmt::appender RenderMatrixText(fmt::appender out, const MatrixForm &form, PrintFormat format);

}  // namespace detail
}  // namespace libzel

// "{}" the text form, "{:r}" the representation, "{:l}" LaTeX; the print
// options are read at each call. Printing makes the variable array.
template <>
struct fmt::formatter<libzel::MatrixForm> : libzel::detail::PrintFormatSpec<true> {
    auto format(const libzel::MatrixForm &matrix, format_context &ctx) const -> format_context::iterator {
        return libzel::detail::RenderMatrixText(ctx.out(), matrix, form);
    }
};
