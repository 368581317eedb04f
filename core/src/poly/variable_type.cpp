/*
 * Turns a type name into its enum value, ignoring ASCII case. The position in kVariableTypeNames
 * is cast directly, so names and enum must share one order; an unknown name throws.
 */
#include "libzel/poly/variable_type.hpp"

#include <stdexcept>
#include <string>

#include "libzel/ascii.hpp"
#include "libzel/format.hpp"

namespace libzel::detail {

VariableType GetVariableType(std::string_view name) {
    for (std::size_t i = 0; i < kVariableTypeCount; ++i) {
        if (EqualsIgnoringAsciiCase(name, kVariableTypeNames[i])) return static_cast<VariableType>(i);
    }
    throw std::invalid_argument(
        Format("conversion from string {} to enum type {} failed", std::string(name), "VariableType"));
}

}  // namespace libzel::detail
