// The Python class Poly over libzel::Poly. The order of the bindings is the
// order in which a call tries the overloads of one name.
#include "poly/poly_bindings.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {

void register_poly(nb::module_ &m) {
    // Pooled: a loop that makes and drops polynomials reuses their objects.
    detail::PolyClass cls(m, "Poly", "The polynomial class used for representing objective functions and constraints.",
                          nb::pooled());
    // NumPy leaves an operation between an array and a Poly to Poly's reflected method.
    cls.attr("__array_priority__") = nb::int_(10);

    detail::BindPolyOperators(cls);
    detail::BindPolyNdArrayOperators(cls);
    detail::BindPolyConversions(cls);
    detail::BindPolyIteration(cls);
    detail::BindPolyVariable(cls);
    detail::BindPolyEvaluation(cls);
    detail::BindPolyQueries(cls);
    detail::BindPolyModelSums(cls);
    detail::InstallPolyNumberSlots(cls);
}

}  // namespace vantrel
