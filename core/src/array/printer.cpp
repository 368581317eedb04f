// The nested text of an array, in two passes: the first formats every element
// that will be shown and finds the common width, the second writes brackets,
// separators and the stored texts. Sub-arrays are reached by fixing leading
// indices (the index path), so views print in their own order.
#include <algorithm>
#include <cstddef>
#include <ios>
#include <ostream>
#include <string>
#include <vector>

#include "libzel/poly/poly.hpp"
#include "libzel/array/printer.hpp"

namespace libzel::detail {
namespace {

constexpr std::uint32_t kDefaultEdgeItems = 3;
constexpr std::uint32_t kDefaultLineWidth = 75;
constexpr std::uint32_t kDefaultThreshold = 1000;
// Wider elements are written unpadded.
constexpr std::size_t kMaxPaddedWidth = 20;

struct ElementTexts {
    std::vector<std::string> texts;
    std::size_t cursor = 0;
    std::size_t width = 0;
};

// Restores the stream's number precision and flags however the call ends.
class StreamStateGuard {
  public:
    explicit StreamStateGuard(std::ostream &out) : out_(out), flags_(out.flags()), precision_(out.precision()) {}
    ~StreamStateGuard() {
        out_.flags(flags_);
        out_.precision(precision_);
    }
    StreamStateGuard(const StreamStateGuard &) = delete;
    StreamStateGuard &operator=(const StreamStateGuard &) = delete;

  private:
    std::ostream &out_;
    std::ios_base::fmtflags flags_;
    std::streamsize precision_;
};

// Calls f(i, gap) for each shown index of an axis of extent n; `gap` is true
// for the first index after the elided middle.
template <typename F>
void ForShownIndices(std::size_t n, std::size_t limit, F f) {
    const bool summarised = limit > 0 && n > 2 * limit;
    for (std::size_t i = 0; i < n; ++i) {
        if (summarised && i == limit) i = n - limit;
        f(i, summarised && i == n - limit);
    }
}

const Poly &ElementAt(const PolyArray &array, const std::vector<std::size_t> &path) {
    std::ptrdiff_t offset = 0;
    for (std::size_t k = 0; k < path.size(); ++k)
        offset += array.strides()[k] * static_cast<std::ptrdiff_t>(path[k]);
    return array.data()[offset];
}

void CollectElementTexts(const PolyArray &array, std::vector<std::size_t> &path, std::size_t limit,
                         ElementTexts &texts) {
    if (path.size() == array.dimension()) {
        std::string text = fmt::format("{}", ElementAt(array, path));
        texts.width = std::max(texts.width, text.size());
        texts.texts.push_back(std::move(text));
        return;
    }
    ForShownIndices(array.shape()[path.size()], limit, [&](std::size_t i, bool) {
        path.push_back(i);
        CollectElementTexts(array, path, limit, texts);
        path.pop_back();
    });
}

void WriteNestedArray(std::ostream &out, const PolyArray &array, std::vector<std::size_t> &path,
                      ElementTexts &texts, std::size_t indentation, std::size_t width, std::size_t limit,
                      std::size_t line_width) {
    const std::size_t d = array.dimension() - path.size();
    if (d == 0) {
        const std::string &text = texts.texts[texts.cursor++];
        if (text.size() < width) out << std::string(width - text.size(), ' ');
        out << text;
        return;
    }
    const std::size_t n = array.shape()[path.size()];
    const std::string line_break = "\n" + std::string(indentation, ' ');
    const std::size_t per_line = line_width / (width + 2);
    std::size_t count = 0;
    out << '[';
    ForShownIndices(n, limit, [&](std::size_t i, bool gap) {
        if (gap) {
            if (d > 1) {
                out << "...," << line_break;
                count = 0;
            } else {
                out << (count >= per_line ? " ...," : "..., ");
            }
        }
        if (d == 1 && count >= per_line) {
            out << line_break;
            count = 0;
        }
        path.push_back(i);
        WriteNestedArray(out, array, path, texts, indentation + 1, width, limit, line_width);
        path.pop_back();
        if (i == n - 1) {
            out << ']';
            return;
        }
        out << ',';
        ++count;
        if (d > 1) out << line_break;
        else if (count < per_line) out << ' ';
    });
}

}  // namespace

void PrintPolyArray(std::ostream &out, const PolyArray &array, const ArrayPrintOptions &options) {
    const std::size_t edge_items = options.edge_items ? options.edge_items : kDefaultEdgeItems;
    const std::size_t line_width = options.line_width ? options.line_width : kDefaultLineWidth;
    const std::size_t threshold = options.threshold ? options.threshold : kDefaultThreshold;

    StreamStateGuard guard(out);
    if (options.precision > 0) out.precision(options.precision);

    if (array.size() == 0) {
        out << "[]";
        return;
    }
    const std::size_t limit = array.size() > threshold ? edge_items : 0;
    std::vector<std::size_t> path;
    path.reserve(array.dimension());
    ElementTexts texts;
    CollectElementTexts(array, path, limit, texts);
    const std::size_t width = texts.width > kMaxPaddedWidth ? 0 : texts.width;
    WriteNestedArray(out, array, path, texts, 1, width, limit, line_width);
}

}  // namespace libzel::detail
