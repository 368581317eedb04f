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

// Writes `text` to `path`, replacing what was there. A file that cannot be
// opened or written throws std::ios_base::failure. Writes are serialised:
// a file written by several threads holds one whole text.
void WriteDataFile(const std::filesystem::path &path, std::string_view text);

// Serialised JSON or any other contiguous text.
template <typename Text>
    requires requires(const Text &text) {
        text.data();
        text.size();
    }
void WriteDataFile(const std::filesystem::path &path, const Text &text) {
    WriteDataFile(path, std::string_view(text.data(), text.size()));
}

}  // namespace detail
}  // namespace libzel
