// Help texts of the intermediate mapping.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct MappingDocs {
    docstring getitem;
};

extern const MappingDocs mapping_docs;

}  // namespace vantrel::detail
