// Help-text records of bound functions.
//
// A binding hands nanobind `doc(record)` in place of a finished text: the
// record is copied into a process-wide registry and nanobind keeps a key to
// it. `__doc__` is composed from the records and the rendered signatures each
// time it is read (libzel/doc/compose_doc.hpp), so the type names in it are
// those of classes bound later too.
#pragma once

#include "libzel/doc/compose_doc.hpp"

namespace vantrel {

using docstring = libzel::DocRecord;

// Registers a copy of the record; the result is what to hand nanobind as the doc.
const char *doc(const docstring &record);

}  // namespace vantrel
