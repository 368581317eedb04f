// The Gurobi client: its library cache and settings checks, model building,
// the dry run and tuning.
#include "libzel/client/gurobi/gurobi_client.hpp"

#include <filesystem>
#include <stdexcept>

#include "libzel/client/gurobi/gurobi_library.hpp"
#include "libzel/client/interruptible.hpp"
#include "libzel/client/version_string.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/constraint/range.hpp"
#include "libzel/format.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/fork_held_mutex.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/uncancellable_wait.hpp"

namespace libzel {
namespace {

// Quadratic for Binary, Integer and Real; no Ising variable at all.
constexpr detail::DegreeArray kDegreeLimits{2, 0, 2, 2};

bool WithinLimits(const Poly &poly) {
    const detail::DegreeArray degrees = detail::GetDegreePerVariableType(poly);
    for (std::size_t t = 0; t < degrees.size(); ++t) {
        if (degrees[t] > kDegreeLimits[t]) return false;
    }
    return true;
}

std::uint32_t HighestIdPlusOne(const Poly &poly) {
    std::uint32_t count = 0;
    for (const auto &[key, coefficient] : poly) {
        for (IndexType id : key) count = std::max<std::uint32_t>(count, static_cast<std::uint32_t>(id) + 1);
    }
    return count;
}

// From the last '.' of a file name; none for a name without one or whose
// only '.' comes first.
std::string_view NameExtension(std::string_view name) {
    if (name == "." || name == "..") return {};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

void CheckExtension(const std::optional<std::string> &value, std::initializer_list<std::string_view> allowed,
                    std::string_view message) {
    if (!value || value->empty()) return;
    const std::string_view extension = detail::EffectiveFileExtension(*value);
    for (std::string_view candidate : allowed) {
        if (extension == candidate) return;
    }
    throw std::invalid_argument(fmt::format(fmt::runtime(message), extension));
}

// Held through every client's load. A load runs the library's
// initialisers and may wait on a disk: a fork() waits for it without the
// host lock. A reader of a loaded library never takes it.
using LibraryLoadMutex = LongHeldMutex<struct LibraryLoad>;

std::string LibraryVersion(gurobi::LibGurobi &lib) {
    int major = 0, minor = 0, technical = 0;
    lib.GRBversion()(&major, &minor, &technical);
    return Format("{}.{}.{}", major, minor, technical);
}

}  // namespace

std::shared_ptr<gurobi::LibGurobi> GurobiLibraryCache::Loaded() const {
    std::lock_guard lock(lock_);
    return library_;
}

std::shared_ptr<gurobi::LibGurobi> GurobiLibraryCache::Get(std::optional<std::string> path) {
    // A search that found nothing stays cached too: it is not repeated.
    if (std::shared_ptr<gurobi::LibGurobi> loaded = Loaded()) return loaded;
    // The search logs; its messages go out once the mutex is let go, since a
    // log handler may let in a thread that waits here with the interpreter lock.
    return RunHoldingMessages([&] {
        // A load may wait on a disk and runs the library's initialisers: the
        // host lock is let go first, so that no thread waits for the load
        // mutex while holding it. A cancel waits until the mutex is let go.
        const UncancellableWait wait;
        std::lock_guard load(LibraryLoadMutex::Get());
        // Another thread may have loaded this cache's meanwhile.
        if (std::shared_ptr<gurobi::LibGurobi> loaded = Loaded()) return loaded;
        auto library = path ? std::make_shared<gurobi::LibGurobi>(std::move(*path))
                            : std::make_shared<gurobi::LibGurobi>();
        std::lock_guard lock(lock_);
        library_ = library;
        return library;
    });
}

GurobiLibraryCache::~GurobiLibraryCache() {
    if (!library_) return;
    // The unload takes the system loader's lock, which another client's load
    // holds through that library's initialisers.
    const UncancellableWait wait(UncancellableWait::kInDestructor);
    library_.reset();
}

namespace detail {

std::string_view EffectiveFileExtension(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::string_view extension = NameExtension(name);
    // Gurobi reads and writes these compressed: the format is the extension before.
    for (std::string_view suffix : {".zip", ".gz", ".bz2", ".7z"}) {
        if (extension == suffix) return NameExtension(name.substr(0, name.size() - suffix.size()));
    }
    return extension;
}

std::string_view FileEnding(std::string_view path) {
    const std::string_view extension = EffectiveFileExtension(path);
    if (extension.empty()) return {};
    // A view into `path`: the ending runs from it to the end of the name.
    return path.substr(static_cast<std::size_t>(extension.data() - path.data()));
}

void RenewGurobiLibrary(GurobiClientSettings &values) {
    // Made before the old one goes: a failed allocation leaves the value as it was.
    std::shared_ptr<GurobiLibraryCache> old =
        std::exchange(values.library, std::make_shared<GurobiLibraryCache>());
    // Ends here when no call holds it, unloading its library (the destructor).
    old.reset();
}

void CheckLibraryPath(const std::optional<std::string> &value, std::string_view name) {
    if (value && value->empty()) throw std::invalid_argument(Format("{} must not be empty", name));
}

void CheckModelFileExtension(const std::optional<std::string> &value, std::string_view) {
    CheckExtension(value, {".mps", ".rew", ".lp", ".rlp", ".dua", ".dlp"},
                   "invalid file extension {} for saving the model. Valid extensions are .mps, .rew, .lp, or .rlp "
                   "for writing the model itself, .dua or .dlp for writing the dualized model (only pure LP).");
}

void CheckSolutionFileExtension(const std::optional<std::string> &value, std::string_view) {
    CheckExtension(value, {".sol", ".json"},
                   "invalid file extension {} for saving the solution. Valid extensions are .sol or .json.");
}

}  // namespace detail

std::shared_ptr<gurobi::LibGurobi> GurobiClient::EnsureLibraryLoaded() const {
    return values_.library->Get(values_.library_path);
}

std::string GurobiClient::GetVersion() const {
    return LibraryVersion(*EnsureLibraryLoaded());
}

AcceptableDegrees GurobiClient::GetAcceptableDegrees() const {
    using enum Degree;
    const AcceptableDegrees::PerVariableType degrees{Quadratic, Zero, Quadratic, Quadratic};
    return {degrees, degrees, degrees};
}

gurobi::Model GurobiClient::BuildModel(const Poly &objective, const ConstraintList &constraints,
                                       bool skip_checks) const {
    const auto check_degree = [&] {
        if (!skip_checks && !WithinLimits(objective))
            throw std::invalid_argument("the degree of the objective polynomial is too high to solve");
    };
    // Before the library loads too: such an objective fails at once.
    check_degree();
    gurobi::Gurobi environment(EnsureLibraryLoaded());
    gurobi::Model model = environment.NewModel();
    SetGurobiParameters(parameters, model);
    // The other threads ran while the library, the licence and the parameters
    // loaded: from here on the objective and the constraints are read in one
    // stretch that runs no host code, checked again first. Its warnings (of
    // penalty builds) come out after it, before anything is solved or written.
    RunHoldingMessages([&] {
        check_degree();
        std::shared_ptr<VariableAllocator> allocator = objective.allocator();
        for (const auto &constraint : constraints) {
            const auto &own = constraint->conditional().left.allocator();
            if (own && allocator && own != allocator)
                throw std::invalid_argument(
                    "arithmetic operation between polynomials with different variable allocator is invalid");
            if (own && !allocator) allocator = own;
        }
        if (allocator) {
            std::uint32_t count = 0;
            if (skip_checks) {
                count = static_cast<std::uint32_t>(allocator->size());
            } else {
                count = HighestIdPlusOne(objective);
                for (const auto &constraint : constraints)
                    count = std::max(count, HighestIdPlusOne(constraint->conditional().left));
            }
            model.AddVariables(*allocator, count);
        }

        Poly full = objective;
        std::optional<detail::VersionNumber> version;
        for (const auto &constraint : constraints) {
            if (WithinLimits(constraint->conditional().left)) {
                // The model's own library decides, even if library_path changed since.
                if (!version) version = detail::ParseVersionString(LibraryVersion(model.lib()));
                model.AddConstraint(*constraint, *version);
                continue;
            }
            const Poly &penalty = constraint->GetWeightedPenalty();
            if (!skip_checks && !WithinLimits(penalty))
                throw std::invalid_argument("the degree of the penalty polynomial is too high to solve");
            full += penalty;
        }
        model.SetObjective(full);
    });
    return model;
}

void GurobiClient::SolveDryRun(const Poly &objective, const ConstraintList &constraints, bool skip_checks) const {
    gurobi::Model model = BuildModel(objective, constraints, skip_checks);
    if (values_.write_request_data && !values_.write_request_data->empty())
        detail::WriteGurobiRequestCopy(model, *values_.write_request_data);
}

void GurobiClient::Tune(const Poly &objective, const ConstraintList &constraints) const {
    auto model = std::make_shared<gurobi::Model>(BuildModel(objective, constraints, false));
    // The tuning thread owns the model (and through it the environment and
    // the library) until it returns, even after Ctrl+C gave up waiting.
    RunInterruptible(
        [model] { model->CheckError(model->lib().GRBtunemodel()(model->get()), "GRBtunemodel(model_.get())", true); },
        [model] { model->Terminate(); });
    const int count = model->GetIntAttr("TuneResultCount");
    if (count > 0) {
        const int idx = 0;
        model->CheckError(model->lib().GRBgettuneresult()(model->get(), idx),
                          "GRBgettuneresult(model_.get(), idx)", true);
    }
}

}  // namespace libzel
