/*
 * Writes an optimisation problem as the bytes of an HDF5 file, from an objective alone or with
 * constraints. Both entry points check the model unless it is marked as converted, then build the
 * matrices in plain memory, and only then enter BuildFile, so the HDF5 lock is held for the
 * writing alone. Linear constraints become rows of their own, while the others are added to the
 * objective as weighted penalties.
 */
#include "libzel/client/toshiba/sqbm_hdf5.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "hdf5_file.hpp"
#include "libzel/client/client_base.hpp"
#include "libzel/client/dense_objective.hpp"
#include "libzel/client/request_checks.hpp"
#include "libzel/client/toshiba/sqbm_matrices.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/process/uncancellable_wait.hpp"

namespace libzel::detail {
namespace {

constexpr const char *kTrivial =
    "No variable appears in the objective function or in the constraints. Give ToshibaSQBM2Client a model that "
    "has a variable with a coefficient that is not 0";
// One limit per variable type: only the first type may appear, up to degree 2 in an objective or
// penalty and degree 1 in a constraint sent as a row.
constexpr DegreeArray kBinaryQuadratic{2, 0, 0, 0};
constexpr DegreeArray kBinaryLinear{1, 0, 0, 0};

void CheckObjectiveDegree(const Poly &poly) {
    if (!WithinDegrees(poly, kBinaryQuadratic)) {
        throw std::invalid_argument(
            "the degree of the objective polynomial is too high to solve. A binary quadratic polynomial or binary "
            "matrix is required.");
    }
}

// The objective matrix: dense, or CSR with indptr over all n rows.
struct ObjectiveMatrix {
    bool dense = false;
    std::uint64_t n = 0;
    std::vector<float> values;
    CsrMatrix csr;
};

// Repeats the last row pointer, which makes the added rows empty: {0, 2, 3} lengthened to 4 rows
// becomes {0, 2, 3, 3, 3}. indptr must not be empty, as its last entry is read.
void Lengthen(CsrMatrix &csr, std::uint64_t rows) {
    if (csr.indptr.size() < rows + 1) csr.indptr.resize(rows + 1, csr.indptr.back());
}

// Only the data array carries the format attribute; the empty strings leave it off the other two.
void WriteCsr(h5::MemoryFile &file, const std::string &group, const CsrMatrix &csr, bool compress) {
    file.CreateGroup(group);
    file.WriteDataset(group + "/data", csr.data, {csr.data.size()}, compress, "csr");
    file.WriteDataset(group + "/indptr", csr.indptr, {csr.indptr.size()}, compress, "");
    file.WriteDataset(group + "/indices", csr.indices, {csr.indices.size()}, compress, "");
}

void WriteDenseVector(h5::MemoryFile &file, const std::string &group, const std::vector<float> &values,
                      bool compress) {
    file.CreateGroup(group);
    file.WriteDataset(group + "/data", values, {values.size()}, compress, "dense");
}

void WriteObjective(h5::MemoryFile &file, const ObjectiveMatrix &m, bool compress) {
    if (!m.dense) {
        WriteCsr(file, "/qubo", m.csr, compress);
        return;
    }
    file.CreateGroup("/qubo");
    file.WriteDataset("/qubo/data", m.values, {m.n, m.n}, compress, "dense");
}

// Writes under the HDF5 lock and takes the file's bytes. Nothing here
// touches host objects: the host lock is let go first, so that the host's
// other threads run while this one waits for another's build (which holds
// the lock while it compresses) or compresses itself. No cancel acts
// inside the library.
template <typename Write>
std::string BuildFile(Write &&write) {
    // The order of these locals matters: the file is destroyed before the lock is released,
    // because closing its handles calls HDF5, and the wait object outlives both.
    const UncancellableWait wait;
    std::lock_guard lock(h5::HdfMutex());
    h5::MemoryFile file;
    write(file);
    return file.Image();
}

}  // namespace

Hdf5Problem WriteQuboHdf5(const Poly &poly, bool converted, bool compression, ObjectiveFormat format) {
    if (!converted) {
        if (HoldsNoVariable(poly)) throw TrivialModelError(kTrivial);
        CheckObjectiveDegree(poly);
    }
    Hdf5Problem problem;
    ObjectiveMatrix m;
    const auto max_id = MaxVariableId(poly);
    // Ids count from 0 and gaps keep their rows, so ids 0 and 4 give n = 5. The 1ull makes the sum
    // 64 bits wide.
    m.n = max_id ? *max_id + 1ull : 0;
    const double terms = static_cast<double>(poly.size()) - (poly.HasConstantTerm() ? 1 : 0);
    const double n = static_cast<double>(m.n);
    // Compares stored numbers: n * n values when dense, against n + 1 row pointers plus a value
    // and an index per term in CSR. For n = 3, three terms give 9 < 10 and favour dense; two give
    // 9 < 8, which is false. Doubles keep n * n from wrapping.
    const bool prefer_dense = m.n > 0 && n * n < n + 1 + 2 * terms;
    m.dense = SelectObjectiveFormat(format, poly, {0, prefer_dense, true, kSqbmMaxDenseSize, {}});
    if (m.dense) {
        m.values = PolyToDenseFloatMatrix(problem.offset, poly, m.n, false, false);
    } else {
        m.csr = PolyToCsr(poly, problem.offset, false);
        // Brings indptr up to all n rows, the number the dense form would have.
        Lengthen(m.csr, m.n);
    }
    problem.body = BuildFile([&](h5::MemoryFile &file) { WriteObjective(file, m, compression); });
    return problem;
}

Hdf5Problem WriteQplibHdf5(const Poly &objective, const ConstraintList &constraints, bool converted,
                           bool compression, ObjectiveFormat format) {
    if (!converted) {
        // Constraints that hold for every value do not save a constant objective from being
        // refused, and an empty list counts as such.
        if (HoldsNoVariable(objective) &&
            std::all_of(constraints.begin(), constraints.end(), [](const auto &c) { return AlwaysSatisfied(*c); }))
            throw TrivialModelError(kTrivial);
        CheckObjectiveDegree(objective);
        const VariableAllocator *allocator = objective.allocator().get();
        for (const auto &constraint : constraints) {
            const VariableAllocator *own = constraint->conditional().left.allocator().get();
            // A left side without an allocator fits any model; the first allocator found becomes
            // the reference if the objective has none.
            if (own == nullptr) continue;
            if (allocator == nullptr) allocator = own;
            if (own != allocator) {
                throw std::invalid_argument(
                    "arithmetic operation between polynomials with different variable allocator is invalid");
            }
        }
    }
    std::vector<std::shared_ptr<Constraint>> linear;
    Poly penalties;
    for (const auto &constraint : constraints) {
        // The degree of the left side decides the route: at most linear goes out as a row with
        // bounds, anything else as a penalty in the objective.
        if (WithinDegrees(constraint->conditional().left, kBinaryLinear)) {
            linear.push_back(constraint);
            continue;
        }
        const Poly &penalty = constraint->GetWeightedPenalty();
        // Checked for each penalty before it is added, so terms that would cancel in the sum do
        // not hide a degree that is too high.
        if (!converted && !WithinDegrees(penalty, kBinaryQuadratic))
            throw std::invalid_argument("the degree of the penalty polynomial is too high to solve");
        penalties += penalty;
    }
    const Poly sent = penalties == 0.0 ? objective : objective + penalties;

    Hdf5Problem problem;
    ObjectiveMatrix m;
    m.csr = PolyToCsr(sent, problem.offset, true);
    const ConstraintCsr c = BuildConstraintCsr(linear);
    const std::uint64_t rows = m.csr.indptr.size() - 1;
    // The matrix must span the constraint columns as well: 3 rows and 5 columns give n = 5.
    // Without rows, one more than the columns leaves room for the auxiliary variable.
    m.n = rows > 0 ? std::max(rows, c.columns) : c.columns + 1;
    Lengthen(m.csr, m.n);
    if (rows == 0) {
        // An auxiliary variable past the constraint columns keeps the
        // objective from being empty.
        m.csr.data.push_back(1.0f);
        m.csr.indices.push_back(static_cast<std::uint32_t>(c.columns));
        // Lengthen has made every row empty, so raising the last pointer puts the entry in the
        // last row, on the diagonal. With 2 constraint columns, n is 3 and indptr becomes {0, 0,
        // 0, 1}.
        m.csr.indptr.back() = 1;
    }
    const double n = static_cast<double>(m.n);
    const bool prefer_dense = m.n > 0 && n * n < 2.0 * static_cast<double>(m.csr.data.size()) + n + 1;
    // The dense matrix is built from sent, which lacks the auxiliary entry; the options therefore
    // carry rows > 0 and a message for that case.
    m.dense = SelectObjectiveFormat(format, sent,
                                    {m.n, prefer_dense, rows > 0, kSqbmMaxDenseSize,
                                     "the objective function holds no variable"});
    if (m.dense) {
        // The offset was already taken during the CSR conversion, so this second one is dropped
        // and problem.offset stays as it is.
        double unused = 0.0;
        m.values = PolyToDenseFloatMatrix(unused, sent, m.n, true, true);
    }
    problem.body = BuildFile([&](h5::MemoryFile &file) {
        WriteObjective(file, m, compression);
        // The linear part is n zeros whatever the objective holds, with the same length as the
        // matrix side.
        WriteDenseVector(file, "/linear", std::vector<float>(m.n, 0.0f), compression);
        WriteCsr(file, "/constraints/coeff", c.coeff, compression);
        WriteDenseVector(file, "/constraints/lower", c.lower, compression);
        WriteDenseVector(file, "/constraints/upper", c.upper, compression);
    });
    return problem;
}

}  // namespace libzel::detail
