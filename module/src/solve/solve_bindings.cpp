// solve and parallel_solve in Python: argument forms, the model each job
// works on, and the hand-over to the driver.
#include <nanobind/stl/vector.h>

#include <exception>
#include <optional>
#include <stdexcept>

#include "libzel/process/caught.hpp"
#include "libzel/process/log.hpp"
#include "libzel/solve/solve_with_client.hpp"
#include "client/client_settings.hpp"
#include "registration.hpp"
#include "result/result_variant.hpp"
#include "solve/solve_docs.hpp"
#include "solve/solve_entry.hpp"
#include "solve/solve_scheduler.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::ResultVariant;

// Runs one solve in the calling thread. Bad input is reported in the order of the steps: the model
// is converted first, then num_solves is checked, then the option names are resolved, and the
// client is sorted into its kind last.
ResultVariant RunSolve(const SolveModelArg &model_arg, const SolveClientArg &client_arg, bool dry_run,
                       const IntegerEncodingArg &integer_encoding_method, const RealEncodingArg &real_encoding_method,
                       const QuadratizationArg &quadratization_method, double substitution_multiplier,
                       const EmbeddingMethodArg &embedding_method, EmbeddingTimeoutArg embedding_timeout,
                       double chain_strength, std::int64_t num_solves, bool filter_solution, bool sort_solution) {
    const libzel::Model model = ToSolveModel(model_arg);
    // Must stay ahead of the cast to std::uint64_t below, which would turn -1 into
    // 18446744073709551615 solves.
    CheckNumSolves(num_solves);
    // Every name is checked, also those a client kind never reads.
    const libzel::GraphEmbeddingParameters embedding{libzel::detail::GetEmbeddingMethod(embedding_method),
                                                     embedding_timeout.seconds, chain_strength};
    const libzel::ConversionOptions options{
        .integer_encoding_method = ResolveOption(integer_encoding_method),
        .real_encoding_method = ResolveOption(real_encoding_method),
        .quadratization_method = ResolveOption(quadratization_method),
        .substitution_multiplier = substitution_multiplier,
    };
    const ClientVariant client = ToClientVariant(client_arg);
    // The generic lambda is instantiated for each client kind, so SolveWithClient sees the
    // concrete client type; the explicit return type brings the differing results together in one
    // ResultVariant.
    return std::visit(
        [&](const auto &c) -> ResultVariant {
            return libzel::SolveWithClient(model, c, dry_run, options, static_cast<std::uint64_t>(num_solves),
                                           filter_solution, sort_solution, embedding);
        },
        client);
}

// Runs one call of solve or parallel_solve, which hands over its own log
// messages and warnings (its jobs' too) and returns once they are out. Those
// of a failing call come out too, before its error leaves; a call that
// Ctrl+C ends, wherever it came, hands them over before KeyboardInterrupt
// leaves, and a handler's failure meanwhile leaves in its place.
template <typename Call>
auto DeliveringOwnMessages(Call call) -> decltype(call()) {
    // Lives until this function returns, so the call and the hand-over of its messages both happen
    // within its scope.
    const libzel::MessageCall messages;
    // Stays empty when the call throws, and spares the result type a default constructor.
    std::optional<decltype(call())> result;
    std::exception_ptr failure;
    try {
        result.emplace(call());
    } catch (...) {
        // Only stored here; the hand-over happens after the catch block has ended.
        failure = libzel::CaughtException();
    }
    // This must leave by an exception: with a failure stored, result is empty and must not be
    // dereferenced below.
    if (failure) libzel::LeaveWithOwnMessages(failure);
    libzel::FlushPendingOutputs();
    return std::move(*result);
}

// One instantiation per value of dry_run. The literal parameter has no name because it only
// selects the overload: its caster accepts just the one object, so the value is already known as
// DryRun.
template <bool DryRun>
ShownResult<DryRun> Solve(const SolveModelArg &model, const ShownClientArg<DryRun> &client, DryRunLiteral<DryRun>,
                 const IntegerEncodingArg &integer_encoding_method, const RealEncodingArg &real_encoding_method,
                 const QuadratizationArg &quadratization_method, double substitution_multiplier,
                 const EmbeddingMethodArg &embedding_method, EmbeddingTimeoutArg embedding_timeout,
                 double chain_strength, std::int64_t num_solves, ExactBool filter_solution, ExactBool sort_solution) {
    return DeliveringOwnMessages([&]() -> ShownResult<DryRun> {
        // The cast to a Python object is part of the wrapped call, so a failure in it takes the
        // same path as a failure of the solve itself. The move policy avoids copying the solutions
        // into the Python object.
        return {nb::cast(RunSolve(model, client, DryRun, integer_encoding_method, real_encoding_method,
                                  quadratization_method, substitution_multiplier, embedding_method, embedding_timeout,
                                  chain_strength, num_solves, filter_solution.value, sort_solution.value),
                         nb::rv_policy::move)};
    });
}

// Prepares the models in the calling thread and passes the per-job lists on as they came. Their
// lengths are not compared here, so a list may still hold one value for all jobs or one per job.
ParallelResults ParallelSolveEntry(const PerJob<SolveModelArg> &model, const ParallelClientsArg &client,
                            const PerJob<ExactBool> &dry_run, const PerJob<IntegerEncodingArg> &integer_encoding_method,
                            const PerJob<RealEncodingArg> &real_encoding_method,
                            const PerJob<QuadratizationArg> &quadratization_method,
                            const PerJob<double> &substitution_multiplier,
                            const PerJob<EmbeddingMethodArg> &embedding_method,
                            const PerJob<JobTimeoutArg> &embedding_timeout,
                            const PerJob<double> &chain_strength, const PerJob<std::int64_t> &num_solves,
                            const PerJob<ExactBool> &filter_solution, const PerJob<ExactBool> &sort_solution,
                            std::int32_t concurrency) {
    return DeliveringOwnMessages([&]() -> ParallelResults {
        // A Model is used in place; other forms are built here and must not
        // move while jobs refer to them.
        std::vector<const libzel::Model *> models;
        std::vector<libzel::Model> owned;
        models.reserve(model.values.size());
        // Room for the largest possible number keeps emplace_back from reallocating, which would
        // leave the pointers in models dangling. For [Model, Poly, Poly], three places are
        // reserved and two used: models points to the caller's Model, then to owned[0] and
        // owned[1].
        owned.reserve(model.values.size());
        for (const auto &arg : model.values) {
            if (const auto *given = std::get_if<const libzel::Model *>(&arg.value)) {
                models.push_back(*given);
            } else {
                models.push_back(&owned.emplace_back(ToSolveModel(arg)));
            }
        }
        // dry_run, filter_solution and sort_solution have the same type, and so do
        // substitution_multiplier and chain_strength, so swapping them here would compile without
        // a word.
        return {ParallelSolve(models, client.values, integer_encoding_method, real_encoding_method,
                              quadratization_method, substitution_multiplier, embedding_method, embedding_timeout,
                              chain_strength, dry_run, num_solves, filter_solution, sort_solution, concurrency)};
    });
}

// `client` may be None, taken as any other object for a custom client that
// fails where the protocol is used. nanobind writes "| None" into the
// annotation of an argument that takes None: the function is bound with the
// signature it renders without, defaults written out.
template <typename Function, typename... Extra>
void DefTakingAnyClient(nb::module_ &m, const char *name, Function function, nb::arg model, nb::arg client,
                        const Extra &...extra) {
    // A throw-away module, used only to let nanobind render the signature. PyModule_New returns a
    // new reference, hence the steal.
    nb::module_ scratch = nb::steal<nb::module_>(PyModule_New("vantrel"));
    if (!scratch.is_valid()) throw nb::python_error();
    scratch.def(name, function, model, client, extra...);
    // The attribute has one entry per overload, and this function is the only one bound in the
    // scratch module, so entry 0 is the right one. Its item 0 is the signature text and its item 2
    // the default values.
    const nb::tuple rendered = nb::borrow<nb::tuple>(scratch.attr(name).attr("__nb_signature__")[0]);
    std::string signature = nb::cast<std::string>(rendered[0]);
    const nb::tuple defaults = nb::borrow<nb::tuple>(rendered[2]);
    // The rendered text stands a backslash and the index k in for default k. Going from the
    // highest index down keeps a short mark from matching the start of a longer one:
    // parallel_solve has twelve defaults, and with \1 replaced first, \10 and \11 would be
    // damaged.
    for (std::size_t k = defaults.size(); k-- > 0;) {
        const std::string mark = "\\" + std::to_string(k);
        const std::string shown = nb::cast<std::string>(nb::repr(defaults[k]));
        for (std::size_t at = signature.find(mark); at != std::string::npos; at = signature.find(mark, at + 1))
            signature.replace(at, mark.size(), shown);
    }
    // nb::sig holds a bare pointer, while signature ends with this function, so the text goes
    // through KeepText.
    m.def(name, function, model, client.none(), extra..., nb::sig(KeepText(signature)));
}

// Binds one form of solve. The caller passes dry_run as a ready argument because the two forms
// differ there: one has a default, the other has none. The names must follow the order of Solve's
// parameters, since nanobind pairs them by position.
template <bool DryRun, typename DryRunArg>
void BindSolveOverload(nb::module_ &m, DryRunArg dry_run, const docstring &record) {
    DefTakingAnyClient(m, "solve", &Solve<DryRun>, nb::arg("model"), nb::arg("client"), nb::kw_only(), dry_run,
                       nb::arg("integer_encoding_method") = libzel::IntegerEncodingMethod::Default,
                       nb::arg("real_encoding_method") = libzel::RealEncodingMethod::Random16,
                       nb::arg("quadratization_method") = libzel::QuadratizationMethod::Substitute,
                       nb::arg("substitution_multiplier") = 1.0,
                       nb::arg("embedding_method") = libzel::EmbeddingMethod::Default,
                       nb::arg("embedding_timeout") = 10.0, nb::arg("chain_strength") = 1.0,
                       nb::arg("num_solves") = 1, nb::arg("filter_solution") = true,
                       nb::arg("sort_solution") = true, doc(record));
}

}  // namespace

// Zero is accepted. nanobind turns std::invalid_argument into a Python ValueError.
void CheckNumSolves(std::int64_t num_solves) {
    if (num_solves < 0) throw std::invalid_argument("num_solves must be greater than or equal to 0");
}

void BindSolveFunctions(nb::module_ &m) {
    // An exception of another type escapes from the rethrow, which is how nanobind learns that it
    // should try the next translator.
    nb::register_exception_translator([](const std::exception_ptr &p, void *) {
        try {
            std::rethrow_exception(p);
        } catch (const CustomClientTypeError &e) {
            SetPythonError(PyExc_TypeError, e.what());
        }
    });
    // A call without dry_run matches this overload through its default. dry_run=True fails the
    // literal here and goes on to the second overload, where the argument is required; dry_run=1
    // matches neither, since only the objects True and False are taken.
    BindSolveOverload<false>(m, nb::arg("dry_run") = false, solve_docs.solve);
    BindSolveOverload<true>(m, nb::arg("dry_run"), solve_docs.solve_dry_run);
    DefTakingAnyClient(m, "parallel_solve", &ParallelSolveEntry, nb::arg("model"), nb::arg("client"), nb::kw_only(),
          nb::arg("dry_run") = false, nb::arg("integer_encoding_method") = libzel::IntegerEncodingMethod::Default,
          nb::arg("real_encoding_method") = libzel::RealEncodingMethod::Random16,
          nb::arg("quadratization_method") = libzel::QuadratizationMethod::Substitute,
          nb::arg("substitution_multiplier") = 1.0, nb::arg("embedding_method") = libzel::EmbeddingMethod::Default,
          nb::arg("embedding_timeout") = 10.0, nb::arg("chain_strength") = 1.0, nb::arg("num_solves") = 1,
          nb::arg("filter_solution") = true, nb::arg("sort_solution") = true, nb::arg("concurrency") = 0,
          doc(solve_docs.parallel_solve));
}

}  // namespace vantrel::detail
