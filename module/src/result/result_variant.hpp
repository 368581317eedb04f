// The value a Python Result holds: the Result of the client kind that solved,
// one alternative per kind of the kinds list, in kind order.
#pragma once

#include <variant>

#include "libzel/result/result.hpp"
#include "solve/client_kinds.hpp"

namespace libzel {

using ResultVariant = vantrel::ClientKinds::Map<Result>::Apply<std::variant>;

}  // namespace libzel
