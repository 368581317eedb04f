#include "libzel/process/whole_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/keyboard_interrupt.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/sigint_guard.hpp"
#include "libzel/process/thread_holds.hpp"
#include "libzel/process/uncancellable_wait.hpp"

namespace libzel::detail {
namespace {

std::string SystemReason(int code) { return std::error_code(code, std::generic_category()).message(); }

// What ends a file call between two of its tries: the host's signal
// handlers (what they raise), Ctrl+C seen in the core alone, the stop of
// the thread's job. Called with the host lock held.
void CheckInterruptions() {
    CheckHostSignals();
    if (StopRequested()) throw KeyboardInterrupt("KeyboardInterrupt");
}

// A system call made without the host lock, and its errno. One that a
// signal interrupts is made again once the handlers have run, as Python's
// own calls are: a Ctrl+C on a disk that keeps failing so ends it at once.
template <typename Call>
auto WithoutHostLock(Call call) {
    while (true) {
        const auto [result, error] = [&] {
            const BlockingWait wait;
            const auto returned = call();
            return std::pair{returned, errno};
        }();
        if (result != -1 || error != EINTR) return std::pair{result, error};
        CheckInterruptions();
    }
}

// A wait of an open or a write on the whole-file road, for a model file as
// for a client's copy: for a FIFO's reader, for another process's lease to
// be let go, for room in a full pipe, for another writer of the same file.
// It waits in slices like an interruptible call. Between two of them the
// messages queued meanwhile go out, and Ctrl+C or the stop of the thread's
// job ends the open or the write as it ends a network wait.
class WholeFileWait {
  public:
    // One slice: `slice` runs without the host lock and tells whether the
    // wait is over.
    template <typename Slice>
    bool Wait(Slice slice) {
        // Entered at the first wait only: a write that never waits leaves SIGINT alone.
        if (!sigint_) sigint_.emplace();
        bool over = false;
        {
            BlockingWait unlocked;
            over = slice();
        }
        if (!over) {
            CheckInterruptions();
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

// The files being written. Jobs of a parallel solve may share a client and
// so a copy path: one writer per file at a time keeps each file one call's
// whole text, while writes to other files go on beside it.
class FileClaims {
  public:
    // Sets `claimed` under the table's lock as the claim is made, so that a
    // thread parked at the end of the slice that made it finds it recorded.
    void Claim(FileId file, bool &claimed, WholeFileWait &wait) {
        if (TryClaim(file, claimed, std::chrono::milliseconds(0))) return;
        while (!wait.Wait([&] { return TryClaim(file, claimed, kWaitSlice); })) {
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
    bool TryClaim(FileId file, bool &claimed, std::chrono::milliseconds patience) {
        // A condition wait ends a cancelled thread holding the mutex.
        const CancelsDeferred deferred;
        std::unique_lock lock(mutex_);
        if (!released_.wait_for(lock, patience, [&] { return !claimed_.contains(file); })) return false;
        claimed_.insert(file);
        claimed = true;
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

// Held while the write runs host code (its messages go out between two
// slices) and waits: a thread parked meanwhile lets the next writer have the
// file.
class FileClaim {
  public:
    FileClaim(FileId file, WholeFileWait &wait) : file_(file) { Claims().Claim(file_, claimed_, wait); }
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
std::string WriteAll(int fd, std::string_view text, WholeFileWait &wait) {
    const char *next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const auto [written, error] = WithoutHostLock([&] { return ::write(fd, next, left); });
        if (written >= 0) {
            next += written;
            left -= static_cast<std::size_t>(written);
            continue;
        }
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
std::string WriteClaimed(int fd, std::span<const std::string_view> pieces, WholeFileWait &wait) {
    struct stat info{};
    if (const auto [failed, error] = WithoutHostLock([&] { return ::fstat(fd, &info); }); failed != 0)
        return SystemReason(error);
    const FileClaim claim({info.st_dev, info.st_ino}, wait);
    if (S_ISREG(info.st_mode)) {
        if (const auto [failed, error] = WithoutHostLock([fd] { return ::ftruncate(fd, 0); }); failed != 0)
            return SystemReason(error);
    }
    for (const std::string_view piece : pieces) {
        if (std::string reason = WriteAll(fd, piece, wait); !reason.empty()) return reason;
    }
    return {};
}

// Whether a blocking open would wait where the non-blocking one failed with
// `error`: with ENXIO for a FIFO without a reader (a socket fails so too, and
// is no FIFO), with EWOULDBLOCK while another process's lease on the file is
// being broken.
bool BlockingOpenWaits(const std::filesystem::path &path, int error) {
    if (error == EWOULDBLOCK) return true;
    if (error != ENXIO) return false;
    struct stat info{};
    return WithoutHostLock([&] { return ::stat(path.c_str(), &info); }).first == 0 && S_ISFIFO(info.st_mode);
}

// The open descriptor and errno; asked to wait where a blocking open would,
// it tries again a slice at a time.
std::pair<int, int> OpenForWriting(const std::filesystem::path &path, BlockedOpen blocked, bool create) {
    WholeFileWait wait;
    const int flags = O_WRONLY | (create ? O_CREAT : 0) | O_CLOEXEC | O_NONBLOCK;
    while (true) {
        const auto [fd, error] = WithoutHostLock([&] { return ::open(path.c_str(), flags, 0666); });
        if (fd >= 0 || blocked != BlockedOpen::kWaitAsBlocking || !BlockingOpenWaits(path, error)) return {fd, error};
        wait.Wait([] {
            const timespec slice{0, std::chrono::nanoseconds(kWaitSlice).count()};
            ::nanosleep(&slice, nullptr);
            return false;
        });
    }
}

}  // namespace

FileDescriptor::FileDescriptor(FileDescriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ < 0) return;
    const UncancellableWait wait(UncancellableWait::kInDestructor);
    ::close(fd_);
}

std::string FileDescriptor::Close() {
    const int fd = std::exchange(fd_, -1);
    int error = 0;
    {
        const BlockingWait wait;
        if (::close(fd) != 0) error = errno;
    }
    // An interrupted close has closed the descriptor all the same.
    return error == 0 || error == EINTR ? std::string() : SystemReason(error);
}

FileForWriting::FileForWriting(const std::filesystem::path &path, BlockedOpen blocked, bool create) {
    const auto [fd, error] = OpenForWriting(path, blocked, create);
    file_ = FileDescriptor(fd);
    if (fd < 0) open_failure_ = SystemReason(error);
}

std::string FileForWriting::WriteAndClose(std::string_view text) { return WriteAndClose({&text, 1}); }

std::string FileForWriting::WriteAndClose(std::span<const std::string_view> pieces) {
    std::string reason;
    {
        WholeFileWait wait;
        reason = WriteClaimed(file_.get(), pieces, wait);
    }
    std::string close_reason = file_.Close();
    return reason.empty() ? close_reason : reason;
}

std::string WriteWholeFile(const std::filesystem::path &path, std::string_view text) {
    // A copy is a by-product: a FIFO without a reader fails it at once.
    FileForWriting file(path, BlockedOpen::kFailAtOnce);
    if (!file.open_failure().empty()) return file.open_failure();
    return file.WriteAndClose(text);
}

std::string ReadWholeFile(const std::filesystem::path &path) {
    const std::string shown = path.string();
    // Non-blocking, so that a FIFO without a writer cannot hang the open;
    // the descriptor itself is then checked, not the path again.
    const FileDescriptor fd(
        WithoutHostLock([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }).first);
    if (fd.get() < 0) throw std::runtime_error("Failed to open file " + shown);
    struct stat status{};
    const int stat_result = WithoutHostLock([&] { return ::fstat(fd.get(), &status); }).first;
    if (stat_result != 0 || !S_ISREG(status.st_mode)) throw std::runtime_error("Not a regular file " + shown);
    // One byte more than the file's size: the end shows in the same read,
    // and a line feed that a reader adds fits without a copy.
    std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t length = 0;
    while (true) {
        if (length == text.size()) text.resize(2 * text.size());
        const auto n =
            WithoutHostLock([&] { return ::read(fd.get(), text.data() + length, text.size() - length); }).first;
        if (n == 0) break;
        if (n < 0) throw std::runtime_error("Failed to open file " + shown);
        length += static_cast<std::size_t>(n);
    }
    text.resize(length);
    return text;
}

}  // namespace libzel::detail
