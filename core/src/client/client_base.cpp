/*
 * Writes copies of requests and responses to disk and looks up objective formats by name. A failed
 * request copy throws, while a failed data copy only logs a warning and returns false.
 */
#include "libzel/client/client_base.hpp"

#include <ios>
#include <utility>

#include "libzel/client/objective_format.hpp"
#include "libzel/format.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/whole_file.hpp"

namespace libzel {
namespace detail {

bool WriteDataFile(const std::filesystem::path &path, std::string_view text, std::string_view what) {
    // A copy may wait for a slow disk or a FIFO's reader: the host's other
    // threads run meanwhile.
    const std::string reason = WriteWholeFile(path, text);
    // An empty reason means success, both here and in the two checks of WriteRequestCopy.
    if (reason.empty()) return true;
    WarnUnwrittenCopy(path, what, reason);
    return false;
}

// An open failure and a write failure throw the same exception type and differ only in text:
// failbit for the open, badbit for the write.
void WriteRequestCopy(const std::filesystem::path &path, std::string_view text) {
    FileForWriting file(path, BlockedOpen::kFailAtOnce);
    if (!file.open_failure().empty()) throw std::ios_base::failure("ios_base::failbit set");
    if (!file.WriteAndClose(text).empty()) throw std::ios_base::failure("ios_base::badbit set");
}

void WarnUnwrittenCopy(const std::filesystem::path &path, std::string_view what, std::string_view reason) {
    Log(LogLevel::warning, Format("could not write {} to {}: {}", what, path.string(), reason));
}

ObjectiveFormat GetObjectiveFormat(std::string_view name) { return GetEnumMember<ObjectiveFormat>(name); }

}  // namespace detail
}  // namespace libzel
