// PolyArray.to_list: one open list per dimension; a level that fills up is
// appended to the level above and replaced by a fresh list.
#include <cstddef>
#include <vector>

#include "array/array_output.hpp"

namespace nb = nanobind;

namespace vantrel::detail {

nb::object ToList(const PolyArray &array) {
    const std::size_t d = array.dimension();
    if (d == 0) return nb::cast(libzel::Poly(*array.data()), nb::rv_policy::move);

    std::vector<nb::list> levels(d);
    std::vector<std::size_t> counters(d, 0);
    for (const libzel::Poly &element : array) {
        levels[d - 1].append(nb::cast(libzel::Poly(element), nb::rv_policy::move));
        for (std::size_t j = d - 1;; --j) {
            ++counters[j];
            if (j == 0 || counters[j] < array.shape()[j]) break;
            levels[j - 1].append(levels[j]);
            levels[j] = nb::list();
            counters[j] = 0;
        }
    }
    return levels[0];
}

}  // namespace vantrel::detail
