#include "vantrel/array/bindings.hpp"

namespace vantrel {

void bind_polyarray_printing(nanobind::module_ &, PolyArrayClass &) {}
void bind_polyarray_output(nanobind::module_ &, PolyArrayClass &) {}

}  // namespace vantrel
