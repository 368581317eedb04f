// Structured help text of one bound function (one overload).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

struct docstring {
    std::string summary;
    std::string description;
    std::vector<std::string> params;  // signature order; a method's first entry is self
    std::string returns;
    std::string returns_detail;
    std::vector<std::pair<std::string, std::string>> raises;
    std::string note;
    std::string example;
    std::string closing;
};

// Copies a static record into the process-wide registry; the returned record
// lives as long as the process.
const docstring *RegisterDocstring(const docstring &record);

}  // namespace vantrel
