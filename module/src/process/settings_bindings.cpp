// Module functions that set process-wide state: the thread limit, the seed
// and the print options.
#include <nanobind/stl/optional.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "libzel/process/settings.hpp"
#include "process/settings_docs.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

using OptionalCount = std::optional<std::uint32_t>;

// Every argument is converted and checked before anything is stored, so a call
// that fails changes nothing.
void SetPrintOptions(std::optional<bool> full_print, OptionalCount precision, OptionalCount poly_threshold,
                     OptionalCount poly_latex_threshold, OptionalCount array_threshold,
                     OptionalCount array_latex_threshold, OptionalCount constraintlist_threshold,
                     OptionalCount constraintlist_latex_threshold) {
    // The number formatting takes the precision as an int; a larger one would
    // be stored and then fail every print.
    if (precision && *precision > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        throw nb::value_error("precision must fit a C int");
    auto &o = libzel::GlobalPrintOptions;
    if (full_print) o.full_print = *full_print;
    if (precision) o.precision = *precision;
    if (poly_threshold) o.poly_threshold = *poly_threshold;
    if (poly_latex_threshold) o.poly_latex_threshold = *poly_latex_threshold;
    if (array_threshold) o.array_threshold = *array_threshold;
    if (array_latex_threshold) o.array_latex_threshold = *array_latex_threshold;
    if (constraintlist_threshold) o.constraintlist_threshold = *constraintlist_threshold;
    if (constraintlist_latex_threshold) o.constraintlist_latex_threshold = *constraintlist_latex_threshold;
}

}  // namespace

void RegisterSettings(nb::module_ &m) {
    const auto &docs = detail::settings_docs;
    // A child made by os.fork (multiprocessing's default on Linux) gets its
    // own workers back before its Python code runs; the core has already
    // dropped the parent's, which the child does not have.
    nb::module_::import_("os").attr("register_at_fork")(nb::arg("after_in_child") =
                                                            nb::cpp_function(&libzel::RestartPoolAfterFork));
    m.def("set_num_threads", [](std::uint32_t n) { libzel::SetNumThreads(n); }, nb::arg("num_threads"),
          doc(docs.set_num_threads));
    m.def("set_seed", [](std::uint32_t seed) { libzel::SetSeed(seed); }, nb::arg("seed"), doc(docs.set_seed));
    // The annotations are those of the values, as the other settings show
    // them; None, the default of each, means "leave as it is".
    m.def("set_printoptions", &SetPrintOptions, doc(docs.set_printoptions),
          nb::sig("def set_printoptions(full_print: bool = None, precision: int = None, poly_threshold: int = None, "
                  "poly_latex_threshold: int = None, array_threshold: int = None, array_latex_threshold: int = None, "
                  "constraintlist_threshold: int = None, constraintlist_latex_threshold: int = None) -> None"),
          nb::arg("full_print") = nb::none(),
          nb::arg("precision") = nb::none(), nb::arg("poly_threshold") = nb::none(),
          nb::arg("poly_latex_threshold") = nb::none(), nb::arg("array_threshold") = nb::none(),
          nb::arg("array_latex_threshold") = nb::none(), nb::arg("constraintlist_threshold") = nb::none(),
          nb::arg("constraintlist_latex_threshold") = nb::none());
}

}  // namespace vantrel
