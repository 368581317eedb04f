/*
 * Converts a type name to its enum value by comparing it, with ASCII capitals lowered, against a
 * fixed list, and throws when nothing matches.
 */
#include <stdexcept>
#include <string>

#include "libzel/format.hpp"
#include "libzel/poly/variable_generator.hpp"

namespace libzel::detail {

VariableType GetVariableType(std::string_view name) {
    // The position is the enum value, and entries must be lower case because only the input is
    // lowered: "Real" matches index 3.
    static constexpr std::string_view kNames[] = {"binary", "ising", "integer", "real"};
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        std::string_view candidate = kNames[i];
        // Equal lengths keep candidate[k] in range and stop "int" from matching "integer".
        if (candidate.size() != name.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k) {
            // ASCII only: other letters never match.
            char c = name[k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == candidate[k];
        }
        if (same) return static_cast<VariableType>(i);
    }
    throw std::invalid_argument(
        Format("conversion from string {} to enum type {} failed", std::string(name), "VariableType"));
}

}  // namespace libzel::detail
