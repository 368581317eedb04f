/*
 * Writes a polynomial as a JSON array with one inner array per term: the variable ids, with the
 * coefficient before or after them. A constant term holds its coefficient alone.
 */
#include "libzel/client/term_list.hpp"

#include "libzel/poly/poly.hpp"

namespace libzel::detail {

void WriteTermList(const Poly &poly, json::MutObject object, std::string_view key, CoefficientPlace place) {
    json::MutArray terms = object.AddArray(key);
    for (const auto &[ids, c] : poly) {
        json::MutArray term = terms.PushArray();
        if (place == CoefficientPlace::First) term.PushReal(c);
        for (const auto id : ids) term.PushUint(id);
        if (place == CoefficientPlace::Last) term.PushReal(c);
    }
}

}  // namespace libzel::detail
