// The SQBM+ HDF5 problem file: the objective matrix ("/qubo", the Qubo
// form), and with it the linear constraints ("/linear", "/constraints", the
// Qplib form). The file is built in memory and only its bytes leave.
#pragma once

#include <string>

#include "libzel/client/objective_format.hpp"
#include "libzel/constraint/constraint_list.hpp"

namespace libzel {

class Poly;

namespace detail {

struct Hdf5Problem {
    std::string body;
    // The constant of the polynomial sent, which the file never holds.
    double offset = 0.0;
};

// Dense matrices above this order would pass 2^31 bytes.
inline constexpr std::uint64_t kSqbmMaxDenseSize = 23170;

// Unless `converted`: refuses a model without a variable and a polynomial
// above binary quadratic.
Hdf5Problem WriteQuboHdf5(const Poly &poly, bool converted, bool compression, ObjectiveFormat format);

// Linear constraints go to "/constraints"; the others join the objective as
// weighted penalties; every objective coefficient is doubled.
Hdf5Problem WriteQplibHdf5(const Poly &objective, const ConstraintList &constraints, bool converted,
                           bool compression, ObjectiveFormat format);

}  // namespace detail
}  // namespace libzel
