// str(), repr() and IPython printing of client records (clients, their
// Parameters, their results): the record's JSON, secrets masked by the
// record's formatter (libzel/client/record_format.hpp).
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>
#include <string_view>

#include "libzel/client/record_format.hpp"
#include "libzel/format.hpp"

namespace vantrel::detail {

// Prints the pretty JSON `text` of a record called `name` on an IPython
// printer: one JSON line per breakable, less the first `width` characters
// of indentation, inside the group "name({" ... "})".
void repr_pretty_record(nanobind::handle printer, bool cycle, const std::string &text, int width,
                        std::string_view name);

// How _repr_pretty_ takes the printer and the cycle flag: by the names
// "printer" and "cycle", or positional only, without names.
enum class PrettyArguments { Named, Positional };

// Binds __str__ (compact JSON), __repr__ ("Name({})" around it) and
// _repr_pretty_ to the record's formatter ("{}" and "{:p}").
template <typename Record, typename... Options>
void BindRecordPrinting(nanobind::class_<Record, Options...> &cls, std::string_view name,
                        PrettyArguments arguments = PrettyArguments::Named) {
    std::string qualified(name);
    cls.def("__str__", [](const Record &record) { return libzel::Format("{}", record); });
    cls.def("__repr__",
            [qualified](const Record &record) { return libzel::Format("{}({})", qualified, record); });
    auto pretty = [qualified](const Record &record, nanobind::handle printer, bool cycle) {
        repr_pretty_record(printer, cycle, libzel::Format("{:p}", record), libzel::detail::kRecordJsonIndent,
                           qualified);
    };
    // The cycle flag is the object True or False, never a number.
    if (arguments == PrettyArguments::Named)
        cls.def("_repr_pretty_", pretty, nanobind::arg("printer"), nanobind::arg("cycle").noconvert());
    else
        cls.def("_repr_pretty_", pretty, nanobind::arg(), nanobind::arg().noconvert());
}

}  // namespace vantrel::detail
