// A Poly plus constraints: a Model whose objective is that very polynomial,
// so a later in-place change of the Poly reaches the model.
#include <memory>

#include "model/model_arguments.hpp"
#include "poly/poly_bindings.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

libzel::Model AddConstraints(std::shared_ptr<libzel::Poly> self, const ConstraintArgument &constraints) {
    return constraints.MakeModel(std::move(self));
}

}  // namespace

void BindPolyModelSums(PolyClass &cls) {
    // The last overloads of + on Poly: numbers, polynomials and arrays come first.
    cls.def("__add__", &AddConstraints, nb::is_operator());
    cls.def("__radd__", &AddConstraints, nb::is_operator());
}

}  // namespace vantrel::detail
