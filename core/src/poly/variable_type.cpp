#include "libzel/poly/variable_type.hpp"

#include <stdexcept>
#include <string>

#include "libzel/format.hpp"

namespace libzel::detail {
namespace {

// ASCII only: other letters never match.
char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (ToLowerAscii(a[k]) != ToLowerAscii(b[k])) return false;
    }
    return true;
}

}  // namespace

VariableType GetVariableType(std::string_view name) {
    for (std::size_t i = 0; i < kVariableTypeCount; ++i) {
        if (EqualIgnoringAsciiCase(name, kVariableTypeNames[i])) return static_cast<VariableType>(i);
    }
    throw std::invalid_argument(
        Format("conversion from string {} to enum type {} failed", std::string(name), "VariableType"));
}

}  // namespace libzel::detail
