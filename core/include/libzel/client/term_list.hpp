// The term list of a polynomial in a JSON request: one array per term, the
// coefficient (a real) and the variable ids (unsigned) ascending, the
// coefficient first or last as the service reads it; the constant term is
// the coefficient alone. Terms come in the polynomial's own iteration order.
#pragma once

#include <cstdint>
#include <string_view>

#include "libzel/json/json_writer.hpp"

namespace libzel {

class Poly;

namespace detail {

enum class CoefficientPlace : std::uint8_t { First, Last };

void WriteTermList(const Poly &poly, json::MutObject object, std::string_view key,
                   CoefficientPlace place = CoefficientPlace::First);

}  // namespace detail
}  // namespace libzel
