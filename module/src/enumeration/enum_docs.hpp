// The help texts of an enumeration bound from its table
// (enumeration/enum_class.hpp): the class's, one per member in table order,
// and the second names that some members keep for old code.
#pragma once

#include <array>
#include <vector>

#include "libzel/enum_names.hpp"

namespace vantrel {

// A second Python name of a member: a member object of its own that
// iteration and lookup by value skip; it converts to the same value.
template <typename E>
struct EnumAlias {
    const char *name;
    E member;
    const char *help;
};

template <typename E>
struct EnumDocs {
    const char *type = nullptr;
    // In table order; nullptr: no help text.
    std::array<const char *, libzel::EnumTable<E>::members.size()> members{};
    std::vector<EnumAlias<E>> aliases{};
};

}  // namespace vantrel
