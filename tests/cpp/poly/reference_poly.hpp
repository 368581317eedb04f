// A brute-force polynomial for tests: sorted id vectors mapped to
// coefficients in a std::map, with the variable-type rules applied to every
// key (Binary x*x = x, Ising s*s = 1) and the 1e-10 zero rule applied to every
// stored coefficient. Slow and obvious on purpose.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::testing {

class ReferencePoly {
  public:
    using Key = std::vector<IndexType>;

    explicit ReferencePoly(std::vector<VariableType> types = {}) : types_(std::move(types)) {}

    // The reference of an existing polynomial, its keys taken as stored.
    static ReferencePoly Of(const Poly &p, std::vector<VariableType> types = {}) {
        ReferencePoly ref(std::move(types));
        for (const auto &[key, c] : p) {
            Key ids(key.begin(), key.end());
            EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << "unsorted key";
            EXPECT_FALSE(IsZero(c)) << "stored coefficient within the zero tolerance";
            EXPECT_TRUE(ref.terms_.emplace(ids, c).second) << "duplicate key";
        }
        return ref;
    }

    static bool IsZero(double c) { return -1e-10 <= c && c <= 1e-10; }

    const std::map<Key, double> &terms() const { return terms_; }

    // Adds c times the monomial of `ids` (any order, repeats allowed).
    void AddTerm(Key ids, double c) {
        if (IsZero(c)) return;
        Key key = Normalize(std::move(ids));
        auto [it, inserted] = terms_.emplace(key, c);
        if (inserted) return;
        it->second += c;
        if (IsZero(it->second)) terms_.erase(it);
    }

    ReferencePoly &operator+=(const ReferencePoly &other) {
        for (const auto &[key, c] : other.terms_) AddTerm(key, c);
        return *this;
    }
    ReferencePoly &operator-=(const ReferencePoly &other) {
        for (const auto &[key, c] : other.terms_) AddTerm(key, -c);
        return *this;
    }
    ReferencePoly &Scale(double x) {
        if (IsZero(x)) {
            terms_.clear();
            return *this;
        }
        return Map([x](double c) { return c * x; });
    }
    ReferencePoly &Divide(double x) {
        return Map([x](double c) { return c / x; });
    }

    // Every pair of terms multiplied; contributions to one key are summed
    // before the zero rule applies.
    ReferencePoly Times(const ReferencePoly &other) const {
        std::map<Key, double> sums;
        for (const auto &[ka, ca] : terms_) {
            for (const auto &[kb, cb] : other.terms_) {
                Key ids = ka;
                ids.insert(ids.end(), kb.begin(), kb.end());
                sums[Normalize(std::move(ids))] += ca * cb;
            }
        }
        ReferencePoly product(types_);
        for (const auto &[key, c] : sums) {
            if (!IsZero(c)) product.terms_.emplace(key, c);
        }
        return product;
    }

    Key Normalize(Key ids) const {
        std::sort(ids.begin(), ids.end());
        Key key;
        for (std::size_t i = 0; i < ids.size();) {
            std::size_t j = i;
            while (j < ids.size() && ids[j] == ids[i]) ++j;
            std::size_t n = j - i;
            VariableType type = ids[i] < types_.size() ? types_[ids[i]] : VariableType::Real;
            if (n >= 2 && type == VariableType::Binary) n = 1;
            if (n >= 2 && type == VariableType::Ising) n %= 2;
            key.insert(key.end(), n, ids[i]);
            i = j;
        }
        return key;
    }

  private:
    template <typename Op>
    ReferencePoly &Map(Op op) {
        for (auto it = terms_.begin(); it != terms_.end();) {
            it->second = op(it->second);
            it = IsZero(it->second) ? terms_.erase(it) : std::next(it);
        }
        return *this;
    }

    std::vector<VariableType> types_;
    std::map<Key, double> terms_;
};

// Same keys, and coefficients equal within `tolerance` (NaN matches NaN).
inline ::testing::AssertionResult SameTerms(const Poly &p, const ReferencePoly &expected, double tolerance = 0.0) {
    ReferencePoly actual = ReferencePoly::Of(p);
    auto describe = [](const ReferencePoly::Key &key) {
        std::string text = "(";
        for (IndexType id : key) text += std::to_string(id) + ",";
        return text + ")";
    };
    for (const auto &[key, c] : expected.terms()) {
        auto it = actual.terms().find(key);
        if (it == actual.terms().end()) return ::testing::AssertionFailure() << "missing term " << describe(key);
        bool same = std::isnan(c) ? std::isnan(it->second) : c == it->second || std::abs(c - it->second) <= tolerance;
        if (!same) {
            return ::testing::AssertionFailure()
                   << "term " << describe(key) << ": expected " << c << ", got " << it->second;
        }
    }
    for (const auto &[key, c] : actual.terms()) {
        if (!expected.terms().contains(key)) return ::testing::AssertionFailure() << "extra term " << describe(key);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace libzel::testing
