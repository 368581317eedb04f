// The version of the module; `__version__` and the HTTP User-Agent use it.
#pragma once

namespace libzel {

inline constexpr char kVersion[] = "1.7.3";

}  // namespace libzel
