#include "vantrel/array/bindings.hpp"

namespace vantrel {

void bind_polyarray_shape_ops(nanobind::module_ &, PolyArrayClass &) {}

}  // namespace vantrel
