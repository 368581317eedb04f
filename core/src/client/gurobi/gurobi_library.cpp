// Loading Gurobi's library, looking up its functions, environments and the
// checks every C call goes through.
#include "libzel/client/gurobi/gurobi_library.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <iterator>
#include <mutex>

#include "libzel/client/interruptible.hpp"
#include "libzel/format.hpp"
#include "libzel/process/fork_held_mutex.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/uncancellable_wait.hpp"

namespace gurobi {
namespace {

// A release and the folders of its installations, newest first; the library
// number is the first folder without its last digit.
struct VersionGroup {
    int library_number;
    std::vector<int> folders;
};

// Never destroyed: a pool job may load the library while the process exits.
const std::vector<VersionGroup> &VersionTable() {
    static const auto &table = *new std::vector<VersionGroup>{
        {140, {1400}},
        {130, {1303, 1302, 1301, 1300}},
        {120, {1203, 1202, 1201}},
        {110, {1103, 1102, 1101, 1100}},
        {100, {1002, 1001, 1000}},
        {95, {952, 951, 950}},
        {91, {912, 911, 910}},
        {90, {903, 902, 901, 900}},
        {81, {811, 810}},
        {80, {801, 800}},
        {75, {752, 751, 750}},
    };
    return table;
}

std::string_view DropTrailingSeparator(std::string_view text) {
    if (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
    return text;
}

// One environment creation at a time in the whole process. A fork() waits
// for an environment being created, which may read a licence from a server:
// without the host lock, before it forks.
using EnvMutex = libzel::LongHeldMutex<struct EnvCreation>;

}  // namespace

bool DynamicLibrary::Load(const std::string &path) {
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        libzel::Log(libzel::LogLevel::debug, libzel::Format("failed to load library: {}", path));
        return false;
    }
    handle_ = std::shared_ptr<void>(handle, [](void *h) { ::dlclose(h); });
    path_ = path;
    return true;
}

std::vector<std::string> GurobiLibraryCandidates(std::string_view home, std::string_view opt) {
    std::vector<std::string> candidates;
    home = DropTrailingSeparator(home);
    if (!home.empty()) {
        for (const VersionGroup &group : VersionTable())
            candidates.push_back(libzel::Format("{}/lib/libgurobi{}.so", home, group.library_number));
    }
    for (const VersionGroup &group : VersionTable()) {
        for (int folder : group.folders)
            candidates.push_back(libzel::Format("{}/gurobi{}/linux64/lib/libgurobi{}.so", opt, folder,
                                                group.library_number));
    }
    return candidates;
}

void FindGurobiLibrary(DynamicLibrary &library) {
    const char *home = std::getenv("GUROBI_HOME");
    for (const std::string &candidate : GurobiLibraryCandidates(home != nullptr ? home : "")) {
        if (library.Load(candidate)) return;
    }
}

LibGurobi::LibGurobi() {
    FindGurobiLibrary(library_);
    ResolveAll();
    if (library_.loaded()) {
        libzel::Log(libzel::LogLevel::debug, libzel::Format("Gurobi library loaded: {}", library_.path()));
    } else {
        libzel::Log(libzel::LogLevel::debug, "Gurobi library not found");
    }
}

LibGurobi::LibGurobi(std::string path) {
    path = std::string(DropTrailingSeparator(path));
    if (library_.Load(path)) {
        ResolveAll();
        libzel::Log(libzel::LogLevel::debug, libzel::Format("Gurobi library loaded: {}", library_.path()));
        return;
    }
    libzel::Log(libzel::LogLevel::warning,
                libzel::Format("could not find the Gurobi library in the specified path: {}. Trying to find the "
                               "library in default paths",
                               path));
    FindGurobiLibrary(library_);
    ResolveAll();
    if (library_.loaded()) {
        libzel::Log(libzel::LogLevel::debug, libzel::Format("Gurobi library loaded: {}", library_.path()));
    } else {
        libzel::Log(libzel::LogLevel::debug, "Gurobi library not found");
    }
}

void *LibGurobi::ResolveGurobiFunction(const char *name) const {
    if (!library_.loaded()) throw std::runtime_error("library is not loaded");
    void *address = ::dlsym(library_.handle(), name);
    if (address == nullptr)
        throw std::runtime_error(
            libzel::Format("could not find dynamic loading function {} in {}", name, library_.path()));
    return address;
}

void LibGurobi::ResolveAll() noexcept {
    if (!library_.loaded()) return;
#define VANTREL_GUROBI_NAME(name, ...) #name,
    static constexpr const char *kNames[] = {VANTREL_GUROBI_FUNCTIONS(VANTREL_GUROBI_NAME)};
#undef VANTREL_GUROBI_NAME
    static_assert(std::size(kNames) == static_cast<std::size_t>(Function::Count));
    // One the file lacks stays empty: a call through it fails as it would have.
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        if (void *address = ::dlsym(library_.handle(), kNames[i])) slots_[i].store(address, std::memory_order_release);
    }
}

void *LibGurobi::Slot(Function function, const char *name) {
    std::atomic<void *> &slot = slots_[static_cast<std::size_t>(function)];
    void *address = slot.load(std::memory_order_acquire);
    if (address == nullptr) {
        address = ResolveGurobiFunction(name);
        slot.store(address, std::memory_order_release);
    }
    return address;
}

Gurobi::Gurobi(std::shared_ptr<LibGurobi> lib) : lib_(std::move(lib)) { InitEnv(); }

namespace {

// Gives the environment back without the host lock: the library may return
// a licence to its server. Never ended by a cancel: it runs as objects are
// destroyed.
std::shared_ptr<GRBenv> HoldEnvironment(std::shared_ptr<LibGurobi> lib, GRBenv *env) {
    return std::shared_ptr<GRBenv>(env, [lib = std::move(lib)](GRBenv *e) {
        const libzel::UncancellableWait wait(libzel::UncancellableWait::kInDestructor);
        lib->GRBfreeenv()(e);
    });
}

struct LoadedEnvironment {
    std::shared_ptr<GRBenv> env;
    int code = 0;
    std::string message;
};

}  // namespace

void Gurobi::InitEnv() {
    if (!lib_) throw std::runtime_error("Gurobi library is not loaded");
    if (!lib_->library().loaded()) throw std::runtime_error("could not find the Gurobi library");
    // The library reads its licence, maybe from a server: the load runs on a
    // thread of its own while the host's other threads run, and Ctrl+C gives
    // it up. A load given up frees its environment once done.
    LoadedEnvironment loaded = libzel::RunInterruptible([lib = lib_] {
        // One load at a time, under the mutex that a fork() waits for.
        std::lock_guard lock(EnvMutex::Get());
        GRBenv *env = nullptr;
        LoadedEnvironment result;
        result.code = lib->GRBloadenv()(&env, nullptr);
        if (env == nullptr) return result;
        // The library hands back an environment holding the message even on
        // failure; without one only the code is known.
        if (result.code != 0) result.message = lib->GRBgeterrormsg()(env);
        result.env = HoldEnvironment(lib, env);
        return result;
    });
    if (!loaded.env) throw std::runtime_error(libzel::Format("failed to create the Gurobi environment: {}", loaded.code));
    if (loaded.code != 0) throw std::runtime_error(loaded.message);
    env_ = loaded.env.get();
    env_holder_ = std::move(loaded.env);
}

int Gurobi::CheckError(int code, std::string_view call, bool raise) const {
    if (code == 0) return code;
    const char *text = env_ != nullptr ? lib_->GRBgeterrormsg()(env_) : nullptr;
    std::string message = libzel::Format("failed to call Gurobi C API {}:{}: {}", call, code, text ? text : "");
    if (raise) throw GurobiError(code, message);
    libzel::Log(libzel::LogLevel::error, std::move(message));
    return code;
}

template <typename T>
T *CheckNotNull(T *pointer, std::string_view call, bool raise) {
    if (pointer != nullptr) return pointer;
    std::string message = libzel::Format("failed to call Gurobi C API {}: null pointer is returned", call);
    if (raise) throw std::runtime_error(message);
    libzel::Log(libzel::LogLevel::error, std::move(message));
    return pointer;
}
template GRBenv *CheckNotNull(GRBenv *, std::string_view, bool);

void Gurobi::SetIntParam(std::string name, int value) {
    CheckError(lib_->GRBsetintparam()(env_, name.c_str(), value), "GRBsetintparam(env_, name.c_str(), value)", true);
}

void Gurobi::SetDblParam(std::string name, double value) {
    CheckError(lib_->GRBsetdblparam()(env_, name.c_str(), value), "GRBsetdblparam(env_, name.c_str(), value)", true);
}

void Gurobi::SetStrParam(std::string name, std::string value) {
    int code = 0;
    {
        // LogFile opens its file at once, which may wait on a disk: the
        // host's other threads run. No cancel acts inside the library.
        const libzel::UncancellableWait wait;
        code = lib_->GRBsetstrparam()(env_, name.c_str(), value.c_str());
    }
    CheckError(code, "GRBsetstrparam(env_, name.c_str(), value.c_str())", true);
}

}  // namespace gurobi
