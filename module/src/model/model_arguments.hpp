// The Python argument forms that make or extend a model: an objective (a Poly,
// shared, or a Matrix, converted after dispatch), constraints (one shared
// Constraint or a ConstraintList) and the operand of a model's + and +=.
// Each tries its types in the order written, with the caller's conversion
// flags, so nanobind's two passes keep that order.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>

#include <memory>

#include "libzel/constraint/constraint.hpp"
#include "libzel/constraint/constraint_list.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/poly.hpp"
#include "matrix/matrix.hpp"

namespace vantrel {

struct ObjectiveArgument {
    std::shared_ptr<libzel::Poly> poly;
    const Matrix *matrix = nullptr;

    // The Poly's own polynomial, or a new one made from the matrix.
    std::shared_ptr<libzel::Poly> Resolve() const {
        return poly ? poly : std::make_shared<libzel::Poly>(matrix->ToPoly());
    }
};

struct ConstraintArgument {
    std::shared_ptr<libzel::Constraint> constraint;
    const libzel::ConstraintList *list = nullptr;

    // A model of the objective and these constraints (the list copied
    // element by element).
    libzel::Model MakeModel(std::shared_ptr<libzel::Poly> objective) const {
        if (constraint) return libzel::Model(std::move(objective), constraint);
        return libzel::Model(std::move(objective), *list);
    }
    libzel::ConstraintList ToList() const {
        return constraint ? libzel::ConstraintList{constraint} : *list;
    }
};

struct ModelOperand {
    const libzel::Poly *poly = nullptr;
    ConstraintArgument constraints;
};

}  // namespace vantrel

namespace nanobind::detail {

template <>
struct type_caster<vantrel::ObjectiveArgument> {
    NB_TYPE_CASTER(vantrel::ObjectiveArgument,
                   make_caster<libzel::Poly>::Name + const_name(" | ") + make_caster<vantrel::Matrix>::Name)

    bool from_python(handle src, uint8_t flags, cleanup_list *cleanup) noexcept {
        make_caster<std::shared_ptr<libzel::Poly>> poly;
        if (poly.from_python(src, flags, cleanup)) {
            value.poly = std::move(poly.value);
            return true;
        }
        make_caster<vantrel::Matrix> matrix;
        if (!matrix.from_python(src, flags, cleanup)) return false;
        value.matrix = matrix.operator vantrel::Matrix *();
        return true;
    }
};

template <>
struct type_caster<vantrel::ConstraintArgument> {
    NB_TYPE_CASTER(vantrel::ConstraintArgument, make_caster<libzel::Constraint>::Name + const_name(" | ") +
                                                    make_caster<libzel::ConstraintList>::Name)

    bool from_python(handle src, uint8_t flags, cleanup_list *cleanup) noexcept {
        make_caster<std::shared_ptr<libzel::Constraint>> constraint;
        if (constraint.from_python(src, flags, cleanup)) {
            value.constraint = std::move(constraint.value);
            return true;
        }
        make_caster<libzel::ConstraintList> list;
        if (!list.from_python(src, flags, cleanup)) return false;
        value.list = list.operator libzel::ConstraintList *();
        return true;
    }
};

template <>
struct type_caster<vantrel::ModelOperand> {
    NB_TYPE_CASTER(vantrel::ModelOperand,
                   make_caster<libzel::Poly>::Name + const_name(" | ") + make_caster<vantrel::ConstraintArgument>::Name)

    bool from_python(handle src, uint8_t flags, cleanup_list *cleanup) noexcept {
        make_caster<libzel::Poly> poly;
        if (poly.from_python(src, flags, cleanup)) {
            value.poly = poly.operator libzel::Poly *();
            return true;
        }
        make_caster<vantrel::ConstraintArgument> constraints;
        if (!constraints.from_python(src, flags, cleanup)) return false;
        value.constraints = std::move(constraints.value);
        return true;
    }
};

}  // namespace nanobind::detail
