// Help texts of the module functions that set process-wide state.
#pragma once

#include "docstring/docstring.hpp"

namespace vantrel::detail {

struct SettingsDocs {
    docstring set_num_threads, set_seed, set_printoptions;
};

extern const SettingsDocs settings_docs;

}  // namespace vantrel::detail
