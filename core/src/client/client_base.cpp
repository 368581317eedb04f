#include "libzel/client/client_base.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "libzel/client/objective_format.hpp"
#include "libzel/client/secret_mask.hpp"
#include "libzel/format.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace detail {
namespace {

std::string SystemReason(int code) { return std::error_code(code, std::generic_category()).message(); }

// The system's reason why `text` could not be written to `path`, or empty.
// Plain descriptor calls: each write and the close report their own error,
// where a buffered stream would drop one raised at its final flush.
std::string WriteWholeFile(const std::filesystem::path &path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return SystemReason(errno);
    std::string reason;
    const char *next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ::ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            reason = SystemReason(errno);
            break;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::close(fd) != 0 && reason.empty() && errno != EINTR) reason = SystemReason(errno);
    return reason;
}

}  // namespace

bool WriteDataFile(const std::filesystem::path &path, std::string_view text, std::string_view what,
                   const SecretMask *secrets) {
    std::string reason;
    {
        // Jobs of a parallel solve may share a client and so a copy path: one
        // write at a time keeps each file one call's whole text.
        static std::mutex writing;
        std::lock_guard lock(writing);
        reason = WriteWholeFile(path, text);
    }
    if (reason.empty()) return true;
    WarnUnwrittenCopy(path, what, reason, secrets);
    return false;
}

void WarnUnwrittenCopy(const std::filesystem::path &path, std::string_view what, std::string_view reason,
                       const SecretMask *secrets) {
    std::string message = Format("could not write {} to {}: {}", what, path.string(), reason);
    Log(LogLevel::warning, secrets ? secrets->Apply(message) : std::move(message));
}

ObjectiveFormat GetObjectiveFormat(std::string_view name) { return GetEnumMember<ObjectiveFormat>(name); }

}  // namespace detail
}  // namespace libzel
