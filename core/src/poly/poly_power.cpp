// Squares and powers. A power is a copy of its base multiplied in place by
// the base, once per further unit of the exponent, wherever those products
// are estimated to take at most kMostProductSeconds; past that bound a power
// takes the cheapest by an estimate of three roads instead: the multinomial
// expansion (one term per way of sharing the exponent among the terms),
// repeated squaring, or those same products.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/poly_chunks.hpp"
#include "libzel/poly/poly_power.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/thread_pool.hpp"

namespace libzel {
namespace {

constexpr double kInfinite = std::numeric_limits<double>::infinity();

// Row i: the square of term i, then twice its product with every later term.
template <typename Sink>
void SquareRows(std::span<const Poly::Term> terms, std::uint64_t first, std::uint64_t last, const Poly &p,
                Sink &sink) {
    for (std::uint64_t i = first; i < last; ++i) {
        const auto &[ki, ci] = terms[i];
        sink.AddTerm(MultiplySymbols(ki, ki, p), ci * ci);
        const double twice = 2 * ci;
        for (std::uint64_t j = i + 1; j < terms.size(); ++j) {
            sink.AddTerm(MultiplySymbols(ki, terms[j].first, p), twice * terms[j].second);
        }
    }
}

// The products of rows [a, b) of n.
std::uint64_t ProductsOfRows(std::uint64_t n, std::uint64_t a, std::uint64_t b) {
    if (a >= b) return 0;
    return n * (b - a) - (a + b - 1) * (b - a) / 2;
}

// Random access to the terms of p: its term vector, or `decoded`.
std::span<const Poly::Term> TermsOf(const Poly &p, std::vector<Poly::Term> &decoded) {
    if (!p.sparse_form()) return p.terms().values();
    decoded = detail::CollectTerms(p.begin(), p.end());
    return decoded;
}

// n choose k as a double; infinite past 1e300.
double Binomial(double n, double k) {
    if (k < 0 || k > n) return 0.0;
    k = std::min(k, n - k);
    // C(n, k) >= 2^k for n >= 2k, so a larger k overflows anyway.
    if (k > 1100) return kInfinite;
    double value = 1.0;
    for (double i = 1; i <= k; ++i) {
        value = value * (n - k + i) / i;
        if (value > 1e300) return kInfinite;
    }
    return value;
}

// What the estimates know of the base: its term count, its degree, and its
// variables split into those whose powers grow (Integer, Real) and those
// whose powers reduce (Binary, Ising).
struct PowerShape {
    double terms = 0;
    double degree = 0;
    double growing = 0;
    double reducing = 0;

    // A bound on the term count of p^k: no more than the ways of sharing k
    // among the terms, nor than the monomials the variables can form, a
    // reducing variable at most once and at most k * degree of them.
    double SizeBound(double k) const {
        const double monomials = Binomial(k * degree + growing, growing) * Subsets(reducing, k * degree);
        return std::min(Binomial(k + terms - 1, terms - 1), monomials);
    }
    // The subsets of at most `size` of n things; infinite past 1e300.
    static double Subsets(double n, double size) {
        if (size >= n) return std::exp2(std::min(n, 1100.0));
        double total = 1, ways = 1;
        for (double j = 1; j <= size; ++j) {
            ways = ways * (n - j + 1) / j;
            total += ways;
            if (total > 1e300) return kInfinite;
        }
        return total;
    }
    // The ids in a key of p^k, plus one: the work of making it.
    double KeyWork(double k) const { return 1 + (growing > 0 ? k * degree : std::min(k * degree, reducing)); }
    // Work of the product of p^a and p^b.
    double ProductWork(double a, double b) const { return SizeBound(a) * SizeBound(b) * KeyWork(a + b); }
};

PowerShape ShapeOf(std::span<const Poly::Term> terms, const VariableAllocator *allocator) {
    PowerShape shape;
    shape.terms = static_cast<double>(terms.size());
    std::vector<IndexType> ids;
    for (const auto &[key, c] : terms) {
        shape.degree = std::max(shape.degree, static_cast<double>(key.size()));
        ids.insert(ids.end(), key.begin(), key.end());
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (IndexType id : ids) {
        const VariableType type = allocator->record(id).type;
        (type == VariableType::Binary || type == VariableType::Ising ? shape.reducing : shape.growing) += 1;
    }
    return shape;
}

// Each way of sharing n walks the m terms once besides making its key. The
// walk recurses once per term, so a base of many terms (whose powers
// multiplication makes cheaper anyway) is not expanded.
constexpr double kMostExpandedTerms = 64;

double MultinomialWork(const PowerShape &s, std::uint64_t n) {
    if (s.terms > kMostExpandedTerms) return kInfinite;
    return Binomial(static_cast<double>(n) + s.terms - 1, s.terms - 1) * (s.terms + s.KeyWork(static_cast<double>(n)));
}

// Follows Pow's squaring loop below.
double SquaringWork(const PowerShape &s, std::uint64_t n) {
    double work = 0, square = 1, power = 0;
    while (true) {
        if (n & 1) {
            if (power > 0) work += s.ProductWork(power, square);
            power += square;
        }
        n >>= 1;
        if (n == 0) return work;
        work += s.ProductWork(square, square) / 2;
        square *= 2;
    }
}

// Stops counting once past `enough`.
double MultiplicationWork(const PowerShape &s, std::uint64_t n, double enough) {
    // A billion products of one term each already lose to squaring.
    if (n > (std::uint64_t{1} << 22)) return kInfinite;
    double work = 0;
    for (std::uint64_t k = 1; k < n && work <= enough; ++k) {
        work += s.ProductWork(static_cast<double>(k), 1);
    }
    return work;
}

// What the in-place products of a power take on one thread, as measured on
// a development machine: each product term its place in the product's table
// (the larger tables' cache misses included), each id of its key its copy,
// and each product its builder and result.
constexpr double kSecondsPerTerm = 150e-9;
constexpr double kSecondsPerId = 3e-9;
constexpr double kSecondsPerProduct = 200e-9;

// The in-place products of a power are taken up to this estimate.
constexpr double kMostProductSeconds = 1.0;

// The n - 1 in-place products of p^n; stops counting once past `enough`.
double InPlaceProductSeconds(const PowerShape &s, std::uint64_t n, double enough) {
    if (static_cast<double>(n - 1) * kSecondsPerProduct > enough) return kInfinite;
    const double base = s.SizeBound(1);
    double seconds = 0;
    for (std::uint64_t k = 1; k < n && seconds <= enough; ++k) {
        const double k1 = static_cast<double>(k);
        const double ids = s.KeyWork(k1 + 1) - 1;
        seconds += s.SizeBound(k1) * base * (kSecondsPerTerm + kSecondsPerId * ids) + kSecondsPerProduct;
    }
    return seconds;
}

// Powers by squaring: about 2 log2(n) products instead of n - 1, so that
// x ** 10**9 on a Binary or Ising x (whose squares reduce) is immediate.
Poly PowBySquaring(const Poly &p, std::uint64_t exponent) {
    Poly square(p);
    std::optional<Poly> power;
    while (true) {
        if (exponent & 1) power = power ? square * *power : square;
        exponent >>= 1;
        if (exponent == 0) break;
        square = Square(square);
    }
    return std::move(*power);
}

// A copy of p, multiplied in place by p until it is p^exponent.
Poly PowByMultiplication(const Poly &p, std::uint64_t exponent) {
    Poly power(p);
    for (std::uint64_t k = 1; k < exponent; ++k) power *= p;
    return power;
}

// The multinomial expansion: for every k_1 + ... + k_m = n, the term
// n! / (k_1! ... k_m!) c_1^k_1 ... c_m^k_m t_1^k_1 ... t_m^k_m. The key of
// t^k follows from how often each variable occurs in it (a Binary once at
// most, an Ising at most once by parity), so it is made from counts without
// the intermediate products. The k_1 run from n down, then k_2, and so on:
// the order in which repeated multiplication first meets each term.
class MultinomialExpansion {
  public:
    MultinomialExpansion(std::span<const Poly::Term> terms, const std::shared_ptr<VariableAllocator> &allocator,
                         PolyBuilder &builder)
        : terms_(terms), allocator_(allocator.get()), builder_(builder), exponents_(terms.size(), 0) {}

    void Expand(std::uint64_t n) { ExpandFrom(0, n, 1.0); }

  private:
    void ExpandFrom(std::size_t i, std::uint64_t rest, double coefficient) {
        const double c = terms_[i].second;
        if (i + 1 == terms_.size()) {
            exponents_[i] = rest;
            Emit(coefficient * std::pow(c, static_cast<double>(rest)));
            exponents_[i] = 0;
            return;
        }
        // C(rest, k) for k from rest down to 0.
        double ways = 1.0;
        for (std::uint64_t k = rest;; --k) {
            exponents_[i] = k;
            ExpandFrom(i + 1, rest - k, coefficient * ways * std::pow(c, static_cast<double>(k)));
            if (k == 0) break;
            ways = ways * static_cast<double>(k) / static_cast<double>(rest - k + 1);
        }
        exponents_[i] = 0;
    }

    void Emit(double coefficient) {
        counts_.clear();
        for (std::size_t i = 0; i < terms_.size(); ++i) {
            if (exponents_[i] == 0) continue;
            for (IndexType id : terms_[i].first) counts_.emplace_back(id, exponents_[i]);
        }
        std::sort(counts_.begin(), counts_.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        // Equal ids merge; the variable type then reduces the count.
        std::size_t out = 0;
        std::uint64_t size = 0;
        for (std::size_t j = 0; j < counts_.size();) {
            auto [id, count] = counts_[j];
            for (++j; j < counts_.size() && counts_[j].first == id; ++j) count += counts_[j].second;
            switch (allocator_->record(id).type) {
                case VariableType::Binary: count = 1; break;
                case VariableType::Ising: count %= 2; break;
                case VariableType::Integer:
                case VariableType::Real: break;
            }
            counts_[out++] = {id, count};
            size += count;
        }
        Symbols key = Symbols::WithSize(size);
        IndexType *ids = key.data();
        for (std::size_t j = 0; j < out; ++j) ids = std::fill_n(ids, counts_[j].second, counts_[j].first);
        builder_.AddTerm(std::move(key), coefficient);
    }

    std::span<const Poly::Term> terms_;
    const VariableAllocator *allocator_;
    PolyBuilder &builder_;
    std::vector<std::uint64_t> exponents_;
    std::vector<std::pair<IndexType, std::uint64_t>> counts_;
};

Poly PowByMultinomial(const Poly &p, std::span<const Poly::Term> terms, std::uint64_t exponent, double expected) {
    PolyBuilder builder(p.allocator(), static_cast<std::uint64_t>(std::min(expected, 1e7)));
    MultinomialExpansion(terms, p.allocator(), builder).Expand(exponent);
    return builder.Build();
}

}  // namespace

Poly Square(const Poly &p) {
    std::vector<Poly::Term> decoded;
    const std::span<const Poly::Term> terms = TermsOf(p, decoded);
    const std::uint64_t n = terms.size();
    const std::uint64_t products = n * (n + 1) / 2;

    PolyBuilder builder(p.allocator(), products);
    const std::size_t chunks = detail::SquareChunkCount(n, products, p.Degree(), detail::PolyThreadLimit(), NumThreads);
    if (chunks <= 1) {
        SquareRows(terms, 0, n, p, builder);
        return builder.Build();
    }
    const std::vector<std::uint64_t> bounds = detail::SquareRowBoundaries(n, chunks);
    auto buffers = GlobalThreadPool.ParallelCollect<std::uint64_t>(
        0, chunks, chunks, [&](std::uint64_t x, std::uint64_t y) {
            const std::uint64_t first = bounds[x], last = bounds[y];
            PolyBuilder::Buffer buffer(builder.allocator(), builder.variable_count(), builder.speculative(),
                                       ProductsOfRows(n, first, last));
            SquareRows(terms, first, last, p, buffer);
            return buffer;
        });
    builder.ReserveBuffers(buffers.size());
    for (auto &buffer : buffers) builder.AddBuffer(std::move(buffer));
    return builder.Build();
}

Poly Pow(const Poly &p, std::uint64_t exponent) {
    if (exponent == 0) return Poly(1.0);
    if (exponent == 2) return Square(p);
    if (exponent == 1 || p.size() == 0) return Poly(p);

    std::vector<Poly::Term> decoded;
    const std::span<const Poly::Term> terms = TermsOf(p, decoded);
    const bool has_variables = std::ranges::any_of(terms, [](const Poly::Term &t) { return !t.first.empty(); });
    PowerShape shape;
    if (has_variables) {
        shape = ShapeOf(terms, p.allocator().get());
    } else {
        shape.terms = static_cast<double>(terms.size());
    }
    if (InPlaceProductSeconds(shape, exponent, kMostProductSeconds) <= kMostProductSeconds) {
        return PowByMultiplication(p, exponent);
    }
    const double multinomial = MultinomialWork(shape, exponent);
    const double squaring = SquaringWork(shape, exponent);
    const double multiplication = MultiplicationWork(shape, exponent, std::min(multinomial, squaring));
    if (std::isfinite(multinomial) && multinomial <= squaring && multinomial <= multiplication) {
        return PowByMultinomial(p, terms, exponent, shape.SizeBound(static_cast<double>(exponent)));
    }
    if (squaring <= multiplication) return PowBySquaring(p, exponent);
    return PowByMultiplication(p, exponent);
}

}  // namespace libzel
