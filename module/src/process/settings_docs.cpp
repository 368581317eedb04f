// Help texts of the module functions that set process-wide state.
#include "process/settings_docs.hpp"

namespace vantrel::detail {

// The header's extern declaration gives this const object external linkage; without that include
// it would be local to this file and RegisterSettings, which hands each entry to doc(), would not
// link. The designated initializers must keep the order in which SettingsDocs declares its
// members. The strings in params carry no argument names, so their order alone ties them to the
// arguments: the third one under set_printoptions describes poly_threshold, the third argument of
// SetPrintOptions, and the eighth constraintlist_latex_threshold. An argument added, removed or
// moved in settings_bindings.cpp needs the same change here, in its signature text and in its
// nb::arg list.
const SettingsDocs settings_docs{
    .set_num_threads = {
        .summary = "Set the maximum number of logical cores that Vantrel uses.",
        .description = "This function sets an upper limit on the number of logical cores that Vantrel uses. The limit "
                       "applies to the parallel formulation, to graph embedding with "
                       ":class:`~vantrel.EmbeddingMethod.Minor`, and to the size of the internal thread pool.\nThe "
                       "value is a limit and not a request. If you give ``0`` or a value that is larger than the "
                       "number of concurrent threads that the hardware supports, Vantrel uses that hardware "
                       "number.\nIn parallel solving with :func:`~vantrel.parallel_solve`, the number of concurrent "
                       "requests is set independently, with a default that is at least the number of jobs. Those "
                       "requests wait for a solver, so this limit does not apply to them.",
        .params = {"Maximum number of logical cores to use. ``0`` restores the default."},
    },
    .set_seed = {
        .summary = "Set the seed for random number generation.",
        .description = "This function sets the seed for random number generation in Vantrel. This affects randomized "
                       "encoding methods.\nNote that this function does not affect the randomness of external solvers "
                       "used through Vantrel clients.",
        .params = {"Seed value to set."},
    },
    .set_printoptions = {
        .summary = "Set print options for Vantrel objects (Poly, PolyArray, ConstraintList).",
        .description = "This function sets the global print options for Vantrel objects. Options take effect "
                       "immediately and persist for the lifetime of the process.\nOnly the specified arguments are "
                       "updated; unspecified arguments retain their current values.",
        .params = {
            "If ``True``, all items are printed regardless of threshold values.",
            "Number of significant digits for floating-point display. Applies to Poly coefficients, PolyArray "
            "elements, and Constraint right-hand sides and weights.",
            "Number of terms above which Poly str/repr output is truncated.",
            "Number of terms above which Poly LaTeX output is truncated.",
            "Number of elements above which PolyArray str/repr output is truncated. Values above INT_MAX are treated "
            "as INT_MAX.",
            "Number of elements above which PolyArray LaTeX output is truncated. Values above INT_MAX are treated as "
            "INT_MAX.",
            "Number of constraints above which ConstraintList str/repr output is truncated.",
            "Number of constraints above which ConstraintList LaTeX output is truncated.",
        },
    },
};

}  // namespace vantrel::detail
