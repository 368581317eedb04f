// Module functions that set process-wide state: the thread limit, the seed
// and the print options.
#include <nanobind/stl/optional.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "libzel/process/settings.hpp"
#include "vantrel/docstring.hpp"
#include "vantrel/registration.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

const docstring set_num_threads_doc{
    .summary = "Set the maximum number of logical cores that Vantrel uses.",
    .description =
        "This function sets an upper limit on the number of logical cores that Vantrel uses. The limit "
        "applies to the parallel formulation, to graph embedding with :class:`~vantrel.EmbeddingMethod.Minor`, "
        "and to the size of the internal thread pool.\nThe value is a limit and not a request. If you give "
        "``0`` or a value that is larger than the number of concurrent threads that the hardware supports, "
        "Vantrel uses that hardware number.\nIn parallel solving with :func:`~vantrel.parallel_solve`, the "
        "number of concurrent requests is set independently, with a default that is at least the number of "
        "jobs. Those requests wait for a solver, so this limit does not apply to them.",
    .params = {"Maximum number of logical cores to use. ``0`` restores the default."},
};

const docstring set_seed_doc{
    .summary = "Set the seed for random number generation.",
    .description = "This function sets the seed for random number generation in Vantrel. This affects "
                   "randomized encoding methods.\nNote that this function does not affect the randomness of "
                   "external solvers used through Vantrel clients.",
    .params = {"Seed value to set."},
};

const docstring set_printoptions_doc{
    .summary = "Set print options for Vantrel objects (Poly, PolyArray, ConstraintList).",
    .description = "This function sets the global print options for Vantrel objects. Options take effect "
                   "immediately and persist for the lifetime of the process.\nOnly the specified arguments "
                   "are updated; unspecified arguments retain their current values.",
    .params =
        {
            "If ``True``, all items are printed regardless of threshold values.",
            "Number of significant digits for floating-point display. Applies to Poly coefficients, "
            "PolyArray elements, and Constraint right-hand sides and weights.",
            "Number of terms above which Poly str/repr output is truncated.",
            "Number of terms above which Poly LaTeX output is truncated.",
            "Number of elements above which PolyArray str/repr output is truncated. Values above INT_MAX "
            "are treated as INT_MAX.",
            "Number of elements above which PolyArray LaTeX output is truncated. Values above INT_MAX are "
            "treated as INT_MAX.",
            "Number of constraints above which ConstraintList str/repr output is truncated.",
            "Number of constraints above which ConstraintList LaTeX output is truncated.",
        },
};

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

void register_settings(nb::module_ &m) {
    // A child made by os.fork (multiprocessing's default on Linux) gets its
    // own workers back before its Python code runs; the core has already
    // dropped the parent's, which the child does not have.
    nb::module_::import_("os").attr("register_at_fork")(nb::arg("after_in_child") =
                                                            nb::cpp_function(&libzel::RestartPoolAfterFork));
    m.def("set_num_threads", [](std::uint32_t n) { libzel::SetNumThreads(n); }, nb::arg("num_threads"),
          doc(set_num_threads_doc));
    m.def("set_seed", [](std::uint32_t seed) { libzel::SetSeed(seed); }, nb::arg("seed"), doc(set_seed_doc));
    // The annotations are those of the values, as the other settings show
    // them; None, the default of each, means "leave as it is".
    m.def("set_printoptions", &SetPrintOptions, doc(set_printoptions_doc),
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
