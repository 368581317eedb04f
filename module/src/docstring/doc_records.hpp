// The registry behind doc(): what the __doc__ hook reads back.
#pragma once

#include <string_view>

#include "docstring/docstring.hpp"

namespace vantrel::detail {

// The record of a key that doc() handed out, else null (a text of nanobind's own).
const docstring *FindDocRecord(std::string_view key);

}  // namespace vantrel::detail
