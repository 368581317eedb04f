#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/poly_chunks.hpp"
#include "libzel/poly/poly_power.hpp"
#include "libzel/process/thread_pool.hpp"

namespace libzel {
namespace {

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

}  // namespace

Poly Square(const Poly &p) {
    std::vector<Poly::Term> decoded;
    if (p.sparse_form()) decoded = detail::CollectTerms(p.begin(), p.end());
    const std::span<const Poly::Term> terms =
        p.sparse_form() ? std::span<const Poly::Term>(decoded) : std::span<const Poly::Term>(p.terms().values());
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

// Squares p once per bit of the exponent and multiplies in the squares of the
// set bits: about 2 log2(n) products instead of n - 1, so x ** 10**9 on a
// Binary or Ising x (whose squares reduce) is immediate.
Poly Pow(const Poly &p, std::uint64_t exponent) {
    if (exponent == 0) return Poly(1.0);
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

}  // namespace libzel
