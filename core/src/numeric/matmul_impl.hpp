// The body of the matrix-product template; included only by the matmul_<type>.cpp
// units, each instantiating it for one element type.
//
// An element of a product is Σ_l left_l · right_l over pairs of a Poly, a
// number (a NumPy element) or a single scaled variable on either side. The
// per-kind work is in the overloads of AddPair and TermCount; the drivers,
// the kernel and its parallel loop are written once for every kind.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "dense_product.hpp"
#include "dense_quadratic_form.hpp"
#include "einsum_loop.hpp"
#include "libzel/array/elementwise.hpp"
#include "libzel/numeric/matmul.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/process/thread_pool.hpp"
#include "product_plan.hpp"

namespace libzel::detail {

template <typename T>
concept ProductNumber = std::is_arithmetic_v<T> || std::same_as<T, Bool8>;

// One element of an operand whose elements are all c·x: read from the flat
// record of the scan, never from the polynomial.
struct SingleVariable {
    IndexType id;
    double coefficient;
};

struct SingleVariableReader {
    const IndexType *ids;
    const double *coefficients;
    SingleVariable operator[](std::ptrdiff_t k) const noexcept { return {ids[k], coefficients[k]}; }
};

// --- Terms of one pair -----------------------------------------------------------

inline std::uint64_t TermCount(const Poly &p) noexcept { return p.size(); }
template <typename T>
std::uint64_t TermCount(const T &) noexcept {
    return 1;
}

// One term into a builder or a pool chunk's buffer, by its degree.
template <typename Target>
void AddKeyedTerm(Target &target, const Symbols &key, double c) {
    switch (key.size()) {
        case 0: return target.AddConstant(c);
        case 1: return target.AddLinearTerm(key[0], c);
        default: return target.AddTerm(key, c);
    }
}

// p · w in either argument order; a factor within the zero tolerance adds
// nothing (NaN and infinities do add).
template <typename Target>
void AddScaled(Target &target, const Poly &p, double w) {
    if (IsWithinZeroTolerance(w)) return;
    for (const Poly::Term &t : p) AddKeyedTerm(target, t.first, t.second * w);
}
template <typename Target>
void AddScaled(Target &target, double w, const Poly &p) {
    AddScaled(target, p, w);
}

// The product of two terms, typed by the builder's allocator, which is the
// one allocator of every operand element (`a` holds the left term).
template <typename Target>
void AddTermProduct(Target &target, const Poly::Term &x, const Poly::Term &y, const Poly &a) {
    const Symbols &p = x.first, &q = y.first;
    const double c = x.second * y.second;
    if (p.size() == 1 && q.size() == 1) {
        target.AddQuadraticTerm(p[0], q[0], c);
    } else if (p.empty() || q.empty()) {
        AddKeyedTerm(target, p.empty() ? q : p, c);
    } else {
        target.AddTerm(MultiplySymbols(p, q, a), c);
    }
}

// a's sparse form times one term y of degree at most one, read from the
// form's arrays without decoding a key per entry.
template <typename Target>
void AddSparseTimesTerm(Target &target, const QuadCsr &form, const Poly::Term &y, const Poly &a) {
    const IndexType none = form.none_id;
    for (std::size_t row = 0; row + 1 < form.row_offsets.size(); ++row) {
        const IndexType r = form.row_ids[row];
        std::size_t begin = form.row_offsets[row];
        if (r == none && y.first.size() == 1) {
            // The linear terms times the variable in one run; the constant, last, follows.
            std::size_t stop = form.row_offsets[row + 1];
            if (stop > begin && form.col_ids[stop - 1] == none) --stop;
            target.AddQuadraticTerms(std::span(form.col_ids).subspan(begin, stop - begin), y.first[0],
                                     std::span(form.values).subspan(begin, stop - begin), y.second);
            begin = stop;
        }
        for (std::size_t k = begin; k < form.row_offsets[row + 1]; ++k) {
            const IndexType c = form.col_ids[k];
            const double v = form.values[k] * y.second;
            if (r != none) {
                AddTermProduct(target, {Symbols::Pair(r, c), form.values[k]}, y, a);
            } else if (c == none) {
                AddKeyedTerm(target, y.first, v);
            } else if (y.first.empty()) {
                target.AddLinearTerm(c, v);
            } else {
                target.AddQuadraticTerm(c, y.first[0], v);
            }
        }
    }
}

// Every term product of a · b; a single right term (a variable, a number)
// is read once.
template <typename Target>
void AddProduct(Target &target, const Poly &a, const Poly &b) {
    if (b.size() == 1) {
        const Poly::Term y = b.FrontTerm();
        if (a.sparse_form() && y.first.size() <= 1) return AddSparseTimesTerm(target, *a.sparse_form(), y, a);
        for (const Poly::Term &x : a) AddTermProduct(target, x, y, a);
        return;
    }
    for (const Poly::Term &x : a) {
        for (const Poly::Term &y : b) AddTermProduct(target, x, y, a);
    }
}

template <typename Target>
void AddPair(Target &target, const Poly &a, const Poly &b) {
    AddProduct(target, a, b);
}
template <typename Target, ProductNumber N>
void AddPair(Target &target, const Poly &a, N b) {
    AddScaled(target, a, NumberToDouble(b));
}
template <typename Target, ProductNumber N>
void AddPair(Target &target, N a, const Poly &b) {
    AddScaled(target, NumberToDouble(a), b);
}
template <typename Target>
void AddPair(Target &target, SingleVariable a, SingleVariable b) {
    target.AddQuadraticTerm(a.id, b.id, a.coefficient * b.coefficient);
}
template <typename Target, ProductNumber N>
void AddPair(Target &target, SingleVariable a, N b) {
    const double w = NumberToDouble(b);
    if (!IsWithinZeroTolerance(w)) target.AddLinearTerm(a.id, a.coefficient * w);
}
template <typename Target, ProductNumber N>
void AddPair(Target &target, N a, SingleVariable b) {
    AddPair(target, b, a);
}

// The terms of an element of single variables times numbers, which can only
// be linear, in the order a builder sized for the pair count gives them:
// pair order, a repeated id summed where it first stood, unless the builder
// would bet on the sparse form, whose order is by id. While the kept ids
// ascend the two orders agree, and the terms go straight into the form that
// builder gives (its sparse form, or its table in pair order) without its
// hashing; at the first id out of order they go on sorted (the builder's
// bet) or through a builder.
class LinearTerms {
  public:
    // Traced, the element's builder names `where`, the kernel that makes it.
    LinearTerms(const std::shared_ptr<VariableAllocator> &allocator, std::uint64_t expected,
                std::source_location where = std::source_location::current());

    void AddLinearTerm(IndexType id, double c) {
        if (mode_ != Mode::kAscending || (kept_ != 0 && id <= col_ids_[kept_ - 1]) || kept_ == col_ids_.size())
            return AddOutOfOrder(id, c);
        col_ids_[kept_] = id;
        values_[kept_] = c;
        ++kept_;
        negligible_ = negligible_ || IsWithinZeroTolerance(c);
    }
    // AddPair for pairs l < count, variable_at(l) with number_at(l), as one
    // loop over locals while the ids ascend.
    template <typename VariableAt, typename NumberAt>
    void AddPairs(std::size_t count, VariableAt variable_at, NumberAt number_at) {
        std::size_t l = 0;
        if (mode_ == Mode::kAscending) {
            std::uint32_t *ids = col_ids_.data();
            double *values = values_.data();
            const std::size_t room = col_ids_.size();
            std::size_t kept = kept_;
            bool negligible = negligible_;
            for (; l < count; ++l) {
                const SingleVariable v = variable_at(l);
                const double w = number_at(l);
                if (IsWithinZeroTolerance(w)) continue;
                if ((kept != 0 && v.id <= ids[kept - 1]) || kept == room) break;
                const double c = v.coefficient * w;
                ids[kept] = v.id;
                values[kept] = c;
                ++kept;
                negligible = negligible || IsWithinZeroTolerance(c);
            }
            kept_ = kept;
            negligible_ = negligible;
        }
        for (; l < count; ++l) {
            const double w = number_at(l);
            if (!IsWithinZeroTolerance(w)) AddLinearTerm(variable_at(l).id, variable_at(l).coefficient * w);
        }
    }

    // AddPairs for a fresh element whose variable ids ascend strictly in
    // pair order: no id can come out of order or past the room, so the loop
    // checks neither, and writes every pair, moving on past the kept ones.
    template <typename VariableAt, typename NumberAt>
    void AddAscendingPairs(std::size_t count, VariableAt variable_at, NumberAt number_at) {
        if (mode_ != Mode::kAscending || kept_ != 0 || count > col_ids_.size())
            return AddPairs(count, variable_at, number_at);
        std::uint32_t *ids = col_ids_.data();
        double *values = values_.data();
        std::size_t kept = 0;
        bool negligible = false;
        for (std::size_t l = 0; l < count; ++l) {
            const SingleVariable v = variable_at(l);
            const double w = number_at(l);
            const double c = v.coefficient * w;
            const bool keep = !IsWithinZeroTolerance(w);
            ids[kept] = v.id;
            values[kept] = c;
            negligible |= keep & IsWithinZeroTolerance(c);
            kept += keep;
        }
        kept_ = kept;
        negligible_ = negligible;
    }

    // AddAscendingPairs for pairs that lie side by side (variable l is ids[l]
    // with coefficients[l], its number numbers[l]) when no number and no
    // product is within the zero tolerance: one loop on vectors. False, with
    // nothing kept, otherwise.
    bool AddAscendingPairsSideBySide(std::size_t count, const IndexType *ids, const double *coefficients,
                                     const double *numbers) {
        if (mode_ != Mode::kAscending || kept_ != 0 || count > col_ids_.size()) return false;
        double *__restrict values = values_.data();
        double all_kept = 1.0;
        for (std::size_t l = 0; l < count; ++l) {
            const double w = numbers[l], c = coefficients[l] * w;
            values[l] = c;
            all_kept = std::min(std::abs(w), std::abs(c)) <= kZeroTolerance ? 0.0 : all_kept;
        }
        if (all_kept == 0.0) return false;
        std::copy_n(ids, count, col_ids_.data());
        kept_ = count;
        return true;
    }

    Poly Build();

  private:
    enum class Mode { kAscending, kSorted, kBuilder };

    void AddOutOfOrder(IndexType id, double c);
    void LeaveAscendingOrder();
    Poly BuildSorted();
    Poly FormOf(QuadArray<std::uint32_t> col_ids, QuadArray<double> values) const;
    Poly TableOf(std::span<const std::uint32_t> col_ids, std::span<const double> values) const;

    const std::shared_ptr<VariableAllocator> &allocator_;
    std::uint64_t expected_;
    Mode mode_ = Mode::kAscending;
    QuadArray<std::uint32_t> col_ids_;  // ascending: room for every pair, the first kept_ used
    QuadArray<double> values_;
    std::size_t kept_ = 0;
    bool negligible_ = false;  // ascending: a value within the zero tolerance, dropped at the end
    std::vector<SingleVariable> terms_;     // sorted: every term
    std::unique_ptr<PolyBuilder> builder_;  // builder: the table in pair order
};

// --- The kernel ------------------------------------------------------------------

// An element with this many term products or more is cut into pieces of
// pairs built in parallel; the cut depends on the pairs only, never on the
// thread count.
inline constexpr std::uint64_t kTermsPerPiece = 65536;

// Single variables with numbers on either side: every element is linear.
template <typename LeftReader, typename RightReader>
inline constexpr bool kLinearProduct =
    std::is_same_v<LeftReader, SingleVariableReader> != std::is_same_v<RightReader, SingleVariableReader> &&
    !std::is_same_v<LeftReader, const Poly *> && !std::is_same_v<RightReader, const Poly *>;

// The two products. Each is a kernel of its own, so that the source place an
// element's builder names in its trace lines tells a matmul element from a
// dot element.
struct MatMulProduct {
    static ProductPlan Plan(const OperandLayout &a, const OperandLayout &b) { return PlanMatMul(a, b); }
};
struct DotProduct {
    static ProductPlan Plan(const OperandLayout &a, const OperandLayout &b) { return PlanDot(a, b); }
};

template <typename Product, typename LeftReader, typename RightReader>
class ProductKernel {
  public:
    // `slice_allocators`, when not empty, holds one allocator per matrix of
    // a batch, which the elements of that matrix are built under.
    ProductKernel(const ProductPlan &plan, LeftReader left, RightReader right,
                  const std::shared_ptr<VariableAllocator> &allocator,
                  std::span<const std::shared_ptr<VariableAllocator>> slice_allocators = {})
        : plan_(plan), left_(left), right_(right), allocator_(allocator), slice_allocators_(slice_allocators) {}

    void Fill(Poly *out, std::size_t count) const {
        const std::size_t threads = ProductThreadLimit();
        if (count == 1 && !kLinearProduct<LeftReader, RightReader>) {
            out[0] = BuildLarge(0, threads);
            return;
        }
        const auto build = [&](std::size_t begin, std::size_t end) {
            if constexpr (kLinearProduct<LeftReader, RightReader>) {
                const std::size_t block = LinearBlock();
                if (block == 1) {
                    AscendingRun run;
                    for (std::size_t e = begin; e < end; ++e) out[e] = BuildLinear(e, run);
                    return;
                }
                LinearPairs pairs;
                for (std::size_t e = begin; e < end; e += block)
                    BuildLinearBlock(out, e, std::min(end, e + block), pairs);
            } else {
                for (std::size_t e = begin; e < end; ++e) out[e] = Build(e);
            }
        };
        if (count == 0) return;
        // The matrices of a batch one after the other, each cut into blocks
        // of its rows, none for a single row: a one-row product runs on the
        // calling thread, and traced, the lines of a matrix all come before
        // those of the next.
        const std::size_t matrix = plan_.rows * plan_.cols;
        const std::size_t chunks = threads < 2 || plan_.rows < 2 ? 1 : std::min(plan_.rows, threads);
        for (std::size_t h = 0; h < count / matrix; ++h) {
            const auto rows = [&](std::size_t first, std::size_t last) {
                build(h * matrix + first * plan_.cols, h * matrix + last * plan_.cols);
            };
            GlobalThreadPool.ParallelFor<std::size_t>(0, plan_.rows, chunks, rows);
        }
    }

  private:
    struct Pairs {
        std::ptrdiff_t left, right;
    };

    Pairs First(std::size_t e) const {
        const std::size_t cols = plan_.cols;
        return {plan_.left_rows[e / cols], plan_.right_cols[(e / (plan_.rows * cols)) * cols + e % cols]};
    }

    std::uint64_t CountTerms(Pairs p, std::size_t from, std::size_t to) const {
        std::uint64_t total = 0;
        for (std::size_t l = from; l < to; ++l)
            total += TermCount(left_[p.left + Step(l, plan_.left_step)]) *
                     TermCount(right_[p.right + Step(l, plan_.right_step)]);
        return total;
    }

    template <typename Target>
    void AddPairs(Target &target, Pairs p, std::size_t from, std::size_t to) const {
        for (std::size_t l = from; l < to; ++l)
            AddPair(target, left_[p.left + Step(l, plan_.left_step)], right_[p.right + Step(l, plan_.right_step)]);
    }

    static std::ptrdiff_t Step(std::size_t l, std::ptrdiff_t step) { return static_cast<std::ptrdiff_t>(l) * step; }

    const std::shared_ptr<VariableAllocator> &AllocatorOf(std::size_t e) const {
        return slice_allocators_.empty() ? allocator_ : slice_allocators_[e / (plan_.rows * plan_.cols)];
    }

    Poly Build(std::size_t e) const {
        const Pairs p = First(e);
        PolyBuilder builder(AllocatorOf(e), CountTerms(p, 0, plan_.inner));
        AddPairs(builder, p, 0, plan_.inner);
        return builder.Build();
    }

    // Whether the variables of a linear element's pairs ascend strictly.
    // Neighbouring elements mostly walk the same run (x @ Q: every element
    // walks x), so the answer for the last run start is kept.
    struct AscendingRun {
        std::ptrdiff_t start = 0;
        bool known = false;
        bool ascends = false;
    };
    bool VariablesAscend(Pairs p, AscendingRun &run) const {
        const std::ptrdiff_t start = kNumbersLeft ? p.right : p.left;
        if (run.known && run.start == start) return run.ascends;
        const std::ptrdiff_t step = VariableStep();
        bool ascends = true;
        for (std::size_t l = 1; l < plan_.inner && ascends; ++l)
            ascends = VariableAt(p, Step(l - 1, step)).id < VariableAt(p, Step(l, step)).id;
        run = {start, true, ascends};
        return ascends;
    }

    Poly BuildLinear(std::size_t e, AscendingRun &run) const {
        const Pairs p = First(e);
        LinearTerms element(AllocatorOf(e), plan_.inner);
        const auto variable_at = [&](std::size_t l) { return VariableAt(p, Step(l, VariableStep())); };
        const auto number_at = [&](std::size_t l) { return NumberAt(p, Step(l, NumberStep())); };
        if (VariablesAscend(p, run)) {
            element.AddAscendingPairs(plan_.inner, variable_at, number_at);
        } else {
            element.AddPairs(plan_.inner, variable_at, number_at);
        }
        return element.Build();
    }

    // In a linear product: the side of the numbers and of the variables.
    static constexpr bool kNumbersLeft = !std::is_same_v<LeftReader, SingleVariableReader>;
    std::ptrdiff_t NumberStep() const { return kNumbersLeft ? plan_.left_step : plan_.right_step; }
    std::ptrdiff_t VariableStep() const { return kNumbersLeft ? plan_.right_step : plan_.left_step; }
    double NumberAt(Pairs p, std::ptrdiff_t at) const {
        if constexpr (kNumbersLeft) {
            return NumberToDouble(left_[p.left + at]);
        } else {
            return NumberToDouble(right_[p.right + at]);
        }
    }
    SingleVariable VariableAt(Pairs p, std::ptrdiff_t at) const {
        if constexpr (kNumbersLeft) {
            return right_[p.right + at];
        } else {
            return left_[p.left + at];
        }
    }

    // The pairs of a block of elements, element by element.
    struct LinearPairs {
        std::vector<SingleVariable> variables;
        std::vector<double> numbers;
        AscendingRun run;
    };

    // Neighbouring elements together: the side walked across its rows
    // (one element alone would walk down a column, a page apart per pair)
    // is copied out index by index, where it has the block's pairs side by
    // side; then each element is built alone, reading that copy and the
    // other side in place.
    void BuildLinearBlock(Poly *out, std::size_t begin, std::size_t end, LinearPairs &pairs) const {
        const std::size_t k = plan_.inner, count = end - begin;
        std::array<Pairs, kLinearBlock> firsts;
        for (std::size_t e = begin; e < end; ++e) firsts[e - begin] = First(e);
        const std::ptrdiff_t number_step = NumberStep(), variable_step = VariableStep();
        const bool copy_numbers = IsLongStep(number_step), copy_variables = IsLongStep(variable_step);
        pairs.numbers.resize(copy_numbers ? count * k : 0);
        pairs.variables.resize(copy_variables ? count * k : 0);
        for (std::size_t l = 0; l < k && (copy_numbers || copy_variables); ++l) {
            for (std::size_t b = 0; b < count; ++b) {
                if (copy_numbers) pairs.numbers[b * k + l] = NumberAt(firsts[b], Step(l, number_step));
                if (copy_variables) pairs.variables[b * k + l] = VariableAt(firsts[b], Step(l, variable_step));
            }
        }
        const auto build = [&]<bool kCopiedNumbers, bool kCopiedVariables>() {
            for (std::size_t b = 0; b < count; ++b) {
                LinearTerms element(AllocatorOf(begin + b), k);
                const SingleVariable *variables = pairs.variables.data() + b * k;
                const double *numbers = pairs.numbers.data() + b * k;
                const Pairs p = firsts[b];
                const auto variable_at = [&](std::size_t l) {
                    if constexpr (kCopiedVariables) {
                        return variables[l];
                    } else {
                        return VariableAt(p, Step(l, variable_step));
                    }
                };
                const auto number_at = [&](std::size_t l) {
                    if constexpr (kCopiedNumbers) {
                        return numbers[l];
                    } else {
                        return NumberAt(p, Step(l, number_step));
                    }
                };
                if (!kCopiedVariables && VariablesAscend(p, pairs.run)) {
                    if constexpr (kCopiedNumbers && !kCopiedVariables) {
                        if (variable_step == 1 && AddSideBySide(element, p, k, numbers)) {
                            out[begin + b] = element.Build();
                            continue;
                        }
                    }
                    element.AddAscendingPairs(k, variable_at, number_at);
                } else {
                    element.AddPairs(k, variable_at, number_at);
                }
                out[begin + b] = element.Build();
            }
        };
        if (copy_numbers && copy_variables) {
            build.template operator()<true, true>();
        } else if (copy_numbers) {
            build.template operator()<true, false>();
        } else {
            build.template operator()<false, true>();
        }
    }

    // The k variables of an element that lie side by side, with its copied
    // numbers, on vectors; false when the element needs the general loop.
    bool AddSideBySide(LinearTerms &element, Pairs p, std::size_t k, const double *numbers) const {
        if constexpr (std::is_same_v<LeftReader, SingleVariableReader> && !kNumbersLeft) {
            return element.AddAscendingPairsSideBySide(k, left_.ids + p.left, left_.coefficients + p.left, numbers);
        } else if constexpr (std::is_same_v<RightReader, SingleVariableReader> && kNumbersLeft) {
            return element.AddAscendingPairsSideBySide(k, right_.ids + p.right, right_.coefficients + p.right,
                                                        numbers);
        } else {
            return false;
        }
    }

    // A step past a cache line of numbers.
    static bool IsLongStep(std::ptrdiff_t step) { return std::abs(step) > 8; }

    // At most this many elements in a block, and a block's pairs within
    // kLinearBlockPairs.
    static constexpr std::size_t kLinearBlock = 16;
    static constexpr std::size_t kLinearBlockPairs = std::size_t{1} << 16;

    // Elements one at a time while each walks its operands in small steps,
    // which the hardware streams; a block while a step reaches past a cache
    // line.
    std::size_t LinearBlock() const {
        if (plan_.inner == 0 || (!IsLongStep(plan_.left_step) && !IsLongStep(plan_.right_step))) return 1;
        return std::clamp<std::size_t>(kLinearBlockPairs / plan_.inner, 1, kLinearBlock);
    }

    // One element of many term products: its pairs in pieces, each filling
    // a buffer of its own; the buffers join the builder in piece order.
    Poly BuildLarge(std::size_t e, std::size_t threads) const {
        const Pairs p = First(e);
        const std::uint64_t total = CountTerms(p, 0, plan_.inner);
        const std::size_t pieces =
            static_cast<std::size_t>(std::min<std::uint64_t>(total / kTermsPerPiece, plan_.inner));
        // Traced, the element goes through one builder, whose lines are
        // those of its own choices.
        const bool traced = IsPolyTraceEnabled();
        const std::shared_ptr<VariableAllocator> &allocator = AllocatorOf(e);
        if (threads < 2 && !traced && DenseProductTarget::Fits(allocator.get(), total)) {
            DenseProductTarget target(*allocator);
            for (std::size_t l = 0; l < plan_.inner && !target.failed(); ++l)
                AddPair(target, left_[p.left + Step(l, plan_.left_step)], right_[p.right + Step(l, plan_.right_step)]);
            if (!target.failed()) return target.Build(allocator);
        }
        PolyBuilder builder(allocator, total);
        // Pieces build the one builder's form only while every piece keeps
        // the sparse form: a table's order is that of the terms as they come.
        if (pieces < 2 || traced || !builder.speculative()) {
            AddPairs(builder, p, 0, plan_.inner);
            return builder.Build();
        }
        std::vector<std::optional<PolyBuilder::Buffer>> buffers(pieces);
        const auto piece = [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                const std::size_t from = plan_.inner * k / pieces, to = plan_.inner * (k + 1) / pieces;
                PolyBuilder::Buffer &buffer = buffers[k].emplace(builder.allocator(), builder.variable_count(),
                                                                 builder.speculative(), CountTerms(p, from, to));
                AddPairs(buffer, p, from, to);
            }
        };
        GlobalThreadPool.ParallelFor<std::size_t>(0, pieces, threads < 2 ? 1 : std::min(pieces, threads), piece);
        if (!std::all_of(buffers.begin(), buffers.end(), [](const auto &b) { return b->sparse(); })) {
            buffers.clear();
            PolyBuilder serial(allocator, total);
            AddPairs(serial, p, 0, plan_.inner);
            return serial.Build();
        }
        builder.ReserveBuffers(pieces);
        for (auto &buffer : buffers) builder.AddBuffer(std::move(*buffer));
        buffers.clear();
        return builder.Build();
    }

    const ProductPlan &plan_;
    LeftReader left_;
    RightReader right_;
    const std::shared_ptr<VariableAllocator> &allocator_;
    std::span<const std::shared_ptr<VariableAllocator>> slice_allocators_;
};

// --- Operands --------------------------------------------------------------------

inline OperandLayout LayoutOf(const PolyArray &a) { return {a.shape(), a.strides()}; }
template <typename T>
OperandLayout LayoutOf(const NumArray<T> &a) {
    return {a.shape(), a.strides()};
}

inline const PolyArray *PolyOperand(const PolyArray &a) { return &a; }
template <typename T>
const PolyArray *PolyOperand(const NumArray<T> &) {
    return nullptr;
}

// What the fast path reads in place of a polynomial operand: the scan of its
// elements, addressed in row-major order.
struct FastOperand {
    MonomialArray scan;
    std::vector<std::ptrdiff_t> strides;

    SingleVariableReader Reader() const { return {scan.ids.data(), scan.coefficients.data()}; }
};

inline std::optional<FastOperand> ScanSingleVariables(const PolyArray &a) {
    const PolyArray *operand = &a;
    auto scans = ExtractMonomialArrays(std::span(&operand, 1));
    if (!scans) return std::nullopt;
    return FastOperand{std::move(scans->front()), RowMajorStrides(a.shape())};
}
template <typename T>
std::optional<FastOperand> ScanSingleVariables(const NumArray<T> &) {
    return FastOperand{};  // numbers are read as they stand
}

inline OperandLayout FastLayoutOf(const PolyArray &a, const FastOperand &fast) { return {a.shape(), fast.strides}; }
template <typename T>
OperandLayout FastLayoutOf(const NumArray<T> &a, const FastOperand &) {
    return LayoutOf(a);
}

inline SingleVariableReader FastReaderOf(const PolyArray &, const FastOperand &fast) { return fast.Reader(); }
template <typename T>
const T *FastReaderOf(const NumArray<T> &a, const FastOperand &) {
    return a.data();
}

// A product of two vectors as a sum, in pair order, of scaled copies (one
// vector of numbers) or of pair products.
template <typename Left, typename Right>
Poly PairwiseSum(const Left &a, const Right &b, const ProductPlan &plan) {
    Poly sum;
    for (std::size_t t = 0; t < plan.inner; ++t) {
        const auto &x = a.data()[plan.left_rows[0] + static_cast<std::ptrdiff_t>(t) * plan.left_step];
        const auto &y = b.data()[plan.right_cols[0] + static_cast<std::ptrdiff_t>(t) * plan.right_step];
        if constexpr (std::is_same_v<Left, PolyArray> && std::is_same_v<Right, PolyArray>) {
            sum += x * y;
        } else if constexpr (std::is_same_v<Left, PolyArray>) {
            Poly copy = x;
            copy *= NumberToDouble(y);
            sum += std::move(copy);
        } else {
            Poly copy = y;
            copy *= NumberToDouble(x);
            sum += std::move(copy);
        }
    }
    return sum;
}

// The allocator of each matrix of a batch of `slices`: that of the
// polynomials the matrix reads, compared among themselves only, so matrices
// of different allocators, or of none, each keep their own.
template <typename Left, typename Right>
std::vector<std::shared_ptr<VariableAllocator>> SliceAllocators(const Left &a, const Right &b,
                                                               const ProductPlan &plan, std::size_t slices) {
    std::vector<std::shared_ptr<VariableAllocator>> out(slices);
    for (std::size_t h = 0; h < slices; ++h) {
        std::shared_ptr<VariableAllocator> &common = out[h];
        const auto visit = [&common](const Poly &p) {
            if (!MeetAllocator(common, p)) ThrowAllocatorMismatch();
        };
        const auto step = [](std::size_t l, std::ptrdiff_t by) { return static_cast<std::ptrdiff_t>(l) * by; };
        if constexpr (std::is_same_v<Left, PolyArray>) {
            for (std::size_t i = 0; i < plan.rows; ++i) {
                for (std::size_t l = 0; l < plan.inner; ++l)
                    visit(a.data()[plan.left_rows[h * plan.rows + i] + step(l, plan.left_step)]);
            }
        }
        if constexpr (std::is_same_v<Right, PolyArray>) {
            for (std::size_t j = 0; j < plan.cols; ++j) {
                for (std::size_t l = 0; l < plan.inner; ++l)
                    visit(b.data()[plan.right_cols[h * plan.cols + j] + step(l, plan.right_step)]);
            }
        }
    }
    return out;
}

// Whether the elements of `polys` hold more than one allocator.
inline bool HoldsSeveralAllocators(std::span<const PolyArray *const> polys) {
    std::shared_ptr<VariableAllocator> common;
    for (const PolyArray *a : polys) {
        for (const Poly &p : *a) {
            if (!MeetAllocator(common, p)) return true;
        }
    }
    return false;
}

// The product `plan` describes: the allocators compared first (within each
// matrix of a batch, pair by pair for two vectors, and not at all without
// an element), then the fast path when every polynomial operand is made of
// single variables.
template <typename Product, typename Left, typename Right>
std::variant<Poly, PolyArray> ComputeProduct(const Left &a, const Right &b) {
    const ProductPlan plan = Product::Plan(LayoutOf(a), LayoutOf(b));
    const std::size_t slice_size = plan.rows * plan.cols;
    const std::size_t slices = slice_size == 0 ? 0 : CheckedElementCount(plan.shape) / slice_size;
    std::vector<std::shared_ptr<VariableAllocator>> slice_allocators;
    if (slices > 1) slice_allocators = SliceAllocators(a, b, plan, slices);
    std::vector<const PolyArray *> polys;
    for (const PolyArray *p : {PolyOperand(a), PolyOperand(b)}) {
        if (p) polys.push_back(p);
    }
    // Two vectors: the sum of the pair products, added one by one, meeting
    // allocators pair by pair (a constant that holds another allocator only
    // scales its partner). (x @ Q) @ x has the same sum built from the cells
    // of Q; traced, the products are made, so their lines are written.
    if (plan.scalar) {
        if constexpr (std::is_same_v<Left, PolyArray> && std::is_same_v<Right, PolyArray>) {
            if (plan.inner > 0 && !IsPolyTraceEnabled() && !HoldsSeveralAllocators(polys)) {
                if (std::optional<Poly> form = BuildDenseQuadraticProduct(
                        a.data(), plan.left_rows[0], plan.left_step, b.data(), plan.right_cols[0], plan.right_step,
                        plan.inner, CommonVariableAllocator(polys), ProductThreadLimit()))
                    return std::move(*form);
            }
        }
        return PairwiseSum(a, b, plan);
    }
    // A result without elements builds nothing under any allocator.
    const std::shared_ptr<VariableAllocator> allocator =
        slices != 1 ? std::shared_ptr<VariableAllocator>() : CommonVariableAllocator(polys);
    PolyArray result = CreatePolyArray(plan.shape);
    if (result.size() > 0) {
        std::optional<FastOperand> fast_a = ScanSingleVariables(a), fast_b;
        if (fast_a) fast_b = ScanSingleVariables(b);
        if (fast_a && fast_b) {
            const ProductPlan fast = Product::Plan(FastLayoutOf(a, *fast_a), FastLayoutOf(b, *fast_b));
            auto left = FastReaderOf(a, *fast_a);
            auto right = FastReaderOf(b, *fast_b);
            ProductKernel<Product, decltype(left), decltype(right)>(fast, left, right, allocator, slice_allocators)
                .Fill(result.data(), result.size());
        } else {
            ProductKernel<Product, decltype(a.data()), decltype(b.data())>(plan, a.data(), b.data(), allocator,
                                                                           slice_allocators)
                .Fill(result.data(), result.size());
        }
    }
    if (plan.scalar) return std::move(*result.data());
    return result;
}

}  // namespace libzel::detail

namespace libzel {

template <typename Left, typename Right>
std::variant<Poly, PolyArray> MatMul(const Left &a, const Right &b) {
    return detail::ComputeProduct<detail::MatMulProduct>(a, b);
}

// A 0-d operand multiplies element-wise, as the array operators do.
template <typename Left, typename Right>
std::variant<Poly, PolyArray> Dot(const Left &a, const Right &b) {
    if (a.dimension() == 0 || b.dimension() == 0) {
        PolyArray product = ApplyElementwise<Times>(a, b);
        if (product.dimension() == 0) return std::move(*product.data());
        return product;
    }
    return detail::ComputeProduct<detail::DotProduct>(a, b);
}

}  // namespace libzel
