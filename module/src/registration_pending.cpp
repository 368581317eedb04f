// Registrations whose classes are not built yet. Each moves to its own
// source file when its subsystem lands.
#include "registration.hpp"

namespace vantrel {

void register_hitachi_client(nanobind::module_ &) {}

}  // namespace vantrel
