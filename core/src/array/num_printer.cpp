// The nested text of an array of numbers: a scan of the shown values picks
// one notation, precision and width for all of them, then each value is
// written in it and the texts go through the shared bracket layout.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ios>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "libzel/array/num_array.hpp"
#include "libzel/array/printer.hpp"
#include "nested_layout.hpp"

namespace libzel::detail {
namespace {

class NumberStyle {
  public:
    explicit NumberStyle(std::streamsize precision) : precision_(precision) {}

    // Zeros, infinities and NaN leave the style as it is.
    void Scan(double v) {
        if (v == 0 || !std::isfinite(v)) return;
        const double magnitude = std::fabs(v);
        if (!scientific_ || !large_exponent_) {
            const int exponent = 1 + static_cast<int>(std::log10(magnitude));
            if (exponent <= -5 || exponent > 7) {
                scientific_ = true;
                required_ = precision_;
                if (exponent <= -100 || exponent >= 100) large_exponent_ = true;
            }
        }
        max_ = std::max(max_, magnitude);
        // The decimals v needs; terminates, since v times a large enough power
        // of ten is integral (or infinite).
        if (required_ < precision_) {
            while (std::floor(v * std::pow(10.0, static_cast<double>(required_))) !=
                   v * std::pow(10.0, static_cast<double>(required_)))
                ++required_;
        }
    }

    void Finish() {
        decimals_ = std::min(required_, precision_);
        if (scientific_) {
            width_ = decimals_ + 7 + (large_exponent_ ? 1 : 0);  // sign, digit, point and "e+00"
        } else {
            std::streamsize integer_digits = 1;
            if (std::floor(max_) != 0) integer_digits += static_cast<std::streamsize>(std::log10(std::floor(max_)));
            width_ = 2 + integer_digits + decimals_;  // sign and point
        }
        if (required_ == 0) --width_;
    }

    std::size_t width() const { return static_cast<std::size_t>(width_); }

    std::string Text(double v) const {
        std::ostringstream buffer;
        buffer.width(width_);
        if (!scientific_) {
            buffer << std::fixed;
            buffer.precision(decimals_);
            buffer << v;
            if (required_ == 0 && std::isfinite(v)) buffer << '.';
            std::string text = buffer.str();
            for (auto it = text.rbegin(); it != text.rend() && *it == '0'; ++it) *it = ' ';
            return text;
        }
        buffer << std::scientific;
        buffer.precision(large_exponent_ ? decimals_ : precision_);
        buffer << v;
        std::string text = buffer.str();
        // Three exponent digits throughout once one value needs them.
        if (large_exponent_ && text.size() >= 4 && text[text.size() - 4] == 'e') {
            text.erase(0, 1);
            text.insert(text.size() - 2, "0");
        }
        return text;
    }

  private:
    std::streamsize precision_;
    std::streamsize required_ = 0;
    std::streamsize decimals_ = 0;
    std::streamsize width_ = 0;
    double max_ = 0;
    bool scientific_ = false;
    bool large_exponent_ = false;
};

double NumberAt(const NumArray<double> &array, const std::vector<std::size_t> &path) {
    std::ptrdiff_t offset = 0;
    for (std::size_t k = 0; k < path.size(); ++k)
        offset += array.strides()[k] * static_cast<std::ptrdiff_t>(path[k]);
    return array.data()[offset];
}

}  // namespace

void PrintNumArray(std::ostream &out, const NumArray<double> &array, const ArrayPrintOptions &options) {
    const std::size_t edge_items = options.edge_items ? options.edge_items : kDefaultEdgeItems;
    const std::size_t line_width = options.line_width ? options.line_width : kDefaultLineWidth;
    const std::size_t threshold = options.threshold ? options.threshold : kDefaultThreshold;

    if (array.size() == 0) {
        out << "[]";
        return;
    }
    StreamStateGuard guard(out);
    if (options.precision > 0) out.precision(options.precision);
    const std::size_t limit = array.size() > threshold ? edge_items : 0;

    // Only the shown values are read, so a summarised array costs its edges.
    std::vector<double> shown;
    std::vector<std::size_t> path;
    path.reserve(array.dimension());
    ForShownElements(array.shape(), limit, path,
                     [&](const std::vector<std::size_t> &at) { shown.push_back(NumberAt(array, at)); });

    NumberStyle style(out.precision());
    for (double v : shown) style.Scan(v);
    style.Finish();
    std::vector<std::string> texts;
    texts.reserve(shown.size());
    for (double v : shown) texts.push_back(style.Text(v));
    WriteNestedLayout(out, array.shape(), texts, style.width(), limit, line_width);
}

}  // namespace libzel::detail
