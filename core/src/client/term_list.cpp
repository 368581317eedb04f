#include "libzel/client/term_list.hpp"

#include "libzel/poly/poly.hpp"

namespace libzel::detail {

void WriteTermList(const Poly &poly, json::MutObject object, std::string_view key) {
    json::MutArray terms = object.AddArray(key);
    for (const auto &[ids, c] : poly) {
        json::MutArray term = terms.PushArray();
        term.PushReal(c);
        for (const auto id : ids) term.PushUint(id);
    }
}

}  // namespace libzel::detail
