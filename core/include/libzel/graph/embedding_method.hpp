// How a model is embedded onto a hardware graph before a solver that needs it
// gets the model, and the options `solve` hands to such solvers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "libzel/enum_names.hpp"

namespace libzel {

enum class EmbeddingMethod : std::uint32_t { Default = 0, Minor = 1, Clique = 2, Parallel = 3 };

template <>
struct EnumTable<EmbeddingMethod> {
    using enum EmbeddingMethod;
    static constexpr std::string_view type_name = "EmbeddingMethod";
    static constexpr std::array<std::pair<EmbeddingMethod, std::string_view>, 4> members{
        {{Default, "Default"}, {Minor, "Minor"}, {Clique, "Clique"}, {Parallel, "Parallel"}}};
};

struct GraphEmbeddingParameters {
    EmbeddingMethod embedding_method = EmbeddingMethod::Default;
    double embedding_timeout = 10.0;  // seconds
    double chain_strength = 1.0;
};

namespace detail {

// A member name in any ASCII letter case; any other text throws
// std::invalid_argument "conversion from string {} to enum type EmbeddingMethod failed".
EmbeddingMethod GetEmbeddingMethod(const std::string &name);
EmbeddingMethod GetEmbeddingMethod(const std::variant<std::string, EmbeddingMethod> &option);

}  // namespace detail
}  // namespace libzel

template <>
struct fmt::formatter<libzel::EmbeddingMethod> : libzel::detail::EnumFormatter<libzel::EmbeddingMethod> {};
