#include "libzel/client/client_base.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <compare>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <system_error>

#include "libzel/client/objective_format.hpp"
#include "libzel/client/secret_mask.hpp"
#include "libzel/format.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace detail {
namespace {

std::string SystemReason(int code) { return std::error_code(code, std::generic_category()).message(); }

struct FileId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileId &) const = default;
};

// The files that copies are being written to. Jobs of a parallel solve may
// share a client and so a copy path: one writer per file at a time keeps each
// file one call's whole text, while copies to other files go on beside it.
class FileClaims {
  public:
    void Claim(FileId file) {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return !claimed_.contains(file); });
        claimed_.insert(file);
    }

    void Release(FileId file) noexcept {
        {
            std::lock_guard lock(mutex_);
            claimed_.erase(file);
        }
        released_.notify_all();
    }

    // A fork() waits until no other thread is inside the table. The child
    // has only the forking thread, which writes no copy: the other threads'
    // claims and their waits are gone with them.
    void BeforeFork() { mutex_.lock(); }
    void AfterForkInParent() { mutex_.unlock(); }
    void AfterForkInChild() {
        claimed_.clear();
        new (&released_) std::condition_variable();
        mutex_.unlock();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::set<FileId> claimed_;
};

// Never destroyed: a copy may still be written while the process exits.
FileClaims &Claims() {
    static auto *claims = new FileClaims;
    return *claims;
}

[[maybe_unused]] const bool fork_hooks_installed =
    pthread_atfork([] { Claims().BeforeFork(); }, [] { Claims().AfterForkInParent(); },
                   [] { Claims().AfterForkInChild(); }) == 0;

class FileClaim {
  public:
    explicit FileClaim(FileId file) : file_(file) { Claims().Claim(file_); }
    ~FileClaim() { Claims().Release(file_); }
    FileClaim(const FileClaim &) = delete;
    FileClaim &operator=(const FileClaim &) = delete;

  private:
    FileId file_;
};

std::string WriteAll(int fd, std::string_view text) {
    const char *next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ::ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return SystemReason(errno);
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return {};
}

// Writes the open file under its claim; a regular file is emptied only then,
// so two writers never truncate each other's text.
std::string WriteClaimed(int fd, std::string_view text) {
    struct stat info{};
    if (::fstat(fd, &info) != 0) return SystemReason(errno);
    // The open did not wait; the writes wait for a reader that is there, as
    // any writer's do.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return SystemReason(errno);
    const FileClaim claim({info.st_dev, info.st_ino});
    if (S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) return SystemReason(errno);
    return WriteAll(fd, text);
}

// The system's reason why `text` could not be written to `path`, or empty.
// Plain descriptor calls: each write and the close report their own error,
// where a buffered stream would drop one raised at its final flush. Opening
// does not wait: a FIFO without a reader fails at once.
std::string WriteWholeFile(const std::filesystem::path &path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return SystemReason(errno);
    std::string reason;
    try {
        reason = WriteClaimed(fd, text);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0 && reason.empty() && errno != EINTR) reason = SystemReason(errno);
    return reason;
}

}  // namespace

bool WriteDataFile(const std::filesystem::path &path, std::string_view text, std::string_view what,
                   const SecretMask *secrets) {
    std::string reason;
    {
        // A copy may wait for a slow disk or a FIFO's reader: the host's
        // other threads run meanwhile.
        BlockingWait wait;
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
