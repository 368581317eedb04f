/*
 * Maps an axis counted from either end to an index below `ndim`, or throws with the wording and
 * exception type the caller's rule selects.
 */
#include "libzel/array/axis.hpp"

#include <stdexcept>

#include "libzel/format.hpp"

namespace libzel {

std::size_t NormalizeAxis(std::int64_t axis, std::size_t ndim, const AxisRule &rule) {
    const auto n = static_cast<std::int64_t>(ndim);
    // With ndim 3, axis -1 becomes 2, but -4 becomes -1 and is rejected.
    const std::int64_t shifted = axis < 0 ? axis + n : axis;
    if (shifted >= 0 && shifted < n) return static_cast<std::size_t>(shifted);
    const std::string message = Format("{}axis {} is out of bounds for {} of dimension {}", rule.label,
                                       rule.show_shifted ? shifted : axis, rule.subject, ndim);
    if (rule.index_error) throw std::out_of_range(message);
    throw std::invalid_argument(message);
}

}  // namespace libzel
