/*
 * Resolves an embedding-method option: a value already of the enum type passes through, while a
 * string goes through the enum's name lookup.
 */
#include "libzel/graph/embedding_method.hpp"

namespace libzel::detail {

EmbeddingMethod GetEmbeddingMethod(const std::string &name) { return GetEnumMember<EmbeddingMethod>(name); }

EmbeddingMethod GetEmbeddingMethod(const std::variant<std::string, EmbeddingMethod> &option) {
    if (const auto *method = std::get_if<EmbeddingMethod>(&option)) return *method;
    return GetEmbeddingMethod(std::get<std::string>(option));
}

}  // namespace libzel::detail
