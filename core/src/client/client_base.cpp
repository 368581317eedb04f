#include "libzel/client/client_base.hpp"

#include <fstream>
#include <mutex>

#include "libzel/client/objective_format.hpp"

namespace libzel {
namespace detail {

void WriteDataFile(const std::filesystem::path &path, std::string_view text) {
    // Jobs of a parallel solve may share a client and so a copy path: one
    // write at a time keeps each file one call's whole text.
    static std::mutex writing;
    std::lock_guard lock(writing);
    std::ofstream stream(path, std::ios::out | std::ios::trunc | std::ios::binary);
    // A stream that failed to open throws here.
    stream.exceptions(std::ios::failbit | std::ios::badbit);
    stream << text;
}

ObjectiveFormat GetObjectiveFormat(std::string_view name) { return GetEnumMember<ObjectiveFormat>(name); }

}  // namespace detail
}  // namespace libzel
