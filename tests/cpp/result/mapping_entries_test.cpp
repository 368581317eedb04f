/*
 * Checks how an IntermediateMapping is walked by MappingCursor, counted by MappingSize and printed
 * by Format. A test fills a detail::IntermediateMappingBody with encodings, one-to-one pairs or an
 * identity range and moves it into a mapping. Expected keys are variables of the input allocator
 * and expected values are polynomials over the intermediate one. The printed text is compared with
 * a string joined from the same pairs, so printing and walking must agree on the order.
 */
#include "libzel/result/mapping_entries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../poly/poly_support.hpp"
#include "libzel/poly/format_poly.hpp"

namespace libzel {
namespace {

using testing::MakeRealAllocator;
using testing::Var;
using testing::operator*;

std::vector<MappingEntry> Entries(const IntermediateMapping &mapping) {
    std::vector<MappingEntry> entries;
    for (MappingCursor cursor(&mapping); !cursor.AtEnd(); ++cursor) entries.push_back(*cursor);
    return entries;
}

struct MappingEntries : ::testing::Test {
    std::shared_ptr<VariableAllocator> input = MakeRealAllocator(6);
    std::shared_ptr<VariableAllocator> intermediate = MakeRealAllocator(8);
};

TEST_F(MappingEntries, EncodingsComeFirstThenTheOneToOnePairs) {
    detail::IntermediateMappingBody body;
    Poly five = Var(intermediate, 0) + Var(intermediate, 1);
    // Encodings go in as 5, then 2, and are expected back that way, so their order is that of
    // insertion and not of the ids.
    Poly two = 3.0 * Var(intermediate, 2);
    body.encodings.try_emplace(5, five);
    body.encodings.try_emplace(2, two);
    body.id_map.try_emplace(0, 7);
    body.id_map.try_emplace(1, 3);
    body.allocator = intermediate;
    IntermediateMapping mapping(input, std::move(body));

    auto entries = Entries(mapping);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(MappingSize(mapping), 4u);
    std::vector<Poly> keys{Var(input, 5), Var(input, 2), Var(input, 0), Var(input, 1)};
    std::vector<Poly> values{five, two, Var(intermediate, 7), Var(intermediate, 3)};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_TRUE(entries[k].first == keys[k]) << k;
        EXPECT_EQ(entries[k].first.allocator(), input);
        EXPECT_TRUE(entries[k].second == values[k]) << k;
    }

    std::string repr_entries, latex_entries;
    for (std::size_t k = 0; k < 4; ++k) {
        if (k) repr_entries += ", ", latex_entries += ", ";
        repr_entries += Format("{:r}: {:r}", keys[k], values[k]);
        latex_entries += Format("{:l}: {:l}", keys[k], values[k]);
    }
    EXPECT_EQ(Format("{:r}", mapping), "IntermediateMapping({" + repr_entries + "})");
    EXPECT_EQ(Format("{}", mapping), "{" + latex_entries + "}");
    EXPECT_EQ(Format("{:l}", mapping), "{" + latex_entries + "}");
    // fmt::runtime puts off the check of the format string until the call, so the unknown spec "x"
    // shows up as an exception and not as a compile error.
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), mapping), fmt::format_error);
}

TEST_F(MappingEntries, IdentityRangeListsIdsInAscendingOrder) {
    detail::IntermediateMappingBody body;
    // A count of 3 stands for the pairs 0 to 0, 1 to 1 and 2 to 2, with no stored entry for them.
    body.identity_count = 3;
    body.allocator = intermediate;
    IntermediateMapping mapping(input, std::move(body));
    auto entries = Entries(mapping);
    ASSERT_EQ(entries.size(), 3u);
    for (IndexType id = 0; id < 3; ++id) {
        EXPECT_TRUE(entries[id].first == Var(input, id));
        EXPECT_TRUE(entries[id].second == Var(intermediate, id));
    }
}

TEST_F(MappingEntries, EmptyMappingPrintsEmptyBraces) {
    IntermediateMapping mapping;
    EXPECT_TRUE(MappingCursor(&mapping).AtEnd());
    EXPECT_EQ(MappingSize(mapping), 0u);
    EXPECT_EQ(Format("{:r}", mapping), "IntermediateMapping({})");
    EXPECT_EQ(Format("{}", mapping), "{}");
}

}  // namespace
}  // namespace libzel
