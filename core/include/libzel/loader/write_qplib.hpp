// The QPLIB writer: the layout the QPLIB reader reads, every quadratic value
// doubled (the reader halves each entry).
#pragma once

#include <ostream>
#include <vector>

#include "libzel/constraint/constraint_list.hpp"
#include "libzel/loader/diagnostics.hpp"
#include "libzel/loader/model_files.hpp"
#include "libzel/model/model.hpp"

namespace libzel::loader::qplib {

struct QuadraticParts {
    double constant = 0.0;
    std::vector<Poly::Term> linear;
    std::vector<Poly::Term> quadratic;
};

QuadraticParts SplitByDegree(const Poly &poly);
void WriteVariableBounds(std::ostream &out, const std::vector<ModelVariable> &variables);

// The warnings of bounds that QPLIB reads as infinity go to `text` where
// their section is written.
void WriteQplib(const Model &model, const std::vector<ModelVariable> &variables, const ConstraintList &constraints,
                ModelText &text);

}  // namespace libzel::loader::qplib
