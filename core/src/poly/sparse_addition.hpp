// Sums that keep a polynomial in its sparse form when the other operand has
// only a few terms.
#pragma once

#include <memory>
#include <span>
#include <utility>

#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/symbols.hpp"

namespace libzel::detail {

// Adds `terms` (distinct keys, as a term table holds them) to the polynomial
// whose sparse form is `form` without leaving that form, when the form's
// order then equals the order that adding them to a table would give; the
// only holder of a form adds in place, a shared form is copied once. False,
// with nothing changed, when there is no form, `terms` is empty or not few
// next to the form's entries, a key does not fit the form, or the orders
// would differ, and always while polynomials are traced.
bool AddKeepingSparseForm(std::shared_ptr<const QuadCsr> &form, std::span<const std::pair<Symbols, double>> terms);

}  // namespace libzel::detail
