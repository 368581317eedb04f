/*
 * Walks an intermediate mapping as one sequence of source variable to polynomial entries. A cursor
 * yields the encodings first and then the one-to-one pairs, while MappingSize and the formatter
 * rely on the same split.
 */
#include "libzel/result/mapping_entries.hpp"

#include "libzel/poly/format_poly.hpp"

namespace libzel {
namespace {

// A nonzero identity_count takes precedence, and id_map is then not consulted.
std::size_t OneToOneCount(const detail::IntermediateMappingBody &body) noexcept {
    return body.identity_count != 0 ? body.identity_count : body.id_map.size();
}

Poly Variable(const std::shared_ptr<VariableAllocator> &allocator, IndexType id) {
    return Poly(allocator, Symbols{id});
}

}  // namespace

// Both positions are compared for equality, so neither may step past its end. With 2 encodings and
// an identity_count of 3, the end is at 2 and 3.
bool MappingCursor::AtEnd() const noexcept {
    return encoding_ == mapping_->body.encodings.size() && one_to_one_ == OneToOneCount(mapping_->body);
}

// Must not be called at the end: the positions index the tables unchecked.
MappingEntry MappingCursor::operator*() const {
    const auto &body = mapping_->body;
    if (encoding_ < body.encodings.size()) {
        const auto &[source, poly] = body.encodings.values()[encoding_];
        return {Variable(mapping_->input_allocator, source), poly};
    }
    // Identity pairs are not stored: the position itself is the id on both sides, and just the
    // allocators differ.
    if (body.identity_count != 0) {
        auto id = static_cast<IndexType>(one_to_one_);
        return {Variable(mapping_->input_allocator, id), Variable(body.allocator, id)};
    }
    const auto &[source, target] = body.id_map.values()[one_to_one_];
    return {Variable(mapping_->input_allocator, source), Variable(body.allocator, target)};
}

std::size_t MappingSize(const IntermediateMapping &mapping) noexcept {
    return mapping.body.encodings.size() + OneToOneCount(mapping.body);
}

void FormatMappingEntries(fmt::appender out, const IntermediateMapping &mapping, bool repr) {
    bool first = true;
    for (MappingCursor cursor(&mapping); !cursor.AtEnd(); ++cursor) {
        if (!first) out = fmt::format_to(out, ", ");
        first = false;
        auto [key, value] = *cursor;
        out = repr ? fmt::format_to(out, "{:r}: {:r}", key, value) : fmt::format_to(out, "{:l}: {:l}", key, value);
    }
}

}  // namespace libzel
