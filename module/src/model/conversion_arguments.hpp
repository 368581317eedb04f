// Conversion options given as an enumeration member or as the member's name
// (enumeration/enum_argument.hpp).
#pragma once

#include "enumeration/enum_argument.hpp"
#include "libzel/model/conversion_options.hpp"

namespace vantrel::detail {

template <typename E>
using ConversionOption = MemberOrName<E>;

}  // namespace vantrel::detail
