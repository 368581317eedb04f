// The bracket layout that the printers of polynomial arrays and of number
// arrays share. A printer first makes the text of every element it will show,
// in row-major order, then hands the texts to WriteNestedLayout, which writes
// brackets, separators, line breaks and the ellipses of a summarised array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace libzel::detail {

inline constexpr std::uint32_t kDefaultEdgeItems = 3;
inline constexpr std::uint32_t kDefaultLineWidth = 75;
inline constexpr std::uint32_t kDefaultThreshold = 1000;

// Restores the stream's number precision and flags however the call ends.
class StreamStateGuard {
  public:
    explicit StreamStateGuard(std::ios_base &out) : out_(out), flags_(out.flags()), precision_(out.precision()) {}
    ~StreamStateGuard() {
        out_.flags(flags_);
        out_.precision(precision_);
    }
    StreamStateGuard(const StreamStateGuard &) = delete;
    StreamStateGuard &operator=(const StreamStateGuard &) = delete;

  private:
    std::ios_base &out_;
    std::ios_base::fmtflags flags_;
    std::streamsize precision_;
};

// Calls f(i, gap) for each shown index of an axis of extent n; `gap` is true
// for the first index after the elided middle. `limit` 0 shows every index.
template <typename F>
void ForShownIndices(std::size_t n, std::size_t limit, F f) {
    const bool summarised = limit > 0 && n > 2 * limit;
    for (std::size_t i = 0; i < n; ++i) {
        if (summarised && i == limit) i = n - limit;
        f(i, summarised && i == n - limit);
    }
}

// Calls f(path) for every shown element in row-major order; `path` holds the
// element's index on every axis.
template <typename F>
void ForShownElements(std::span<const std::size_t> shape, std::size_t limit, std::vector<std::size_t> &path, F &&f) {
    if (path.size() == shape.size()) {
        f(static_cast<const std::vector<std::size_t> &>(path));
        return;
    }
    ForShownIndices(shape[path.size()], limit, [&](std::size_t i, bool) {
        path.push_back(i);
        ForShownElements(shape, limit, path, f);
        path.pop_back();
    });
}

// Writes the nested text of an array of `shape` (with at least one element)
// whose shown element texts are `texts`, in the order of ForShownElements.
// Texts shorter than `width` are right-aligned in it; `width` also decides how
// many entries a one-dimensional row holds per line.
void WriteNestedLayout(std::ostream &out, std::span<const std::size_t> shape, const std::vector<std::string> &texts,
                       std::size_t width, std::size_t limit, std::size_t line_width);

}  // namespace libzel::detail
