// Domain walls: along a run of binary (or Ising) variables the values change
// at most once, and only in the chosen direction. The left-hand side counts
// the steps against the direction, so with the range [0, n - 1] given, the
// generated penalty is the left-hand side itself.
#include <stdexcept>
#include <utility>

#include "libzel/constraint/factories.hpp"
#include "libzel/poly/evaluate.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel {
namespace {

// A run of elements: the first, how many, and the step between them.
struct Run {
    const Poly *first;
    std::size_t size;
    std::ptrdiff_t stride;

    const Poly &operator[](std::size_t j) const { return first[static_cast<std::ptrdiff_t>(j) * stride]; }
};

bool IsVariableOfType(const Poly &p, VariableType type) {
    return p.IsVariable() && p.allocator()->record(p.FrontTerm().first[0]).type == type;
}

bool AllOfType(const Run &run, VariableType type) {
    for (std::size_t j = 0; j < run.size; ++j) {
        if (!IsVariableOfType(run[j], type)) return false;
    }
    return true;
}

IndexType IdOf(const Poly &p) { return p.FrontTerm().first[0]; }

Constraint DomainWallOfRun(const Run &run, const std::string &label, bool ascending) {
    const std::size_t n = run.size;
    if (n < 2) throw std::invalid_argument("length of polynomial array must be >= 2");
    const bool binary = AllOfType(run, VariableType::Binary);
    if (!binary && !AllOfType(run, VariableType::Ising))
        throw std::invalid_argument("domain wall constraint supports only binary or Ising variables");
    const std::shared_ptr<VariableAllocator> &allocator = run[0].allocator();
    for (std::size_t j = 1; j < n; ++j) CheckSameAllocator(allocator, run[j].allocator());

    PolyBuilder builder(allocator, binary ? 2 * n - 2 : n + 2);
    if (binary) {
        const std::size_t d = ascending ? 0 : 1;
        for (std::size_t j = 0; j + 1 < n; ++j) {
            builder.AddLinearTerm(IdOf(run[j + d]), 1.0);
            builder.AddQuadraticTerm(IdOf(run[j]), IdOf(run[j + 1]), -1.0);
        }
    } else {
        const double a = ascending ? 1.0 : -1.0;
        builder.AddLinearTerm(IdOf(run[0]), a);
        builder.AddLinearTerm(IdOf(run[n - 1]), -a);
        builder.AddConstant(static_cast<double>(n - 1));
        for (std::size_t j = 0; j + 1 < n; ++j) builder.AddQuadraticTerm(IdOf(run[j]), IdOf(run[j + 1]), -1.0);
    }
    Poly left = builder.Build();
    if (!binary) left /= 4.0;
    return Constraint(Conditional(std::move(left), ConditionalOperator::EQ, 0.0),
                      std::make_pair(0.0, static_cast<double>(n - 1)), nullptr, label);
}

}  // namespace

Constraint DomainWall(const PolyArray &run, const std::string &label, bool ascending) {
    if (run.dimension() == 0) throw std::invalid_argument("length of polynomial array must be >= 2");
    return DomainWallOfRun(Run{run.data(), run.shape()[0], run.strides()[0]}, label, ascending);
}

ConstraintList DomainWalls(const PolyArray &array, const std::string &label, bool ascending) {
    const std::size_t ndim = array.dimension();
    const auto &shape = array.shape();
    const auto &strides = array.strides();
    std::size_t runs = 1;
    for (std::size_t k = 0; k + 1 < ndim; ++k) runs *= shape[k];

    ConstraintList list;
    list.reserve(runs);
    for (std::size_t r = 0; r < runs; ++r) {
        // The leading indices of run r, the second-to-last axis fastest.
        std::ptrdiff_t offset = 0;
        std::size_t rest = r;
        for (std::size_t k = ndim - 1; k-- > 0;) {
            offset += static_cast<std::ptrdiff_t>(rest % shape[k]) * strides[k];
            rest /= shape[k];
        }
        const Run run{array.data() + offset, shape[ndim - 1], strides[ndim - 1]};
        list.AppendMoved(DomainWallOfRun(run, label.empty() ? label : Format("{}{}", label, r), ascending));
    }
    return list;
}

}  // namespace libzel
