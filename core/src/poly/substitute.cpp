/*
 * Replaces variables of a polynomial by numbers or by other polynomials. The numeric path rebuilds
 * the term table term by term, multiplying values into the coefficients, while the polynomial path
 * only hands SubstitutePolys a lookup into the caller's table.
 */
#include "libzel/poly/substitute.hpp"

#include <vector>

#include "libzel/poly/evaluate.hpp"
#include "libzel/poly/substitute_polys.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "term_table.hpp"

namespace libzel {

Poly Poly::SubstituteValues(const ValueTable &values) const {
    if (values.empty()) return *this;

    Poly result(allocator_, 0.0);
    detail::PolyMapType &table = result.Expression();
    std::vector<IndexType> kept;
    kept.reserve(Symbols::kInlineCapacity);
    for (const auto &[key, c] : *this) {
        double a = c;
        kept.clear();
        for (IndexType id : key) {
            auto it = values.find(id);
            if (it == values.end()) {
                kept.push_back(id);
                continue;
            }
            double v = it->second;
            if (!allocator_->record(id).IsValidValue(v)) detail::WarnOutOfBounds(*this, id, v);
            a *= v;
        }
        // Terms that differed only in replaced variables now have equal keys and merge here: with
        // x = 2, 3xy + y gives y the coefficient 6 + 1 = 7.
        detail::AddTermTo(table, Symbols(kept.begin(), kept.end()), a);
    }
    return result;
}

Poly Substitute(const Poly &poly, const PolyTable &table, std::shared_ptr<VariableAllocator> target) {
    if (table.empty()) return poly;
    if (!target) target = poly.allocator();
    return detail::SubstitutePolys(poly, target, [&table](IndexType id) -> const Poly * {
        auto it = table.find(id);
        return it == table.end() ? nullptr : &it->second;
    });
}

}  // namespace libzel
