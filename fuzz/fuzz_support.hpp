// What the fuzz targets share: quiet sinks and the input filters that keep
// each run within a bounded time and memory.
#pragma once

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
// exponentially with the input, so such inputs only measure the machine. A
// power of one variable makes one monomial of that many ids. Skipped: an
// exponent above 64 (above 2 after a bracket), chained exponents, and more
// than two products or powers that involve a bracket.
inline bool HasHugePower(std::string_view text) {
    auto skip_blanks = [&text](std::size_t j) {
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) ++j;
        return j;
    };
    auto back_blanks = [&text](std::size_t j) {
        while (j > 0 && (text[j - 1] == ' ' || text[j - 1] == '\t' || text[j - 1] == '\r' || text[j - 1] == '\n')) --j;
        return j;
    };
    int bracket_products = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '^' && text[k] != '*') continue;
        const std::size_t before = back_blanks(k);
        const bool after_bracket = before > 0 && text[before - 1] == ']';
        std::size_t j = skip_blanks(k + 1);
        if (text[k] == '*') {
            bracket_products += after_bracket || (j < text.size() && text[j] == '[');
            continue;
        }
        if (j < text.size() && text[j] == '[') return true;
        bracket_products += after_bracket;
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && digits < 19) {
            value = value * 10 + static_cast<std::uint64_t>(text[j++] - '0');
            ++digits;
        }
        if (digits == 0 || digits >= 19 || value > (after_bracket ? 2 : 64)) return true;
        if (skip_blanks(j) < text.size() && text[skip_blanks(j)] == '^') return true;
    }
    return bracket_products > 2;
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
