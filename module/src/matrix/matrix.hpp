// vantrel::Matrix, the Python class Matrix: the core's matrix objective under
// the name the module gives it. VariableGenerator.matrix makes every one.
#pragma once

#include "libzel/matrix/matrix_form.hpp"

namespace vantrel {

class Matrix : public libzel::MatrixForm {
  public:
    using MatrixForm::MatrixForm;
};

}  // namespace vantrel

template <>
struct fmt::formatter<vantrel::Matrix> : fmt::formatter<libzel::MatrixForm> {};
