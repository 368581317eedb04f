// Help texts of the model file functions.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct ModelIoDocs {
    docstring load_lp, save_lp, load_qplib, save_qplib;
};

extern const ModelIoDocs model_io_docs;

}  // namespace vantrel::detail
