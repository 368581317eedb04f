// The one check of an axis argument against an array's dimension.
//
// NumPy words the refusal differently per method; each caller names its
// wording once as an AxisRule, and the text is always
// "{label}axis {axis} is out of bounds for {subject} of dimension {ndim}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace libzel {

struct AxisRule {
    std::string_view label = {};        // written before "axis", e.g. "axis1: "
    std::string_view subject = "array";
    bool show_shifted = false;          // a negative axis shown after adding the dimension
    bool index_error = false;           // std::out_of_range, else std::invalid_argument
};

// The axis in 0 .. ndim - 1, a negative one counted from the end; throws by
// the rule when it is out of range.
std::size_t NormalizeAxis(std::int64_t axis, std::size_t ndim, const AxisRule &rule = {});

}  // namespace libzel
