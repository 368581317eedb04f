/*
 * Defines two help texts that fill in only a summary; the header's extern declarations give these
 * namespace-scope objects external linkage, which const would otherwise deny.
 */
#include "array/operator_docs.hpp"

namespace vantrel {

const docstring polyarray_arithmetic_doc{
    .summary = "Perform element-wise arithmetic between two polynomial arrays, or between a polynomial array and a "
               "scalar, using broadcasting rules."};

const docstring polyarray_inplace_arithmetic_doc{
    .summary = "Perform element-wise arithmetic in place between two polynomial arrays, or between a polynomial "
               "array and a scalar, using broadcasting rules."};

}  // namespace vantrel
