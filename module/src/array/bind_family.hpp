// The rows of one two-operand operator family of PolyArray, in their fixed
// order: forward, reflected and in-place, each with a scalar operand (the
// one that carries the help text), a sequence operand and, but for the
// reflected form, a PolyArray operand.
#pragma once

#include <string>

#include "array/polyarray_bindings.hpp"
#include "docstring/docstring.hpp"
#include "libzel/format.hpp"
#include "operators/operator_binder.hpp"

namespace vantrel::detail {

struct FamilyTexts {
    const char *stem;      // "add" binds __add__, __radd__ and __iadd__
    const char *scalar;    // the scalar operand as its signature shows it
    const char *sequence;  // the sequence operand as its signature shows it
    const docstring &doc;
    const docstring &inplace_doc;
};

// Op is the element operation of the scalar and sequence rows, ArrayOp that
// of the PolyArray rows.
template <typename Op, typename ArrayOp, typename ScalarModel, typename SequenceModel>
void BindFamily(PolyArrayClass &cls, const FamilyTexts &texts) {
    namespace nb = nanobind;
    using libzel::Format;
    const std::string forward = Format("__{}__", texts.stem);
    const std::string reflected = Format("__r{}__", texts.stem);
    const std::string inplace = Format("__i{}__", texts.stem);
    auto sig = [](const std::string &name, const char *operand, const char *result) {
        return Format("def {}(self, arg: {}, /) -> vantrel.PolyArray[{}]", name, operand, result);
    };

    BindForward<Op, ScalarModel>(cls, forward, doc(texts.doc), nb::sig(sig(forward, texts.scalar, "_Dim").c_str()));
    BindForward<Op, SequenceModel>(cls, forward, nb::sig(sig(forward, texts.sequence, "Dim").c_str()));
    BindForward<ArrayOp, PolyArray>(
        cls, forward, nb::arg("arg"),
        nb::sig(Format("def {}(self, arg: vantrel.PolyArray[Dim]) -> vantrel.PolyArray[Dim]", forward).c_str()));

    BindReflected<Op, ScalarModel>(cls, reflected, doc(texts.doc),
                                   nb::sig(sig(reflected, texts.scalar, "_Dim").c_str()));
    BindReflected<Op, SequenceModel>(cls, reflected, nb::sig(sig(reflected, texts.sequence, "Dim").c_str()));

    BindInPlace<Op, ScalarModel>(cls, inplace, doc(texts.inplace_doc),
                                 nb::sig(sig(inplace, texts.scalar, "_Dim").c_str()));
    BindInPlace<Op, SequenceModel>(cls, inplace, nb::sig(sig(inplace, texts.sequence, "_Dim").c_str()));
    // Positional only, as every in-place form: the signature names it.
    BindInPlace<ArrayOp, PolyArray>(
        cls, inplace,
        nb::sig(Format("def {}(self: vantrel.PolyArray[Dim], arg: vantrel.PolyArray[__Dim]) -> "
                       "vantrel.PolyArray[Dim]",
                       inplace)
                    .c_str()));
}

}  // namespace vantrel::detail
