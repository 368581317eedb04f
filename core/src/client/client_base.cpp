#include "libzel/client/client_base.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "libzel/client/interruptible.hpp"
#include "libzel/client/objective_format.hpp"
#include "libzel/client/secret_mask.hpp"
#include "libzel/format.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/keyboard_interrupt.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/thread_holds.hpp"

namespace libzel {
namespace detail {
namespace {

std::string SystemReason(int code) { return std::error_code(code, std::generic_category()).message(); }

// A system call made without the host lock, and its errno.
template <typename Call>
auto WithoutHostLock(Call call) {
    BlockingWait wait;
    auto result = call();
    return std::pair{result, errno};
}

// A copy that waits (for a FIFO's reader, for another writer of its file)
// waits in slices like an interruptible call. Between two of them the
// messages queued meanwhile go out, and Ctrl+C or the stop of the thread's
// job ends the copy as it ends a network wait.
class CopyWait {
  public:
    // One slice: `slice` runs without the host lock and tells whether the
    // wait is over.
    template <typename Slice>
    bool Wait(Slice slice) {
        // Entered at the first wait only: a copy that never waits leaves SIGINT alone.
        if (!sigint_) sigint_.emplace();
        bool over = false;
        {
            BlockingWait unlocked;
            over = slice();
        }
        if (!over) {
            CheckHostSignals();
            if (StopRequested()) throw KeyboardInterrupt("KeyboardInterrupt");
            FlushPendingOutputs();
        }
        return over;
    }

  private:
    std::optional<SigintGuard> sigint_;
};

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
    void Claim(FileId file, CopyWait &wait) {
        if (TryClaim(file, std::chrono::milliseconds(0))) return;
        while (!wait.Wait([&] { return TryClaim(file, kWaitSlice); })) {
        }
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
    bool TryClaim(FileId file, std::chrono::milliseconds patience) {
        // A condition wait ends a cancelled thread holding the mutex.
        const CancelsDeferred deferred;
        std::unique_lock lock(mutex_);
        if (!released_.wait_for(lock, patience, [&] { return !claimed_.contains(file); })) return false;
        claimed_.insert(file);
        return true;
    }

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

// Held while the copy runs Python (its messages go out between two slices)
// and waits: a thread parked meanwhile lets the next writer have the file.
class FileClaim {
  public:
    FileClaim(FileId file, CopyWait &wait) : file_(file) {
        Claims().Claim(file_, wait);
        claimed_ = true;
    }
    ~FileClaim() { Claims().Release(file_); }
    FileClaim(const FileClaim &) = delete;
    FileClaim &operator=(const FileClaim &) = delete;

  private:
    // Not while it still waits: the file is then another writer's.
    static void LetGo(void *held) noexcept {
        const auto &claim = *static_cast<FileClaim *>(held);
        if (claim.claimed_) Claims().Release(claim.file_);
    }

    FileId file_;
    bool claimed_ = false;
    const ThreadHold hold_{&LetGo, this};
};

// The descriptor stays non-blocking: a full FIFO makes the write wait for
// room a slice at a time.
std::string WriteAll(int fd, std::string_view text, CopyWait &wait) {
    const char *next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const auto [written, error] = WithoutHostLock([&] { return ::write(fd, next, left); });
        if (written >= 0) {
            next += written;
            left -= static_cast<std::size_t>(written);
            continue;
        }
        if (error == EINTR) continue;
        if (error != EAGAIN && error != EWOULDBLOCK) return SystemReason(error);
        wait.Wait([fd] {
            pollfd writable{fd, POLLOUT, 0};
            return ::poll(&writable, 1, static_cast<int>(kWaitSlice.count())) > 0;
        });
    }
    return {};
}

// Writes the open file under its claim; a regular file is emptied only then,
// so two writers never truncate each other's text.
std::string WriteClaimed(int fd, std::string_view text, CopyWait &wait) {
    struct stat info{};
    if (const auto [failed, error] = WithoutHostLock([&] { return ::fstat(fd, &info); }); failed != 0)
        return SystemReason(error);
    const FileClaim claim({info.st_dev, info.st_ino}, wait);
    if (S_ISREG(info.st_mode)) {
        if (const auto [failed, error] = WithoutHostLock([fd] { return ::ftruncate(fd, 0); }); failed != 0)
            return SystemReason(error);
    }
    return WriteAll(fd, text, wait);
}

// The system's reason why `text` could not be written to `path`, or empty.
// Plain descriptor calls: each write and the close report their own error,
// where a buffered stream would drop one raised at its final flush. Opening
// does not wait: a FIFO without a reader fails at once.
std::string WriteWholeFile(const std::filesystem::path &path, std::string_view text) {
    const auto [fd, open_error] =
        WithoutHostLock([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666); });
    if (fd < 0) return SystemReason(open_error);
    std::string reason;
    try {
        CopyWait wait;
        reason = WriteClaimed(fd, text, wait);
    } catch (...) {
        ::close(fd);
        throw;
    }
    const auto [closed, close_error] = WithoutHostLock([fd] { return ::close(fd); });
    if (closed != 0 && reason.empty() && close_error != EINTR) reason = SystemReason(close_error);
    return reason;
}

}  // namespace

bool WriteDataFile(const std::filesystem::path &path, std::string_view text, std::string_view what,
                   const SecretMask *secrets) {
    // A copy may wait for a slow disk or a FIFO's reader: the host's other
    // threads run meanwhile.
    const std::string reason = WriteWholeFile(path, text);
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
