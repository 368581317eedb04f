// Test hooks that make Values and run the mapping readers.

#include <nanobind/stl/optional.h>
#include <nanobind/stl/vector.h>

#include <memory>
#include <optional>
#include <vector>

#include "libzel/poly/values.hpp"
#include "lookup/mapping_lookup.hpp"
#include "testing_hooks.hpp"
#include "variable/variable.hpp"

namespace nb = nanobind;

namespace vantrel::testing {

void RegisterValuesTesting(nb::module_ &t) {
    // Values over the allocator of `variable` (none when it is None).
    t.def(
        "make_values",
        [](std::vector<double> by_id, std::optional<VariableWrapper> variable) {
            std::shared_ptr<libzel::VariableAllocator> allocator;
            if (variable) allocator = variable->allocator;
            return libzel::Values(std::move(allocator), std::move(by_id));
        },
        nb::arg("by_id"), nb::arg("variable").none() = nb::none());

    // None, or ({id: value}, the keys' allocator as a Variable of id 0 or None).
    t.def("value_lookup", [](nb::handle mapping) -> nb::object {
        auto record = MappingToValueLookup(mapping);
        if (!record) return nb::none();
        nb::dict table;
        for (const auto &[id, value] : record->table) table[nb::int_(id)] = value;
        nb::object owner = record->allocator ? nb::cast(VariableWrapper{0, record->allocator}) : nb::none();
        return nb::make_tuple(table, owner);
    });
    t.def("poly_lookup", [](nb::handle mapping) -> nb::object {
        auto record = MappingToPolyLookup(mapping);
        if (!record) return nb::none();
        nb::dict table;
        for (const auto &[id, poly] : record->table) table[nb::int_(id)] = nb::cast(poly);
        nb::object owner = record->allocator ? nb::cast(VariableWrapper{0, record->allocator}) : nb::none();
        return nb::make_tuple(table, owner);
    });
}

}  // namespace vantrel::testing
