// The pieces of vantrel._testing, each bound into the submodule by
// testing_hooks.cpp.
#pragma once

#include <nanobind/nanobind.h>

namespace vantrel::testing {

// Functions and a class bound with help-text records, to check __doc__.
void RegisterDocTesting(nanobind::module_ &t);
// Values made from Python, and the mapping readers.
void RegisterValuesTesting(nanobind::module_ &t);
// The library values that the conversion enumerations convert to.
void RegisterConversionOptionsTesting(nanobind::module_ &t);
// Results, intermediate mappings and embeddings made from Python data.
void RegisterResultTesting(nanobind::module_ &t);
// Requests through the HTTP layer, interruptible calls and a client record.
void RegisterClientTestingHooks(nanobind::module_ &t);
// Hardware graphs stored from Python data.
void RegisterGraphTesting(nanobind::module_ &t);

}  // namespace vantrel::testing
