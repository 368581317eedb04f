// What the fuzz targets share: quiet sinks and the input filters that keep
// each run within a bounded time and memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "libzel/process/log.hpp"

namespace fuzz {

// Warnings of infeasible constraints and checks would flood the output.
inline void Silence() {
    libzel::WarningOutput = [](libzel::WarnCategory, std::string) { return true; };
}

// A power of a Real or Integer variable makes one monomial of that many
// ids: exponents above 64, or chained exponents, only measure the machine.
inline bool HasHugePower(std::string_view text) {
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '^') continue;
        std::size_t j = k + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '[' || text[j] == '\n')) ++j;
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && digits < 19) value = value * 10 + (text[j++] - '0'), ++digits;
        if (digits == 0 || value > 64 || digits >= 19) return true;
        if (text.find('^', j) != std::string_view::npos && text.substr(j, text.find('^', j) - j).find_first_of("+-*/<>=:\n") == std::string_view::npos)
            return true;
    }
    return false;
}

// Inputs announcing over 10^6 variables or constraints are skipped: the
// reader sizes dense vectors by them.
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
        if (digits > 7 || value > 1000000) return true;
    }
    return false;
}

}  // namespace fuzz
