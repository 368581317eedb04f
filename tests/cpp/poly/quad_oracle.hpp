// A brute-force model of sparse forms for tests: terms in an ordered map keyed
// by (row, column), the none id written as kNone so that it sorts last
// whatever the form's own none id.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#include "libzel/poly/quad_csr.hpp"

namespace libzel::testing {

// Adds up quadratic terms from packed blocks and compressed-row forms in one map, and turns that
// map into the form a test expects. AddPackedTerms and AddFormTerms add to whatever the map
// already holds, so blocks and forms can be mixed, even with different none ids. DropNegligible
// belongs after the last addition, because FormOf writes out every entry it is given.
// ExpectValidForm checks the layout rules of one form, while ExpectSameForm compares two forms
// array by array.
inline constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

using QuadTerms = std::map<std::pair<std::uint32_t, std::uint32_t>, double>;

inline std::uint32_t ToOracleId(std::uint32_t id, std::uint32_t none_id) { return id == none_id ? kNone : id; }

// Sums in the order given, starting from 0, and drops sums within 1e-10.
inline void DropNegligible(QuadTerms &terms) {
    // Both limits count as negligible. A NaN sum fails both comparisons and therefore stays in the
    // map.
    std::erase_if(terms, [](const auto &t) { return -1e-10 <= t.second && t.second <= 1e-10; });
}

inline void AddPackedTerms(QuadTerms &terms, const detail::QuadTermBlock &block, std::uint32_t none_id) {
    for (std::size_t i = 0; i < block.keys.size(); ++i) {
        const auto row = ToOracleId(detail::QuadKeyRow(block.keys[i]), none_id);
        const auto col = ToOracleId(detail::QuadKeyColumn(block.keys[i]), none_id);
        terms[{row, col}] += block.coefficients[i];
    }
}

inline void AddFormTerms(QuadTerms &terms, const detail::QuadCsr &form) {
    // Writing r + 1 < size() rather than r < size() - 1 keeps an empty offset array from wrapping
    // round, so such a form adds nothing.
    for (std::size_t r = 0; r + 1 < form.row_offsets.size(); ++r) {
        for (std::uint64_t k = form.row_offsets[r]; k < form.row_offsets[r + 1]; ++k) {
            terms[{ToOracleId(form.row_ids[r], form.none_id), ToOracleId(form.col_ids[k], form.none_id)}] +=
                form.values[k];
        }
    }
}

inline QuadTerms FormTerms(const detail::QuadCsr &form) {
    QuadTerms terms;
    AddFormTerms(terms, form);
    return terms;
}

// The one canonical form of a set of terms.
inline detail::QuadCsr FormOf(const QuadTerms &terms, std::uint32_t none_id) {
    // For example, {(0,1): 2, (kNone,0): 3} with none id 4 gives row_ids {0, 4}, row_offsets {0,
    // 1, 2}, col_ids {1, 0} and values {2, 3}. An empty map gives the none row alone, with offsets
    // {0, 0}.
    detail::QuadCsr form;
    form.none_id = none_id;
    form.row_offsets.push_back(0);
    const auto id = [none_id](std::uint32_t x) { return x == kNone ? none_id : x; };
    for (const auto &[key, value] : terms) {
        if (key.first == kNone) break;
        if (form.row_ids.empty() || form.row_ids.back() != key.first) {
            // A row's end offset is known only once the next row starts, so it is written here,
            // and after the loop for the last ordinary row.
            if (!form.row_ids.empty()) form.row_offsets.push_back(form.col_ids.size());
            form.row_ids.push_back(key.first);
        }
        form.col_ids.push_back(id(key.second));
        form.values.push_back(value);
    }
    if (!form.row_ids.empty()) form.row_offsets.push_back(form.col_ids.size());
    form.row_ids.push_back(none_id);
    for (auto it = terms.lower_bound({kNone, 0}); it != terms.end(); ++it) {
        form.col_ids.push_back(id(it->first.second));
        form.values.push_back(it->second);
    }
    form.row_offsets.push_back(form.col_ids.size());
    return form;
}

inline void ExpectValidForm(const detail::QuadCsr &form) {
    // These three assertions return on failure, which keeps the back(), front() and indexed reads
    // below within the arrays.
    ASSERT_FALSE(form.row_ids.empty());
    ASSERT_EQ(form.row_offsets.size(), form.row_ids.size() + 1);
    ASSERT_EQ(form.col_ids.size(), form.values.size());
    EXPECT_EQ(form.row_ids.back(), form.none_id);
    EXPECT_EQ(form.row_offsets.front(), 0u);
    EXPECT_EQ(form.row_offsets.back(), form.col_ids.size());
    for (std::size_t r = 0; r < form.row_ids.size(); ++r) {
        const bool none_row = r + 1 == form.row_ids.size();
        if (r > 0) EXPECT_LT(form.row_ids[r - 1], form.row_ids[r]);
        // Only the closing none row may be empty.
        if (!none_row) EXPECT_LT(form.row_offsets[r], form.row_offsets[r + 1]) << "empty row " << r;
        for (std::uint64_t k = form.row_offsets[r]; k < form.row_offsets[r + 1]; ++k) {
            if (k > form.row_offsets[r]) EXPECT_LT(form.col_ids[k - 1], form.col_ids[k]);
            if (!none_row) {
                EXPECT_LE(form.row_ids[r], form.col_ids[k]);
                EXPECT_LT(form.col_ids[k], form.none_id);
            }
            // Stated as a negated range so that NaN passes as a stored value.
            EXPECT_FALSE(-1e-10 <= form.values[k] && form.values[k] <= 1e-10) << "value " << form.values[k];
        }
    }
}

inline void ExpectSameForm(const detail::QuadCsr &actual, const detail::QuadCsr &expected) {
    EXPECT_EQ(actual.none_id, expected.none_id);
    EXPECT_EQ(actual.row_ids, expected.row_ids);
    EXPECT_EQ(actual.row_offsets, expected.row_offsets);
    EXPECT_EQ(actual.col_ids, expected.col_ids);
    // Exact comparison: the expected sums must be formed in an order that rounds the same way, and
    // a NaN would never match.
    EXPECT_EQ(actual.values, expected.values);
}

}  // namespace libzel::testing
