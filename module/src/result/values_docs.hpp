// Help texts of Values.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct ValuesDocs {
    docstring getitem;
};

extern const ValuesDocs values_docs;

}  // namespace vantrel::detail
