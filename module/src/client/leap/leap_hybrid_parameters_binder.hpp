// The nested Parameters class of a Leap hybrid client.
#pragma once

#include <nanobind/nanobind.h>

#include "client/leap/leap_hybrid_docs.hpp"
#include "client/record_printing.hpp"
#include "client/settings_binder.hpp"
#include "libzel/client/leap/leap_hybrid_parameters.hpp"

namespace vantrel::detail {

// `client` is the enclosing class; `qualified_name` is "{client}.Parameters".
template <int Index, typename Client>
nanobind::class_<libzel::LeapHybridParameters<Index>> BindLeapHybridParameters(Client &client,
                                                                               const char *qualified_name) {
    nanobind::class_<libzel::LeapHybridParameters<Index>> cls(client, "Parameters",
                                                              leap_hybrid_docs.parameters_type);
    BindSettingsTable(cls, leap_hybrid_parameter_help);
    cls.def(nanobind::init<>());
    BindRecordPrinting(cls, qualified_name, PrettyArguments::Positional);
    return cls;
}

}  // namespace vantrel::detail
