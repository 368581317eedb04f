#include "vantrel/array/bindings.hpp"

namespace vantrel {

void bind_polyarray_elementwise(nanobind::module_ &, PolyArrayClass &) {}

}  // namespace vantrel
