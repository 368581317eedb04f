// a[index] = value. Every check runs before the first write; the broadcast
// and the aliasing rule are the library's (libzel::AssignArray).
#include "array/item_assign.hpp"
#include "libzel/array/shape_ops.hpp"
#include "libzel/array/view.hpp"
#include "operators/numpy_import.hpp"
#include "operators/sequence.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Poly;

// Assigns a Python value to one element of an array or to a whole view of it. SetItem parses the
// index first and then takes one of two paths: AssignElement for a single element, or AssignView
// on a view made from the index. The same value can be valid for one path and rejected by the
// other, as a list is for a single element.
[[noreturn]] void ThrowSequence() { throw nb::value_error("setting an array element with a sequence."); }

void SetNumber(Poly &element, double number) {
    // The constant is built with the element's own allocator before it replaces the old
    // polynomial.
    Poly constant(element.allocator(), 0.0);
    constant += number;
    element = std::move(constant);
}

void AssignElement(Poly &element, const ItemValue &value) {
    switch (value.index()) {
        case 0:
            element = std::get<Poly>(value);
            return;
        case 1:
            SetNumber(element, std::get<double>(value));
            return;
        case 2:
            SetNumber(element, std::get<int>(value));
            return;
        case 4: {
            const auto &array = std::get<NdArrayOperand>(value);
            // The total size decides, not the number of axes: shape (1, 1) is accepted, an empty
            // array is not. FirstNumber thus always has a number to read.
            if (array.array.size() != 1) ThrowSequence();
            SetNumber(element, VisitNumbers(array, [](const auto &numbers) { return libzel::FirstNumber(numbers); }));
            return;
        }
        default:
            ThrowSequence();
    }
}

void AssignView(PolyArray &view, const ItemValue &value) {
    switch (value.index()) {
        case 0:
            libzel::Fill(view, std::get<Poly>(value));
            return;
        case 1:
        case 2: {
            Poly constant;
            constant += value.index() == 1 ? std::get<double>(value) : std::get<int>(value);
            libzel::Fill(view, constant);
            return;
        }
        case 3:
            // The whole list is converted before AssignArray starts, so an entry that fails to
            // convert leaves the view untouched.
            libzel::AssignArray(view, ListToPolyArray(std::get<nb::list>(value)));
            return;
        case 4:
            libzel::AssignArray(view, libzel::CreatePolyArray(ImportNumbers(std::get<NdArrayOperand>(value))));
            return;
        default:
            libzel::AssignArray(view, std::get<PolyArray>(value));
    }
}

}  // namespace

void SetItem(PolyArray &self, const IndexArgument &index, const ItemValue &value) {
    ParsedIndex parsed = ParseIndex(self, index);
    // Alternatives 0 and 1 name a single element; 2 is a view, even when it covers just one
    // element.
    if (parsed.index() != 2) {
        AssignElement(ElementAt(self, parsed), value);
        return;
    }
    PolyArray view = libzel::CreateView(self, std::get<libzel::ViewIndex>(parsed));
    AssignView(view, value);
}

}  // namespace vantrel::detail
