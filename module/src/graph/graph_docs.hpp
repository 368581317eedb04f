// Help texts of the graph registration.
#pragma once

#include "enumeration/enum_docs.hpp"
#include "libzel/graph/embedding_method.hpp"

namespace vantrel::detail {

extern const EnumDocs<libzel::EmbeddingMethod> embedding_method_docs;

}  // namespace vantrel::detail
