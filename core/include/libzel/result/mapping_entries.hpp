// The entries of a finished IntermediateMapping, in entry order: the encoded
// variables in insertion order, then the identity range in ascending id or,
// without one, the one-to-one pairs in insertion order.
//
// Entries are made on demand: the key is the input variable over the
// mapping's input allocator, the value a copy of its encoding or its single
// intermediate variable. The mapping never changes after conversion, so a
// cursor, being two counters and a pointer, stays valid while the mapping
// lives.
#pragma once

#include <cstddef>
#include <utility>

#include "libzel/conversion/intermediate_mapping.hpp"
#include "libzel/format.hpp"

namespace libzel {

using MappingEntry = std::pair<Poly, Poly>;

class MappingCursor {
  public:
    explicit MappingCursor(const IntermediateMapping *mapping) noexcept : mapping_(mapping) {}

    bool AtEnd() const noexcept;
    MappingEntry operator*() const;
    MappingCursor &operator++() noexcept {
        if (encoding_ < mapping_->body.encodings.size()) {
            ++encoding_;
        } else {
            ++one_to_one_;
        }
        return *this;
    }

  private:
    const IntermediateMapping *mapping_;
    std::size_t encoding_ = 0;
    std::size_t one_to_one_ = 0;
};

// The number of entries.
std::size_t MappingSize(const IntermediateMapping &mapping) noexcept;

// The mapping's entries joined by ", ", each "{:r}: {:r}" (`repr`) or "{:l}: {:l}".
void FormatMappingEntries(fmt::appender out, const IntermediateMapping &mapping, bool repr);

}  // namespace libzel

// "r": IntermediateMapping({...}) with both sides in repr form; "" and "l":
// {...} with both sides in LaTeX form.
template <>
struct fmt::formatter<libzel::IntermediateMapping> : libzel::detail::PrintFormatSpec<true> {
    auto format(const libzel::IntermediateMapping &mapping, format_context &ctx) const -> decltype(ctx.out()) {
        bool repr = form == libzel::detail::PrintFormat::Repr;
        auto out = fmt::format_to(ctx.out(), "{}", repr ? "IntermediateMapping({" : "{");
        libzel::FormatMappingEntries(out, mapping, repr);
        return fmt::format_to(out, "{}", repr ? "})" : "}");
    }
};
