// Test hooks that show what the conversion options become in the library.

#include <cstdint>

#include "libzel/model/conversion_options.hpp"
#include "testing_hooks.hpp"

namespace nb = nanobind;

namespace vantrel::testing {

void RegisterConversionOptionsTesting(nb::module_ &t) {
    // The library values of the four options, as ints.
    t.def("conversion_option_values", [](libzel::IntegerEncodingMethod integer, libzel::RealEncodingMethod real,
                                         libzel::QuadratizationMethod quadratization, libzel::Degree degree) {
        return nb::make_tuple(static_cast<int>(integer), static_cast<std::uint32_t>(real),
                              static_cast<std::int32_t>(quadratization), static_cast<std::int32_t>(degree));
    });
}

}  // namespace vantrel::testing
