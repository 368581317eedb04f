// Whole files read and written without the host lock: the road of the
// model files and of the clients' request and response copies.
//
// Invariants:
// 1. Every system call that may wait (open, fstat, read, write, ftruncate,
//    close) runs in a BlockingWait; nothing inside one touches host objects.
//    A caller formats its text first, with the host lock held.
// 2. A call that a signal interrupts (EINTR) is made again once the host's
//    signal handlers have run, as the host's own file calls are: what they
//    raise ends the read or write. A close is not made again: the
//    descriptor is gone either way.
// 3. A wait that may last (a FIFO's reader, room in a full pipe, another
//    writer of the same file, a lease) waits in 16 ms slices; between two,
//    the host's signals, the stop of the thread's job and the queued
//    messages are looked at, so Ctrl+C ends it with what the host raises.
// 4. Writes to one file are serialised process-wide: a file written by
//    several threads holds one whole text. A regular file is emptied only
//    under its claim.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace libzel::detail {

// What an open for writing does where a blocking one would wait: for a
// FIFO's reader, or for another process's lease on the file to be let go.
enum class BlockedOpen {
    // Fails at once ("No such device or address" for a FIFO).
    kFailAtOnce,
    // Waits, a slice at a time, as a blocking open does.
    kWaitAsBlocking,
};

// An open file's descriptor, closed without the host lock on every way out;
// no cancel ends a thread in the closing destructor.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor &&other) noexcept;
    // The descriptor held before goes to `other`, which closes it.
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    ~FileDescriptor();

    int get() const noexcept { return fd_; }

    // Closes it now; the system's reason of a failure, or empty.
    std::string Close();

  private:
    int fd_;
};

// A file opened for a whole-file write: what a text is formatted for (with
// the host lock held) once the file is known to open.
class FileForWriting {
  public:
    // Without `create`, a missing file is not made: it fails to open.
    FileForWriting(const std::filesystem::path &path, BlockedOpen blocked, bool create = true);

    // The system's reason why it could not be opened; empty when it was.
    const std::string &open_failure() const noexcept { return open_failure_; }

    // Replaces what the file holds with `text` and closes it; the system's
    // reason of a failure, or empty. Once, on an opened file.
    std::string WriteAndClose(std::string_view text);
    // The same for a text in pieces, written one after the other.
    std::string WriteAndClose(std::span<const std::string_view> pieces);

  private:
    FileDescriptor file_;
    std::string open_failure_;
};

// Writes a copy: `text` to `path`, replacing what was there; the system's
// reason of a failure, or empty. A copy is a by-product: where a blocking
// open would wait, it fails at once.
std::string WriteWholeFile(const std::filesystem::path &path, std::string_view text);

// The whole content of a regular file. A path that cannot be opened or read
// fails with "Failed to open file "; anything but a regular file (a
// directory, a FIFO, a device) with "Not a regular file ", without blocking
// on it.
std::string ReadWholeFile(const std::filesystem::path &path);

}  // namespace libzel::detail
