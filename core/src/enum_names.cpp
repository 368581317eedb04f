/*
 * Turns a failed text-to-enum conversion into a std::invalid_argument that names both the text and
 * the type.
 */
#include "libzel/enum_names.hpp"

#include <stdexcept>

namespace libzel::detail {

void ThrowUnknownEnumName(std::string_view name, std::string_view type_name) {
    throw std::invalid_argument(Format("conversion from string {} to enum type {} failed", name, type_name));
}

}  // namespace libzel::detail
