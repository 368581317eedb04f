// The fork generation of this process.
#pragma once

#include <cstdint>

namespace libzel {

// How many forks lie between the process that loaded the library and this
// one. A lock stamped with an earlier generation was taken by a thread that
// this process does not have: so a lock that lives in objects, which a fork
// cannot find, is free in a child.
std::uint64_t ForkGeneration() noexcept;

}  // namespace libzel
