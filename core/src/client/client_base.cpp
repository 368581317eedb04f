#include "libzel/client/client_base.hpp"

#include <fstream>

#include "libzel/client/objective_format.hpp"

namespace libzel {
namespace detail {

void WriteDataFile(const std::filesystem::path &path, std::string_view text) {
    std::ofstream stream(path, std::ios::out | std::ios::trunc);
    // A stream that failed to open throws here.
    stream.exceptions(std::ios::failbit | std::ios::badbit);
    stream << text;
}

ObjectiveFormat GetObjectiveFormat(std::string_view name) { return GetEnumMember<ObjectiveFormat>(name); }

}  // namespace detail
}  // namespace libzel
