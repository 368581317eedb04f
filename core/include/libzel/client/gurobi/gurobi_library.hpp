// Gurobi's C library, loaded at run time and never linked: the loaded file,
// its table of functions looked up on first use, environments, models and
// the failure of a C call.
//
// Invariants:
// 1. A LibGurobi is always held by shared_ptr; the client's cache, every
//    environment (and its deleter), every model and a running callback share
//    it, so the file stays loaded while any of them lives.
// 2. A slot is empty or holds the address of its function; it is read and
//    written atomically, and two threads filling it store the same address.
// 3. A model is freed before its environment, and both before the library.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace libzel {
class VariableAllocator;
class Constraint;
class Poly;
namespace detail {
struct VersionNumber;
}
}  // namespace libzel

namespace gurobi {

struct GRBenv;
struct GRBmodel;

// The C functions the client calls, with the argument lists of Gurobi's
// published interface. The order is the order of the slots.
#define VANTREL_GUROBI_FUNCTIONS(X)                                                                                  \
    X(GRBloadenv, int, GRBenv **, const char *)                                                                      \
    X(GRBfreeenv, void, GRBenv *)                                                                                    \
    X(GRBgeterrormsg, const char *, GRBenv *)                                                                        \
    X(GRBversion, void, int *, int *, int *)                                                                         \
    X(GRBnewmodel, int, GRBenv *, GRBmodel **, const char *, int, double *, double *, double *, char *, char **)     \
    X(GRBsetintparam, int, GRBenv *, const char *, int)                                                              \
    X(GRBsetdblparam, int, GRBenv *, const char *, double)                                                           \
    X(GRBsetstrparam, int, GRBenv *, const char *, const char *)                                                     \
    X(GRBgetenv, GRBenv *, GRBmodel *)                                                                               \
    X(GRBfreemodel, int, GRBmodel *)                                                                                 \
    X(GRBwrite, int, GRBmodel *, const char *)                                                                       \
    X(GRBoptimize, int, GRBmodel *)                                                                                  \
    X(GRBtunemodel, int, GRBmodel *)                                                                                 \
    X(GRBgetintattr, int, GRBmodel *, const char *, int *)                                                           \
    X(GRBgetdblattr, int, GRBmodel *, const char *, double *)                                                        \
    X(GRBgetdblattrarray, int, GRBmodel *, const char *, int, int, double *)                                         \
    X(GRBgetcharattrarray, int, GRBmodel *, const char *, int, int, char *)                                          \
    X(GRBgetstrattrarray, int, GRBmodel *, const char *, int, int, char **)                                          \
    X(GRBsetdblattr, int, GRBmodel *, const char *, double)                                                          \
    X(GRBsetdblattrelement, int, GRBmodel *, const char *, int, double)                                              \
    X(GRBaddqpterms, int, GRBmodel *, int, int *, int *, double *)                                                   \
    X(GRBaddconstr, int, GRBmodel *, int, int *, double *, char, double, const char *)                               \
    X(GRBaddqconstr, int, GRBmodel *, int, int *, double *, int, int *, int *, double *, char, double, const char *) \
    X(GRBaddvars, int, GRBmodel *, int, int, int *, int *, double *, double *, double *, double *, char *, char **)   \
    X(GRBgettuneresult, int, GRBmodel *, int)                                                                        \
    X(GRBcbget, int, void *, int, int, void *)                                                                       \
    X(GRBsetcallbackfunc, int, GRBmodel *, int (*)(GRBmodel *, void *, int, void *), void *)                         \
    X(GRBterminate, void, GRBmodel *)

// One loaded library file.
class DynamicLibrary {
  public:
    // Loads `path`, replacing what was loaded; false (and a debug line) when
    // the file does not load.
    bool Load(const std::string &path);
    bool loaded() const noexcept { return handle_ != nullptr; }
    void *handle() const noexcept { return handle_.get(); }
    const std::string &path() const noexcept { return path_; }

  private:
    std::shared_ptr<void> handle_;
    std::string path_;
};

// The candidates of the default search, in the order tried: under
// GUROBI_HOME (`home`, one trailing separator dropped; none when empty),
// then the standard installation folders under `opt`.
std::vector<std::string> GurobiLibraryCandidates(std::string_view home, std::string_view opt = "/opt");

// Loads the first candidate that loads; leaves `library` empty otherwise.
void FindGurobiLibrary(DynamicLibrary &library);

class LibGurobi {
  public:
    // Default search.
    LibGurobi();
    // `path` first (one trailing separator dropped), then the default search.
    explicit LibGurobi(std::string path);

    const DynamicLibrary &library() const noexcept { return library_; }

#define VANTREL_GUROBI_ACCESSOR(name, result, ...)  \
    using name##_t = result (*)(__VA_ARGS__);        \
    name##_t name() { return reinterpret_cast<name##_t>(Slot(Function::name, #name)); }
    VANTREL_GUROBI_FUNCTIONS(VANTREL_GUROBI_ACCESSOR)
#undef VANTREL_GUROBI_ACCESSOR

  private:
#define VANTREL_GUROBI_ENUM(name, ...) name,
    enum class Function : std::size_t { VANTREL_GUROBI_FUNCTIONS(VANTREL_GUROBI_ENUM) Count };
#undef VANTREL_GUROBI_ENUM

    void *ResolveGurobiFunction(const char *name) const;
    void *Slot(Function function, const char *name);
    // Looks up every function the file has, as part of the load: a lookup
    // waits for any other library's load, a call through a slot does not.
    void ResolveAll() noexcept;

    DynamicLibrary library_;
    std::array<std::atomic<void *>, static_cast<std::size_t>(Function::Count)> slots_{};
};

// The call text of GRBwrite, which a failed write's message quotes.
inline constexpr std::string_view kWriteCall = "GRBwrite(model_.get(), filename.string().c_str())";

// The failure of a C call: the full message and Gurobi's code.
class GurobiError : public std::runtime_error {
  public:
    GurobiError(int code, const std::string &message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

  private:
    int code_;
};

class Model;

// A Gurobi environment and the library it came from.
class Gurobi {
  public:
    explicit Gurobi(std::shared_ptr<LibGurobi> lib);

    // 0 passes; otherwise GurobiError "failed to call Gurobi C API {}:{}: {}",
    // or an error-level log line and the code when `raise` is false.
    int CheckError(int code, std::string_view call, bool raise) const;

    // Each owns its texts: the library reads them with the host lock let go.
    void SetIntParam(std::string name, int value);
    void SetDblParam(std::string name, double value);
    void SetStrParam(std::string name, std::string value);

    Model NewModel();

    LibGurobi &lib() const noexcept { return *lib_; }
    const std::shared_ptr<LibGurobi> &shared_lib() const noexcept { return lib_; }

  protected:
    friend class Model;
    Gurobi() = default;
    void InitEnv();

    std::shared_ptr<GRBenv> env_holder_;
    GRBenv *env_ = nullptr;
    std::shared_ptr<LibGurobi> lib_;
};

// A null pointer fails with "failed to call Gurobi C API {}: null pointer is
// returned", or logs it when `raise` is false.
template <typename T>
T *CheckNotNull(T *pointer, std::string_view call, bool raise);

// A Gurobi model over its own environment.
class Model : public Gurobi {
  public:
    // Variables 0 to count - 1 with the bounds and types of the allocator.
    void AddVariables(const libzel::VariableAllocator &allocator, std::uint32_t count);
    void AddVars(std::vector<double> lb, std::vector<double> ub, std::vector<char> types);
    void AddConstraint(const libzel::Constraint &constraint, const libzel::detail::VersionNumber &version);
    void SetObjective(const libzel::Poly &objective);
    void AddQpTerms(std::vector<int> rows, std::vector<int> cols, std::vector<double> values);
    void Write(const std::filesystem::path &path);
    void Optimize();
    // Ends a running optimisation or tuning run early; safe from any thread.
    void Terminate() const;

    std::vector<double> GetX();
    std::vector<double> GetXn();
    std::vector<std::string> GetVarNames();
    std::vector<char> GetVarTypes();
    int GetIntAttr(const char *name);
    double GetDblAttr(const char *name);

    GRBmodel *get() const noexcept { return model_.get(); }
    GRBenv *env() const noexcept { return env_; }

  private:
    friend class Gurobi;
    Model(GRBmodel *model, const Gurobi &source);
    int NumVars();

    // Declared last so that it is released first (invariant 3).
    std::shared_ptr<GRBmodel> model_;
};

}  // namespace gurobi
