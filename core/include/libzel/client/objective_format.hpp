// How a client sends the objective: as a dense matrix or as a list of terms.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "libzel/enum_names.hpp"

namespace libzel {

enum class ObjectiveFormat : std::uint8_t { Auto = 0, Dense = 1, Sparse = 2 };

template <>
struct EnumTable<ObjectiveFormat> {
    using enum ObjectiveFormat;
    static constexpr std::string_view type_name = "ObjectiveFormat";
    static constexpr std::array<std::pair<ObjectiveFormat, std::string_view>, 3> members{
        {{Auto, "Auto"}, {Dense, "Dense"}, {Sparse, "Sparse"}}};
};

namespace detail {

// A member name in any ASCII letter case; any other text throws
// std::invalid_argument "conversion from string {} to enum type ObjectiveFormat failed".
ObjectiveFormat GetObjectiveFormat(std::string_view name);

}  // namespace detail
}  // namespace libzel

template <>
struct fmt::formatter<libzel::ObjectiveFormat> : libzel::detail::EnumFormatter<libzel::ObjectiveFormat> {};
