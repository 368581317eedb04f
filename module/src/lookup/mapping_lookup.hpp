// Readers of Python mappings from variables to numbers or polynomials.
//
// Keys are `Variable` handles or single-variable polynomials, all of one
// allocator. A mapping that does not fit a reader's form gives an empty
// record, which is no error: the caller tries the other form or refuses the
// argument.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>

#include "libzel/poly/id_map.hpp"
#include "libzel/poly/substitute.hpp"

namespace vantrel {

struct ValueTableRecord {
    libzel::ValueTable table;
    std::shared_ptr<libzel::VariableAllocator> allocator;  // empty for an empty mapping
};

struct PolyTableRecord {
    libzel::PolyTable table;
    std::shared_ptr<libzel::VariableAllocator> allocator;
};

using ValueLookup = std::optional<ValueTableRecord>;
using PolyLookup = std::optional<PolyTableRecord>;

// Every value a number, or a polynomial without variables. A later item for
// the same variable wins.
ValueLookup MappingToValueLookup(nanobind::handle mapping);

// Polynomial values replace earlier entries for their variable; number values
// become constants and keep an earlier entry.
PolyLookup MappingToPolyLookup(nanobind::handle mapping);

}  // namespace vantrel
