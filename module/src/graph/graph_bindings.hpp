// The pieces of the graph registration.
#pragma once

#include <nanobind/nanobind.h>

namespace vantrel::detail {

// Graph's properties and printers.
void BindGraphClass(nanobind::module_ &m);
// embed and to_edges.
void BindEmbedFunctions(nanobind::module_ &m);
// Lets the clique attempt reach dwave.graphs and minorminer.busclique.
void InstallCliqueBridge();

}  // namespace vantrel::detail
