// The term list of a polynomial in a JSON request: one array per term, the
// coefficient (a real) first, then the variable ids (unsigned) ascending; the
// constant term is the coefficient alone. Terms come in the polynomial's own
// iteration order.
#pragma once

#include <string_view>

#include "libzel/json/json_writer.hpp"

namespace libzel {

class Poly;

namespace detail {

void WriteTermList(const Poly &poly, json::MutObject object, std::string_view key);

}  // namespace detail
}  // namespace libzel
