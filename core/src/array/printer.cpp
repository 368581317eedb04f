// The nested text of an array of polynomials, in two passes: the first
// formats every element that will be shown and finds the common width, the
// second lays out brackets, separators and the stored texts. Sub-arrays are
// reached by fixing leading indices (the index path), so views print in their
// own order.
#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "libzel/array/printer.hpp"
#include "libzel/poly/poly.hpp"
#include "nested_layout.hpp"

namespace libzel::detail {
namespace {

// Wider elements are written unpadded.
constexpr std::size_t kMaxPaddedWidth = 20;

// Needs one index per axis in path. Strides are signed, so the offset is too; an empty path reads
// the single element of a zero-dimensional array.
const Poly &ElementAt(const PolyArray &array, const std::vector<std::size_t> &path) {
    std::ptrdiff_t offset = 0;
    for (std::size_t k = 0; k < path.size(); ++k)
        offset += array.strides()[k] * static_cast<std::ptrdiff_t>(path[k]);
    return array.data()[offset];
}

// State shared by the whole recursion. next moves on by one for each element written, so texts
// must be in the order in which WriteLevel reaches the elements, and must outlive the cursor.
struct LayoutCursor {
    const std::vector<std::string> &texts;
    std::size_t next = 0;
    std::size_t width;
    std::size_t limit;
    std::size_t line_width;
};

// Writes the sub-array that remains once the first axis indices are fixed; d counts the axes left,
// and d = 0 writes one text. Extents must be at least 1, since the closing bracket is written
// together with the last index.
void WriteLevel(std::ostream &out, std::span<const std::size_t> shape, std::size_t axis, LayoutCursor &cursor,
                std::size_t indentation) {
    const std::size_t d = shape.size() - axis;
    if (d == 0) {
        const std::string &text = cursor.texts[cursor.next++];
        if (text.size() < cursor.width) out << std::string(cursor.width - text.size(), ' ');
        out << text;
        return;
    }
    const std::size_t n = shape[axis];
    const std::string line_break = "\n" + std::string(indentation, ' ');
    // Each entry is charged two extra columns for its comma and space: a line width of 75 and a
    // width of 10 give 75 / 12 = 6 entries per line.
    const std::size_t per_line = cursor.line_width / (cursor.width + 2);
    std::size_t count = 0;
    out << '[';
    ForShownIndices(n, cursor.limit, [&](std::size_t i, bool gap) {
        if (gap) {
            if (d > 1) {
                out << "...," << line_break;
                count = 0;
            } else {
                // After a full line no space followed the last comma, so the ellipsis brings its
                // own and the test below then breaks the line. Otherwise the space goes after it,
                // ahead of the next entry. The ellipsis itself is not counted.
                out << (count >= per_line ? " ...," : "..., ");
            }
        }
        if (d == 1 && count >= per_line) {
            out << line_break;
            count = 0;
        }
        WriteLevel(out, shape, axis + 1, cursor, indentation + 1);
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

void WriteNestedLayout(std::ostream &out, std::span<const std::size_t> shape, const std::vector<std::string> &texts,
                       std::size_t width, std::size_t limit, std::size_t line_width) {
    LayoutCursor cursor{texts, 0, width, limit, line_width};
    // Indentation 1 places continuation lines just inside the outer bracket; each deeper level
    // adds one column.
    WriteLevel(out, shape, 0, cursor, 1);
}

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
    // With the defaults, 1000 elements are printed in full and 1001 are summarised; then an axis
    // longer than 6 shows its first 3 and last 3 indices.
    const std::size_t limit = array.size() > threshold ? edge_items : 0;
    std::vector<std::string> texts;
    std::size_t width = 0;
    std::vector<std::size_t> path;
    path.reserve(array.dimension());
    ForShownElements(array.shape(), limit, path, [&](const std::vector<std::size_t> &at) {
        texts.push_back(fmt::format("{}", ElementAt(array, at)));
        width = std::max(width, texts.back().size());
    });
    // The limit must be the one given to ForShownElements, or the texts and their positions fall
    // out of step. Width 0 turns padding off for the whole array, so a single text of 21
    // characters is enough to do that.
    WriteNestedLayout(out, array.shape(), texts, width > kMaxPaddedWidth ? 0 : width, limit, line_width);
}

}  // namespace libzel::detail
