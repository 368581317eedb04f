#include "model/model_bindings.hpp"
#include "registration.hpp"

namespace vantrel {

// The conversion options come first: Model's signatures name them.
void register_model(nanobind::module_ &m) {
    detail::BindConversionOptions(m);
    detail::BindModel(m);
}

}  // namespace vantrel
