// PolyArray's comparisons, in the order they are listed on the class.
#include "array/bind_family.hpp"
#include "array/polyarray_docs.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

void BindComparisons(PolyArrayClass &cls) {
    const PolyArrayDocs &d = polyarray_docs;
    BindForward<libzel::Equal, ComparisonOperand>(cls, "__eq__", doc(d.comparison));
    BindForward<libzel::NotEqual, ComparisonOperand>(cls, "__ne__", doc(d.comparison));
}

}  // namespace

void BindPolyArrayComparisonAndLogic(PolyArrayClass &cls) { BindComparisons(cls); }

}  // namespace vantrel::detail
