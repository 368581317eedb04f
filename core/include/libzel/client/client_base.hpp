// What every solver client shares in the core: the common base, the failure
// of a client given a model with nothing to solve, and the writer of the
// request and response copies.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace libzel {

// The base of every client class; empty, bound to Python as BaseClient.
struct VantrelClientBase {};


// A model that leaves the solver nothing to do. An invalid_argument, so a
// repeated solve ends at once instead of counting a failed attempt.
class TrivialModelError : public std::invalid_argument {
  public:
    explicit TrivialModelError(const char *message) : std::invalid_argument(message) {}
};

namespace detail {

// Writes `text` to `path`, replacing what was there; `what` names the copy
// ("the response", "the response of jobid 1"). A response copy is a
// by-product of an answer: one that cannot be written, also when the
// failure shows only as the file is closed, costs no result. It logs the
// warning "could not write {what} to {path}: {reason}" with the system's
// reason, and returns false; a piece of `what` from outside (a job id) comes
// masked. Writes to one
// file are serialised: a file written by several threads holds one whole
// text. Opening never waits (a FIFO without a reader fails at once), and
// the host lock is let go while the text is written. A copy that waits (for
// room in a FIFO, for another writer of its file) waits in slices as an
// interruptible call does, and Ctrl+C ends it the same way: it throws then.
bool WriteDataFile(const std::filesystem::path &path, std::string_view text, std::string_view what);

// Writes the request copy the way WriteDataFile writes a copy. It goes
// before anything is sent (a dry run writes it instead of sending), so one
// that cannot be written ends the call, which has lost nothing yet: a dry
// run whose one product is missing must not pass for done. It throws
// std::ios_base::failure, "ios_base::failbit set" when the file does not
// open and "ios_base::badbit set" when writing or closing it fails, each
// followed by the standard library's own text.
void WriteRequestCopy(const std::filesystem::path &path, std::string_view text);

// The warning of a copy that could not be written, as WriteDataFile logs
// it; for clients whose copies a solver library writes.
void WarnUnwrittenCopy(const std::filesystem::path &path, std::string_view what, std::string_view reason);

// Serialised JSON or any other contiguous text.
template <typename Text>
    requires requires(const Text &text) {
        text.data();
        text.size();
    }
bool WriteDataFile(const std::filesystem::path &path, const Text &text, std::string_view what) {
    return WriteDataFile(path, std::string_view(text.data(), text.size()), what);
}

template <typename Text>
    requires requires(const Text &text) {
        text.data();
        text.size();
    }
void WriteRequestCopy(const std::filesystem::path &path, const Text &text) {
    WriteRequestCopy(path, std::string_view(text.data(), text.size()));
}

}  // namespace detail
}  // namespace libzel
