// What the fuzz targets share: quiet sinks and the input filters that keep
// each run within a bounded time and memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "libzel/process/log.hpp"

namespace fuzz {

// Set when a writer warned that a bound reaches what QPLIB reads as
// infinity: reading that file back may fail, as the warning says.
inline bool infinite_bound_warned = false;

// Warnings of infeasible constraints and checks would flood the output.
inline void Silence() {
    libzel::WarningOutput = [](libzel::WarnCategory, std::string message) {
        if (message.find("which QPLIB reads as infinity") != std::string::npos) infinite_bound_warned = true;
        return true;
    };
}

// Products and powers of bracketed sums multiply out: their term count grows
// exponentially with the input, so such inputs only measure the machine.
// Skipped: more than two brackets, a power of a bracket when there are two,
// a bracket power above 2, and for single variables (one monomial of that
// many ids) an exponent above 64 or a chain of exponents.
inline bool HasHugePower(std::string_view text) {
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto brackets = std::count(text.begin(), text.end(), '[');
    if (brackets > 2) return true;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '^') continue;
        std::size_t before = k;
        while (before > 0 && is_blank(text[before - 1])) --before;
        const bool after_bracket = before > 0 && text[before - 1] == ']';
        if (after_bracket && brackets == 2) return true;
        std::size_t j = k + 1;
        while (j < text.size() && is_blank(text[j])) ++j;
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && digits < 19) {
            value = value * 10 + static_cast<std::uint64_t>(text[j++] - '0');
            ++digits;
        }
        // "5e12" and "2.5" are exponents too: only plain digits are measured.
        const bool plain = j >= text.size() || (text[j] != '.' && text[j] != 'e' && text[j] != 'E');
        if (digits == 0 || digits >= 19 || !plain || value > (after_bracket ? 2 : 64)) return true;
        while (j < text.size() && is_blank(text[j])) ++j;
        if (j < text.size() && text[j] == '^') return true;
    }
    return false;
}

// Inputs announcing over 10^4 variables or constraints are skipped: the
// reader sizes dense vectors by them and creates every variable, so large
// counts cost time in proportion without reaching other code.
inline bool AnnouncesHugeCounts(std::string_view text) {
    std::size_t data_lines = 0, start = 0;
    while (start < text.size() && data_lines < 5) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '!' || line[first] == '#' || line[first] == '%') continue;
        ++data_lines;
        if (data_lines < 4) continue;
        std::uint64_t value = 0;
        std::size_t k = first, digits = 0;
        while (k < line.size() && line[k] >= '0' && line[k] <= '9') value = value * 10 + (line[k++] - '0'), ++digits;
        if (digits > 5 || value > 10000) return true;
    }
    return false;
}

}  // namespace fuzz
