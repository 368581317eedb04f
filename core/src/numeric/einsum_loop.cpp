// The einsum loops: an odometer over the letters' counters, the numeric
// factor, the fast paths for arrays of single variables and the general
// product, added to a builder or to a pool chunk's buffer.
#include "einsum_loop.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "dense_product.hpp"
#include "dense_quadratic_form.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/process/thread_pool.hpp"

namespace libzel::detail {
namespace {

// EvaluateToPoly divides the number of combinations by this to cap its chunks: 8191 combinations
// still run as one chunk, 8192 allow two.
constexpr std::uint64_t kTermsPerPolyChunk = 4096;
constexpr std::size_t kMaxEinsumChunks = 16;

// Tests b against max / a before multiplying, so the overflow itself does not happen; a == 0 is
// taken out first because it would divide by zero. A saturated value times 0 is still 0, so an
// empty letter met late in a chain of calls brings the count back to 0.
std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// 1 on a pool worker, which the callers also test: a nested einsum is serial.
std::size_t ChunkLimit() { return UsableThreads(kMaxEinsumChunks); }

// One operand's axes bound to the counters of one copy of the plan.
struct BoundOperand {
    // Parallel to counters, one entry per axis, in elements. The counters point at the index
    // fields of a plan, so that plan must not be reallocated, reordered or destroyed while the
    // operand is bound.
    std::vector<std::ptrdiff_t> strides;
    std::vector<const std::size_t *> counters;

    // Reads the counters afresh on each call. With strides {3, 1} and counters at 2 and 1 the
    // offset is 2 * 3 + 1 * 1 = 7.
    std::ptrdiff_t Offset() const {
        std::ptrdiff_t offset = 0;
        for (std::size_t k = 0; k < strides.size(); ++k)
            offset += strides[k] * static_cast<std::ptrdiff_t>(*counters[k]);
        return offset;
    }

    // How far the offset moves when `counter` goes up by one.
    std::ptrdiff_t StepAlong(const std::size_t *counter) const {
        // Sums over the axes because one letter may stand on several: for "ii" with strides {3, 1}
        // the step is 4, which walks the diagonal. An operand without the letter gets step 0 and
        // stays where it is.
        std::ptrdiff_t step = 0;
        for (std::size_t k = 0; k < strides.size(); ++k) {
            if (counters[k] == counter) step += strides[k];
        }
        return step;
    }
};

BoundOperand Bind(const std::vector<char> &letters, const std::vector<std::size_t> &shape,
                  const std::vector<std::ptrdiff_t> &strides, const std::vector<IndexRange> &plan,
                  const std::size_t *zero) {
    // Each axis starts on the constant zero counter and is moved to a plan letter below; an axis
    // whose letter is not in the plan keeps reading index 0.
    BoundOperand bound{strides, std::vector<const std::size_t *>(letters.size(), zero)};
    for (std::size_t k = 0; k < letters.size(); ++k) {
        // An axis of size 1 stays on the zero counter even when its letter has a larger range in
        // the plan. Binding it would make the offset run past its single element.
        if (letters[k] == kBroadcastLetter || shape[k] == 1) continue;
        for (const IndexRange &r : plan) {
            if (r.label == letters[k]) {
                bound.counters[k] = &r.index;
                break;
            }
        }
    }
    return bound;
}

enum class ProductKind { kNumbers, kLinear, kQuadratic, kGeneral };

// Everything one loop needs, bound to its own copy of the plan.
class Combinations {
  public:
    // The operands keep pointers into `plan`, and groups and monomials are held without copying,
    // so the three must outlive this object. Changing an index in the plan afterwards is how the
    // loops move; changing the vector's storage would leave the pointers dangling.
    Combinations(std::vector<IndexRange> &plan, const EinsumGroups &groups,
                 const std::vector<MonomialArray> *monomials)
        : groups_(groups), monomials_(monomials) {
        for (std::size_t i = 0; i < groups.numbers.size(); ++i) {
            const NumArray<double> &a = *groups.numbers[i];
            numbers_.push_back(Bind(groups.number_letters[i], a.shape(), a.strides(), plan, &zero_));
        }
        for (std::size_t i = 0; i < groups.polys.size(); ++i) {
            const PolyArray &a = *groups.polys[i];
            polys_.push_back(Bind(groups.poly_letters[i], a.shape(), a.strides(), plan, &zero_));
            if (monomials) {
                // The ids and coefficients are packed row-major, so offsets into them need the
                // strides of that packing and not those of the PolyArray. The counters found by
                // Bind stay as they are.
                const auto &rm = (*monomials)[i].strides;
                polys_.back().strides.assign(rm.begin(), rm.end());
            }
        }
        // ExtractMonomialArrays yields nothing for zero or more than two operands, so with
        // monomials present a count other than 2 means 1.
        if (groups.polys.empty()) {
            kind_ = ProductKind::kNumbers;
        } else if (monomials) {
            kind_ = groups.polys.size() == 2 ? ProductKind::kQuadratic : ProductKind::kLinear;
        } else {
            kind_ = ProductKind::kGeneral;
        }
    }

    // Adds the product of the current combination to `target` (a builder or a buffer).
    template <typename Target>
    void AddCurrent(Target &target) {
        // With no numeric operand the factor stays 1.
        double w = 1.0;
        for (std::size_t i = 0; i < numbers_.size(); ++i) w *= groups_.numbers[i]->data()[numbers_[i].Offset()];
        switch (kind_) {
            case ProductKind::kNumbers:
                target.AddConstant(w);
                return;
            case ProductKind::kLinear: {
                // The test is on the numeric factor alone, before the coefficient comes in;
                // AddStretch tests the same value, so both paths drop the same terms.
                if (IsWithinZeroTolerance(w)) return;
                const MonomialArray &m = (*monomials_)[0];
                const auto k = static_cast<std::size_t>(polys_[0].Offset());
                target.AddLinearTerm(m.ids[k], w * m.coefficients[k]);
                return;
            }
            case ProductKind::kQuadratic: {
                if (IsWithinZeroTolerance(w)) return;
                const MonomialArray &m0 = (*monomials_)[0], &m1 = (*monomials_)[1];
                const auto k0 = static_cast<std::size_t>(polys_[0].Offset());
                const auto k1 = static_cast<std::size_t>(polys_[1].Offset());
                // The grouping (w * c0) * c1 matches AddStretch and the general product, where
                // Assign scales by w first. Floating-point multiplication is not associative, so
                // another grouping could change the last bits of a result.
                target.AddQuadraticTerm(m0.ids[k0], m1.ids[k1], (w * m0.coefficients[k0]) * m1.coefficients[k1]);
                return;
            }
            case ProductKind::kGeneral: {
                // A factor within the zero tolerance leaves the product empty, and Multiply then
                // returns at once for the remaining operands. Both products are members so that
                // their term storage is reused from one combination to the next.
                product_.Assign(PolyAt(0), w);
                for (std::size_t i = 1; i < polys_.size(); ++i) product_.Multiply(PolyAt(i), scratch_);
                target.AddTerms(product_.terms, product_.source ? product_.source->allocator() : NoAllocator());
                return;
            }
        }
    }

    // Runs every combination of run[0..n), run[0] from its current index up
    // to `bound`; afterwards every counter of the run is 0 again. The last
    // letter moves fastest: its stretch runs in AddStretch.
    template <typename Target>
    void Run(IndexRange *run, std::size_t n, std::size_t bound, Target &target) {
        // No letter to run over still means one combination, as for an output element with nothing
        // summed; `bound` plays no part then.
        if (n == 0) return AddCurrent(target);
        IndexRange &last = run[n - 1];
        // The innermost letter is the same for the whole run, so its steps are worked out once
        // here and AddStretch relies on them.
        SetSteps(&last.index);
        // Only run[0] is held against `bound`, which lets a chunk cover part of that letter. With
        // sizes 2 and 3 and bound 2, one stretch covers (0, 0..2), the last counter returns to 0,
        // run[0] becomes 1, a second stretch covers (1, 0..2), and run[0] at 2 ends the loop.
        while (run[0].index < bound) {
            const std::size_t end = n == 1 ? bound : last.size;
            AddStretch(last, end, target);
            // A single letter is both first and last: its stretch has already reached the bound,
            // and n - 2 below would wrap around.
            if (n == 1) break;
            last.index = 0;
            ++run[n - 2].index;
            // The carry stops before run[0], whose counter is left to reach `bound` and end the
            // loop.
            for (std::size_t k = n - 2; k > 0 && run[k].index == run[k].size; --k) {
                run[k].index = 0;
                ++run[k - 1].index;
            }
        }
        // LoopForOutputPolyArray runs the same letters again for the next output element and
        // relies on them starting at 0.
        for (std::size_t k = 0; k < n; ++k) run[k].index = 0;
    }

  private:
    void SetSteps(const std::size_t *counter) {
        number_steps_.resize(numbers_.size());
        for (std::size_t i = 0; i < numbers_.size(); ++i) number_steps_[i] = numbers_[i].StepAlong(counter);
        poly_steps_.resize(polys_.size());
        for (std::size_t i = 0; i < polys_.size(); ++i) poly_steps_[i] = polys_[i].StepAlong(counter);
    }

    // The combinations from the letter's current index up to `end`, the
    // other letters held: each operand's offset moves by its step, with the
    // products formed as AddCurrent forms them. The letter ends at `end`.
    template <typename Target>
    void AddStretch(IndexRange &letter, std::size_t end, Target &target) {
        // Plain numbers and general products recompute their offsets at each step through
        // AddCurrent; the stepping below serves the two single-variable kinds.
        if (kind_ != ProductKind::kLinear && kind_ != ProductKind::kQuadratic) {
            for (; letter.index < end; ++letter.index) AddCurrent(target);
            return;
        }
        // The index is not 0 here when a chunk splits the run's only letter: it then starts at the
        // chunk's begin. Offsets are taken once at this start, so the counter can stand still
        // until it is set to `end` after the loops.
        const std::size_t count = end - letter.index;
        number_offsets_.resize(numbers_.size());
        for (std::size_t i = 0; i < numbers_.size(); ++i) number_offsets_[i] = numbers_[i].Offset();
        const MonomialArray &m0 = (*monomials_)[0];
        std::ptrdiff_t k0 = polys_[0].Offset();
        if (kind_ == ProductKind::kLinear) {
            for (std::size_t t = 0; t < count; ++t, k0 += poly_steps_[0]) {
                // Called before the zero test because it also moves the numeric offsets. Skipping
                // the call for a dropped term would pair later variables with the wrong numbers.
                const double w = StretchFactor();
                if (!IsWithinZeroTolerance(w)) target.AddLinearTerm(m0.ids[k0], w * m0.coefficients[k0]);
            }
        } else if (numbers_.size() == 1) {
            // One numeric operand, the usual case: its factor read in place.
            const MonomialArray &m1 = (*monomials_)[1];
            std::ptrdiff_t k1 = polys_[1].Offset();
            // Local copies of the steps, with a pointer walking the matrix. For x_i Q_ij x_j with
            // j innermost and Q packed row-major, s0 is 0, s1 is 1 and step is 1.
            const std::ptrdiff_t s0 = poly_steps_[0], s1 = poly_steps_[1], step = number_steps_[0];
            const double *number = groups_.numbers[0]->data() + number_offsets_[0];
            for (std::size_t t = 0; t < count; ++t, k0 += s0, k1 += s1, number += step) {
                const double w = 1.0 * *number;
                if (!IsWithinZeroTolerance(w))
                    target.AddQuadraticTerm(m0.ids[k0], m1.ids[k1], (w * m0.coefficients[k0]) * m1.coefficients[k1]);
            }
        } else {
            // Reached with no numeric operand, where the factor is 1, or with two or more.
            const MonomialArray &m1 = (*monomials_)[1];
            std::ptrdiff_t k1 = polys_[1].Offset();
            for (std::size_t t = 0; t < count; ++t, k0 += poly_steps_[0], k1 += poly_steps_[1]) {
                const double w = StretchFactor();
                if (!IsWithinZeroTolerance(w))
                    target.AddQuadraticTerm(m0.ids[k0], m1.ids[k1], (w * m0.coefficients[k0]) * m1.coefficients[k1]);
            }
        }
        letter.index = end;
    }

    // The numeric factor at the stretch's current position; moves every
    // number offset on by its step.
    double StretchFactor() {
        // Must be called exactly once per position of the stretch, in order, since number_offsets_
        // carries the position between calls.
        double w = 1.0;
        for (std::size_t i = 0; i < numbers_.size(); ++i) {
            w *= groups_.numbers[i]->data()[number_offsets_[i]];
            number_offsets_[i] += number_steps_[i];
        }
        return w;
    }

    // Used by the general kind, whose operands keep the array's own strides. The reference points
    // into the operand array, and TermProduct holds on to its address as `source`.
    const Poly &PolyAt(std::size_t i) const { return groups_.polys[i]->data()[polys_[i].Offset()]; }

    // Never destroyed: the chunks of a daemon thread's product may still run
    // on pool workers while the process exits.
    static const std::shared_ptr<VariableAllocator> &NoAllocator() {
        static const auto &none = *new std::shared_ptr<VariableAllocator>;
        return none;
    }

    const EinsumGroups &groups_;
    const std::vector<MonomialArray> *monomials_;
    // Counters of unbound axes point here, so a copied or moved Combinations would still point
    // into the object it came from.
    std::size_t zero_ = 0;
    std::vector<BoundOperand> numbers_;
    std::vector<BoundOperand> polys_;
    std::vector<std::ptrdiff_t> number_steps_, poly_steps_, number_offsets_;
    ProductKind kind_;
    TermProduct product_, scratch_;
};

// The largest term count of any element, at least 1.
std::uint64_t LargestTermCount(const PolyArray &a) {
    // Starting at 1 keeps an array of zero polynomials from turning EvaluateToArray's estimate
    // into 0.
    std::uint64_t largest = 1;
    for (const Poly &p : a) largest = std::max<std::uint64_t>(largest, p.size());
    return largest;
}

// einsum("i,ij,j->", x, Q, x): one numeric matrix between one vector of
// single variables on both sides, in either letter order.
std::optional<Poly> DenseQuadraticFormOf(const EinsumGroups &groups, const std::vector<MonomialArray> *monomials,
                                         const std::shared_ptr<VariableAllocator> &allocator, std::uint64_t total,
                                         std::size_t threads) {
    // An empty result from any of these tests sends EvaluateToPoly on to its ordinary loops, so a
    // shape that is not recognised costs speed and not correctness.
    if (!monomials || groups.numbers.size() != 1 || groups.polys.size() != 2) return std::nullopt;
    const std::vector<char> &letters = groups.number_letters[0];
    const NumArray<double> &q = *groups.numbers[0];
    // Two different letters on the matrix rule out a diagonal such as "ii", and each vector must
    // have a single axis.
    if (letters.size() != 2 || letters[0] == letters[1] || groups.poly_letters[0].size() != 1 ||
        groups.poly_letters[1].size() != 1)
        return std::nullopt;
    const char left = groups.poly_letters[0][0], right = groups.poly_letters[1][0];
    // For "i,ji,j->" the matrix letters are j, i: left is its second letter and right its first,
    // so rows and columns trade places.
    const bool transposed = left == letters[1] && right == letters[0];
    if (!transposed && !(left == letters[0] && right == letters[1])) return std::nullopt;
    const MonomialArray &x = (*monomials)[0], &y = (*monomials)[1];
    const std::size_t n = x.ids.size();
    // The variables are compared by value and in order, so the two vectors may be separate arrays;
    // their coefficients may differ and are passed on separately. The shape test also excludes
    // axes of size 1 stretched against a longer vector.
    if (q.shape() != std::vector<std::size_t>{n, n} || y.ids != x.ids) return std::nullopt;
    // Pair (k, l) reads Q[k][l], or Q[l][k] when the letters are swapped.
    const std::ptrdiff_t step = q.strides()[transposed ? 1 : 0], across = q.strides()[transposed ? 0 : 1];
    std::vector<const double *> columns(n);
    for (std::size_t l = 0; l < n; ++l) columns[l] = q.data() + static_cast<std::ptrdiff_t>(l) * across;
    const DenseQuadraticForm form{x.ids, y.ids, x.coefficients, y.coefficients, columns, step};
    return BuildDenseQuadraticForm(allocator, form, total, threads);
}

}  // namespace

// --- Products -----------------------------------------------------------------

void TermProduct::Assign(const Poly &p, double x) {
    terms.clear();
    // Set before the zero test, so even an empty product has a source. It is a bare pointer: `p`
    // must outlive the use of this product.
    source = &p;
    if (IsWithinZeroTolerance(x)) return;
    terms.reserve(p.size());
    for (const Poly::Term &t : p) terms.emplace_back(t.first, t.second * x);
}

// `scratch` must be a different object, since its terms are cleared while this product's are still
// being read.
void TermProduct::Multiply(const Poly &q, TermProduct &scratch) {
    // An empty product is zero and stays so whatever follows, so neither the factor nor its
    // allocator is looked at.
    if (terms.empty()) return;
    const std::size_t count = q.size();
    if (count == 0) {
        terms.clear();
        return;
    }
    // A bare constant times q is q scaled, and q becomes the source. The constant is passed by
    // value, so Assign may clear the terms it came from.
    if (terms.size() == 1 && terms.front().first.empty()) return Assign(q, terms.front().second);
    // Run only where variables from both sides can meet; scaling by a constant skips it. A side
    // without an allocator matches anything.
    const auto check = [&] {
        if (source->allocator() && q.allocator() && source->allocator() != q.allocator()) ThrowAllocatorMismatch();
    };
    if (count == 1) {
        const Poly::Term front = q.FrontTerm();
        if (front.first.empty()) {
            for (Poly::Term &t : terms) t.second *= front.second;
            return;
        }
        check();
        // A product with no variable yet has nothing to name the kinds by.
        const Poly &kinds = source->allocator() ? *source : q;
        for (Poly::Term &t : terms) {
            t.first = MultiplySymbols(t.first, front.first, kinds);
            t.second *= front.second;
        }
        return;
    }
    // Forms each pair of terms: 2 terms times 3 give 6, even when some keys coincide. The result
    // is built in scratch because the old terms are read throughout, then swapped in, which leaves
    // the old storage to the next call.
    check();
    const Poly &kinds = source->allocator() ? *source : q;
    scratch.terms.clear();
    scratch.source = source->allocator() ? source : &q;
    scratch.terms.reserve(terms.size() * count);
    for (const Poly::Term &a : terms) {
        for (const Poly::Term &b : q)
            scratch.terms.emplace_back(MultiplySymbols(a.first, b.first, kinds), a.second * b.second);
    }
    std::swap(terms, scratch.terms);
    source = scratch.source;
}

// --- Scans ----------------------------------------------------------------------

std::shared_ptr<VariableAllocator> CommonVariableAllocator(std::span<const PolyArray *const> polys) {
    std::shared_ptr<VariableAllocator> common;
    for (const PolyArray *a : polys) {
        for (const Poly &p : *a) {
            // MeetAllocator itself fills `common` at the first element that has an allocator;
            // later elements are held against that one.
            if (!MeetAllocator(common, p)) ThrowAllocatorMismatch();
        }
    }
    return common;
}

std::optional<std::vector<MonomialArray>> ExtractMonomialArrays(std::span<const PolyArray *const> polys) {
    // The fast loops handle one factor as linear terms and two as quadratic ones; other counts
    // take the general product.
    if (polys.empty() || polys.size() > 2) return std::nullopt;
    std::vector<MonomialArray> result;
    for (const PolyArray *a : polys) {
        MonomialArray m;
        const auto &shape = a->shape();
        m.strides.assign(shape.size(), 1);
        // Fills from the last axis back: shape {2, 3, 4} gives strides {12, 4, 1}. With fewer than
        // two axes the loop body does not run.
        for (std::size_t k = shape.size(); k-- > 1;) m.strides[k - 1] = m.strides[k] * shape[k];
        m.ids.reserve(a->size());
        m.coefficients.reserve(a->size());
        for (const Poly &p : *a) {
            // One element that is zero, a constant, a sum or a product of variables rejects the
            // whole set, other operands included, because the loops read ids and coefficients
            // without looking at the elements again.
            if (p.size() != 1) return std::nullopt;
            const Poly::Term term = p.FrontTerm();
            if (term.first.size() != 1) return std::nullopt;
            m.ids.push_back(term.first[0]);
            m.coefficients.push_back(term.second);
        }
        result.push_back(std::move(m));
    }
    return result;
}

// --- Loops ------------------------------------------------------------------------

void LoopForOutputPolyArray(PolyArray &output, std::size_t begin, std::size_t end, std::vector<IndexRange> plan,
                            const EinsumGroups &groups, const std::shared_ptr<VariableAllocator> &allocator,
                            std::uint64_t expected_terms, const std::vector<MonomialArray> *monomials) {
    const std::size_t m = output.dimension();
    if (begin >= end) return;
    // The number of elements under one index of axis 0. The output needs at least one axis, since
    // the counters below start at plan[0] and plan[m - 1].
    std::size_t row = 1;
    for (std::size_t k = 1; k < m; ++k) row *= output.shape()[k];
    if (row == 0) return;
    Combinations combinations(plan, groups, monomials);
    plan[0].index = begin;
    // Elements are written in one contiguous block: for shape {4, 3} and the range [2, 4) they are
    // 6 to 11. Chunks with disjoint ranges therefore write disjoint elements.
    Poly *element = output.data() + begin * row;
    const std::size_t count = (end - begin) * row;
    for (std::size_t e = 0; e < count; ++e) {
        PolyBuilder builder(allocator, expected_terms);
        // Runs the summed letters alone. The output letters stay fixed for this element, but the
        // operands still read them through their bound counters.
        combinations.Run(plan.data() + m, plan.size() - m, plan.size() > m ? plan[m].size : 0, builder);
        element[e] = builder.Build();
        // Moves the output letters on in step with `e`, the last one fastest. Run has put the
        // summed counters back to 0 by now.
        ++plan[m - 1].index;
        for (std::size_t k = m - 1; k > 0 && plan[k].index == plan[k].size; --k) {
            plan[k].index = 0;
            ++plan[k - 1].index;
        }
    }
}

Poly EvaluateToPoly(std::vector<IndexRange> plan, const EinsumGroups &groups) {
    // Insertion sort keeps letters of equal size in order.
    for (std::size_t i = 1; i < plan.size(); ++i) {
        // Puts the largest letter first, as sizes 3, 100, 5 become 100, 5, 3. Chunks split the
        // first letter, so this gives them the most values to share. The plan must hold at least
        // one letter, as plan[0] is read below.
        for (std::size_t j = i; j > 0 && plan[j - 1].size < plan[j].size; --j) std::swap(plan[j - 1], plan[j]);
    }
    const std::shared_ptr<VariableAllocator> allocator = CommonVariableAllocator(groups.polys);
    std::uint64_t total = 1;
    for (const IndexRange &r : plan) total = SaturatingProduct(total, r.size);
    const auto monomials = ExtractMonomialArrays(groups.polys);
    const std::vector<MonomialArray> *fast = monomials ? &*monomials : nullptr;
    const std::size_t t = ChunkLimit();
    if (std::optional<Poly> form = DenseQuadraticFormOf(groups, fast, allocator, total, t)) return std::move(*form);

    PolyBuilder builder(allocator, total);
    std::size_t chunks = 1;
    if (!GlobalThreadPool.IsWorkerThread() && t >= 2 && total > kTermsPerPolyChunk)
        chunks = static_cast<std::size_t>(std::min<std::uint64_t>(total / kTermsPerPolyChunk, t));
    // Leaves about four or more values of the first letter to each chunk. With 100000
    // combinations, 8 threads and a first letter of size 20, 24 chunks are cut to 8 and then to 5.
    chunks = std::min(chunks, std::max<std::size_t>(plan[0].size / 4, 1));

    // Single variables only: no term can fail the table and cost a second run.
    if (chunks == 1 && fast && DenseProductTarget::Fits(allocator.get(), total)) {
        // Runs on a copy of the plan and adds nothing to `builder`, so if the target reports
        // failure the serial loop below can start over from clean counters.
        std::vector<IndexRange> own = plan;
        Combinations combinations(own, groups, fast);
        DenseProductTarget target(*allocator);
        combinations.Run(own.data(), own.size(), own[0].size, target);
        if (!target.failed()) return target.Build(allocator);
    }
    if (chunks == 1) {
        Combinations combinations(plan, groups, fast);
        combinations.Run(plan.data(), plan.size(), plan[0].size, builder);
        return builder.Build();
    }
    std::uint64_t per_first = 1;
    // Combinations under one value of the first letter; times the length of a chunk's range it
    // gives the count passed to that chunk's buffer.
    for (std::size_t k = 1; k < plan.size(); ++k) per_first = SaturatingProduct(per_first, plan[k].size);
    auto chunk = [&](std::size_t begin, std::size_t end) {
        PolyBuilder::Buffer buffer(builder.allocator(), builder.variable_count(), builder.speculative(),
                                   SaturatingProduct(end - begin, per_first));
        // Counters and offsets change as a chunk runs, so each call has its own plan copy and
        // Combinations, and the shared `plan` is only read.
        std::vector<IndexRange> own = plan;
        Combinations combinations(own, groups, fast);
        own[0].index = begin;
        combinations.Run(own.data(), own.size(), end, buffer);
        return buffer;
    };
    std::vector<PolyBuilder::Buffer> buffers =
        GlobalThreadPool.ParallelCollect<std::size_t>(0, plan[0].size, chunks, chunk);
    builder.ReserveBuffers(buffers.size());
    // Merging starts after the chunks have finished and happens on the calling thread, so the
    // builder needs no lock here.
    for (PolyBuilder::Buffer &b : buffers) builder.AddBuffer(std::move(b));
    buffers.clear();
    return builder.Build();
}

void EvaluateToArray(PolyArray &output, std::vector<IndexRange> plan, const EinsumGroups &groups) {
    const std::shared_ptr<VariableAllocator> allocator = CommonVariableAllocator(groups.polys);
    std::uint64_t expected = 1;
    for (std::size_t k = output.dimension(); k < plan.size(); ++k) expected = SaturatingProduct(expected, plan[k].size);
    // Bounds the terms one element can receive before equal keys merge: 10 summed combinations of
    // operands with at most 2 and 3 terms give 60.
    for (const PolyArray *a : groups.polys) expected = SaturatingProduct(expected, LargestTermCount(*a));
    const auto monomials = ExtractMonomialArrays(groups.polys);
    const std::vector<MonomialArray> *fast = monomials ? &*monomials : nullptr;

    const std::size_t extent = output.shape()[0];
    const std::size_t t = ChunkLimit();
    // Below 8 rows, extent / 4 would give at most one chunk, so the loop runs directly on this
    // thread.
    if (GlobalThreadPool.IsWorkerThread() || t < 2 || extent < 8) {
        LoopForOutputPolyArray(output, 0, extent, std::move(plan), groups, allocator, expected, fast);
        return;
    }
    const std::size_t chunks = std::min(extent / 4, t);
    // `plan` is captured by reference but passed by value, so each call counts through its own
    // copy. Moving it here, as the serial branch does, would leave later chunks with an empty
    // plan.
    GlobalThreadPool.ParallelFor<std::size_t>(0, extent, chunks, [&](std::size_t begin, std::size_t end) {
        LoopForOutputPolyArray(output, begin, end, plan, groups, allocator, expected, fast);
    });
}

}  // namespace libzel::detail
