// How Python meets one client kind: whether an object is a client of the
// kind, the copy a solve works on, and the names its typed signatures show.
//
// Every kind of the kinds list (solve/client_kinds.hpp) specialises
// ClientKind beside its registration (client/<kind>/<kind>_kind.hpp):
//   static bool Matches(nanobind::handle object);
//   static Client From(nanobind::handle object);
//   // The Python class and the class of its raw result as signatures name
//   // them; null for a kind without classes of its own.
//   static constexpr const char *python_name, *result_name;
// A bound client class takes Matches and From from BoundClientKind.
#pragma once

#include <nanobind/nanobind.h>

namespace vantrel::detail {

template <typename Client>
struct ClientKind;

template <typename Client>
struct BoundClientKind {
    static bool Matches(nanobind::handle object) { return nanobind::isinstance<Client>(object); }
    // A copy, so that jobs read settings no one changes under them.
    static Client From(nanobind::handle object) { return nanobind::cast<const Client &>(object); }
};

}  // namespace vantrel::detail
