// The Gurobi client's core on the stand-in library: the name rule, the
// search order, constraint senses and sides (strict ones included), the
// answers of a result and their times, and the failures of the library.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libzel/client/gurobi/gurobi_client.hpp"
#include "libzel/client/gurobi/gurobi_library.hpp"
#include "libzel/client/gurobi/gurobi_solve_steps.hpp"
#include "libzel/constraint/conditional.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "../../forked_child.hpp"
#include "../../poly/warning_capture.hpp"

namespace libzel {
namespace {

// The stand-in's hooks, from the same loaded file the client uses.
struct StandIn {
    // Opening a file that is already loaded returns the same instance and counts one more
    // reference. The hooks therefore see the state and the log that the client's own calls write
    // to.
    void *handle = ::dlopen(VANTREL_GUROBI_STANDIN, RTLD_NOW | RTLD_LOCAL);
    // F must be the hook's exact function pointer type, because the cast cannot check it. A name
    // the library does not export gives a null pointer, which must not be called.
    template <typename F>
    F Get(const char *name) const {
        return reinterpret_cast<F>(::dlsym(handle, name));
    }
    void Reset() const { Get<void (*)()>("standin_reset")(); }
    void SetVersion(int a, int b, int c) const { Get<void (*)(int, int, int)>("standin_set_version")(a, b, c); }
    // The log has one line per call, the function name, a blank and the arguments; the arguments
    // are returned in call order. Matching the blank as well keeps a longer name with the same
    // beginning, such as GRBaddconstrs for GRBaddconstr, out of the result.
    std::vector<std::string> Calls(std::string_view function) const {
        std::istringstream log(Get<const char *(*)()>("standin_log")());
        std::vector<std::string> out;
        for (std::string line; std::getline(log, line);) {
            if (line.starts_with(std::string(function) + " ")) out.push_back(line.substr(function.size() + 1));
        }
        return out;
    }
    // Gives back only the reference taken by this object; a client that holds the library keeps it
    // loaded.
    ~StandIn() { ::dlclose(handle); }
};

// A run of capitals is one word, but its last capital opens the next word when a small letter
// follows. CSAPIAccessID thus splits into CSAPI, Access and ID, and MIPGapAbs into MIP, Gap and
// Abs. A name of capitals alone, such as OBBT, stays whole.
TEST(GurobiPythonName, FollowsTheRule) {
    const std::pair<const char *, const char *> cases[] = {
        {"LogToConsole", "log_to_console"}, {"BarQCPConvTol", "bar_qcp_conv_tol"}, {"BQPCuts", "bqp_cuts"},
        {"CSAPIAccessID", "csapi_access_id"}, {"FeasRelaxBigM", "feas_relax_big_m"}, {"OBBT", "obbt"},
        {"IISMethod", "iis_method"}, {"TSPort", "ts_port"}, {"MIPGapAbs", "mip_gap_abs"},
    };
    for (const auto &[gurobi_name, python_name] : cases) EXPECT_EQ(GurobiPythonName(gurobi_name), python_name);
}

TEST(GurobiParameters, TableOrderAndCounts) {
    ASSERT_EQ(kGurobiParameterCount, 186u);
    EXPECT_EQ(kGurobiParameters[0].gurobi_name, "LogToConsole");
    const auto &names = GurobiPythonNames();
    // Starts at 2, so the first comparison is between names 1 and 2 and name 0 is exempt from the
    // order. The strict comparison also rules out duplicates among the others.
    for (std::size_t i = 2; i < names.size(); ++i) EXPECT_LT(names[i - 1], names[i]) << i;
    // One counter per kind, indexed by the kind's numeric value, so a new kind needs a larger
    // array here. The expected counts add up to the table's size: 1 + 118 + 38 + 2 + 24 + 3 = 186.
    std::array<int, 6> counts{};
    for (const auto &row : kGurobiParameters) ++counts[static_cast<std::size_t>(row.kind)];
    EXPECT_EQ(counts, (std::array<int, 6>{1, 118, 38, 2, 24, 3}));
}

TEST(GurobiLibraryCandidates, HomeFirstThenInstallFolders) {
    // The trailing slash of the home folder is dropped before "/lib" is added. The 11 candidates
    // below the home come first, then 32 install folders, both from the newest release to the
    // oldest.
    const auto with_home = gurobi::GurobiLibraryCandidates("/g/");
    ASSERT_EQ(with_home.size(), 11u + 32u);
    EXPECT_EQ(with_home[0], "/g/lib/libgurobi140.so");
    EXPECT_EQ(with_home[1], "/g/lib/libgurobi130.so");
    EXPECT_EQ(with_home[2], "/g/lib/libgurobi120.so");
    EXPECT_EQ(with_home[3], "/g/lib/libgurobi110.so");
    EXPECT_EQ(with_home[10], "/g/lib/libgurobi75.so");
    EXPECT_EQ(with_home[11], "/opt/gurobi1400/linux64/lib/libgurobi140.so");
    // Within a release the patch number counts down: 12 to 15 are 1303 to 1300. Release 12.0 takes
    // the three places 16 to 18, so 11.0 begins at 19. A change to the list of patches shifts the
    // positions after it.
    EXPECT_EQ(with_home[12], "/opt/gurobi1303/linux64/lib/libgurobi130.so");
    EXPECT_EQ(with_home[15], "/opt/gurobi1300/linux64/lib/libgurobi130.so");
    EXPECT_EQ(with_home[16], "/opt/gurobi1203/linux64/lib/libgurobi120.so");
    EXPECT_EQ(with_home[17], "/opt/gurobi1202/linux64/lib/libgurobi120.so");
    EXPECT_EQ(with_home[19], "/opt/gurobi1103/linux64/lib/libgurobi110.so");
    EXPECT_EQ(with_home.back(), "/opt/gurobi750/linux64/lib/libgurobi75.so");
    // Without a home folder its 11 entries are left out, not built from an empty path, which
    // leaves the 32 install folders.
    const auto without = gurobi::GurobiLibraryCandidates("");
    EXPECT_EQ(without.size(), with_home.size() - 11);
    EXPECT_EQ(gurobi::GurobiLibraryCandidates("//")[0], "//lib/libgurobi140.so");  // one separator dropped
}

// The right side is given as written in the condition, before the constant on the left is moved
// over. The expected strings are the logged arguments of GRBaddconstr, one per constraint.
struct SenseCase {
    ConditionalOperator op;
    double coefficient;  // of the first variable
    double right;
    std::vector<std::string> expected;
};

class GurobiConstraintSides : public ::testing::TestWithParam<SenseCase> {};

TEST_P(GurobiConstraintSides, SentAsGurobiSenses) {
    const SenseCase &c = GetParam();
    StandIn standin;
    // The whole list of logged calls is compared below, so entries of an earlier case must not
    // remain.
    standin.Reset();
    auto allocator = std::make_shared<VariableAllocator>();
    allocator->Allocate(VariableType::Binary, 2);
    Poly left(allocator, Symbols{0});
    left *= c.coefficient;
    left += Poly(allocator, Symbols{1});
    // The left side becomes c * x0 + x1 + 2. The constant cannot stay among the terms, so it is
    // taken off the right side: a bound of 5 is sent as 3.
    left += 2.0;
    ConstraintList constraints;
    constraints.push_back(std::make_shared<Constraint>(Conditional(left, c.op, c.right), nullptr, ""));
    GurobiClient client;
    // Must be the file that StandIn opened; with another library the log read below would not hold
    // the client's calls.
    client.library_path.Set(std::string(VANTREL_GUROBI_STANDIN));
    client.SolveDryRun(Poly(allocator, Symbols{0}), constraints, false);
    EXPECT_EQ(standin.Calls("GRBaddconstr"), c.expected);
}

// Gurobi's '<' and '>' include the bound, so a strict one has to be moved. With a right side of 3
// the bound is 1 once the 2 is taken off: "less than" is sent as at most 0, "greater than" as at
// least 2. With 3.5 the bound is 1.5 and the next integer inside it is 1.
INSTANTIATE_TEST_SUITE_P(
    Senses, GurobiConstraintSides,
    ::testing::Values(SenseCase{ConditionalOperator::LE, 1, 5, {"[0:1,1:1] < 3 ''"}},
                      SenseCase{ConditionalOperator::EQ, 1, 3, {"[0:1,1:1] = 1 ''"}},
                      // An integer-valued side: the next integer inside the bound.
                      SenseCase{ConditionalOperator::LT, 1, 3, {"[0:1,1:1] < 0 ''"}},
                      SenseCase{ConditionalOperator::GT, 1, 3, {"[0:1,1:1] > 2 ''"}},
                      SenseCase{ConditionalOperator::LT, 1, 3.5, {"[0:1,1:1] < 1 ''"}},
                      // Otherwise the bound shifted by 1e-10.
                      SenseCase{ConditionalOperator::LT, 0.5, 3, {"[0:0.5,1:1] < 0.99999999989999999 ''"}},
                      SenseCase{ConditionalOperator::GT, 0.5, 3, {"[0:0.5,1:1] > 1.0000000001 ''"}}));

TEST(GurobiSolutionToValues, SnapsByType) {
    GurobiClientResult r;
    // One letter per returned value. The call asks for 9 variables but passes 7 values, so the
    // last two come back as NaN.
    r.var_types = {'B', 'B', 'B', 'I', 'I', 'I', 'C'};
    // Must exist before the call, so that the log lines written during it are caught.
    testing::CapturedOutput out;
    const auto v = detail::GurobiSolutionToValues(r, 9, {0.00005, 0.99995, 0.5, -2.00003, -2.49999, 2.5, 0.3});
    // One line for each value off its type's grid: 0.5, -2.49999 and 2.5.
    EXPECT_EQ(out.logs, std::vector<std::string>(3, "the returned variable value is out of range"));
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[1], 1.0);
    // A value too far from the grid is logged but handed back unchanged; it is neither rounded nor
    // refused. Near values become exact, as -2.00003 becomes -2, and the continuous 0.3 passes
    // without a log line.
    EXPECT_EQ(v[2], 0.5);
    EXPECT_EQ(v[3], -2.0);
    EXPECT_EQ(v[4], -2.49999);
    EXPECT_EQ(v[5], 2.5);
    EXPECT_EQ(v[6], 0.3);
    EXPECT_TRUE(std::isnan(v[7]) && std::isnan(v[8]));
    // Captures r by reference, so the change of var_types further down takes effect in the next
    // call.
    const auto failure = [&r](std::uint32_t n, const std::vector<double> &solution) -> std::string {
        try {
            detail::GurobiSolutionToValues(r, n, solution);
        } catch (const std::runtime_error &e) {
            return e.what();
        }
        return "no failure";
    };
    // Seven values for six variables are an error, while fewer values than variables, as above,
    // are not.
    EXPECT_EQ(failure(6, std::vector<double>(7, 0.0)),
              "length of solution is more than number of intermediate variables");
    r.var_types = {'X'};
    EXPECT_EQ(failure(1, {0.0}), "unknown variable type");
}

TEST(GurobiSolutionToValues, SnapsAtTheToleranceItself) {
    GurobiClientResult r;
    r.var_types = {'B', 'B', 'I', 'I', 'B'};
    testing::CapturedOutput out;
    // 1e-4 away still snaps; the next double past it does not.
    const double past = std::nextafter(1e-4, 1.0);
    const auto v = detail::GurobiSolutionToValues(r, 5, {1e-4, -1e-4, 1e-4, -1e-4, past});
    EXPECT_EQ(out.logs, std::vector<std::string>(1, "the returned variable value is out of range"));
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[1], 0.0);
    EXPECT_EQ(v[2], 0.0);
    EXPECT_EQ(v[3], 0.0);
    EXPECT_EQ(v[4], past);
}

TEST(GurobiDecode, PoolAnswersTimedByTheirObjectives) {
    GurobiClientResult r;
    // In seconds, decoded as 500 milliseconds below; the time stamps are already in milliseconds.
    r.runtime = 0.5;
    r.var_types = {'B', 'B'};
    r.x = std::vector<double>{1, 0};
    r.obj_val = -3;
    r.sol_count = 3;
    r.pool_obj_val = std::vector<double>{-3, -1, 5};
    r.xn = std::vector<std::vector<double>>{{1, 0}, {0, 1}, {1, 1}};
    // Pairs of objective and time. An answer gets the time of the first stamp whose objective is
    // at or below its own: 5 is reached by 4 at 1.0, -1 at 2.0 and -3 at 3.0.
    r.time_stamps = {{4, 1.0}, {-1, 2.0}, {-3, 3.0}};
    std::vector<std::vector<double>> answers;
    std::vector<Milliseconds> times;
    SolveSteps<GurobiClient>::Decode(r, 2, answers, times);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[1], (std::vector<double>{0, 1}));
    EXPECT_EQ(times[0].count(), 3.0);
    EXPECT_EQ(times[1].count(), 2.0);
    EXPECT_EQ(times[2].count(), 1.0);

    // No x: no answer. One solution: x alone, at the run time when nothing reached it.
    answers.clear(), times.clear();
    // The pool vectors are still filled with three solutions, yet a count of one makes the decoder
    // take x alone. The objective -10 lies below the last stamp, -3, so the run time is used.
    r.sol_count = 1;
    r.obj_val = -10;
    SolveSteps<GurobiClient>::Decode(r, 2, answers, times);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(times[0].count(), 500.0);
    // Emptied so that the final check cannot be confused by the answer left from the call before.
    answers.clear(), times.clear();
    // A missing x decides, even though the solution count still says 1.
    r.x.reset();
    SolveSteps<GurobiClient>::Decode(r, 2, answers, times);
    EXPECT_TRUE(answers.empty());
}

// A missing file is not an error when the library object is made: it is logged and the default
// folders are searched. The failure shows only on use, with a different text for a function call,
// an environment on an unloaded library and an environment on a null pointer.
TEST(GurobiLibrary, FailuresWithoutAFile) {
    testing::CapturedOutput out;
    auto lib = std::make_shared<gurobi::LibGurobi>("/nonexistent/libgurobi.so");
    EXPECT_EQ(out.logs, std::vector<std::string>{"could not find the Gurobi library in the specified path: "
                                                 "/nonexistent/libgurobi.so. Trying to find the library in default "
                                                 "paths"});
    // The expectations below need an unloaded library, which cannot be had where the default
    // search finds a real one.
    if (lib->library().loaded()) GTEST_SKIP() << "a Gurobi installation answers the default search";
    EXPECT_THROW(
        {
            try {
                lib->GRBversion();
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "library is not loaded");
                // Thrown on after the text has been checked, so that EXPECT_THROW can check the
                // type as well.
                throw;
            }
        },
        std::runtime_error);
    try {
        gurobi::Gurobi env(lib);
        // FAIL records the failure and returns from the test. It throws nothing, so the handler
        // below cannot swallow it.
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "could not find the Gurobi library");
    }
    try {
        gurobi::Gurobi env(nullptr);
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Gurobi library is not loaded");
    }
}

TEST(GurobiLibrary, MissingFunctionNamesTheFile) {
    // libm loads and lacks every Gurobi function.
    auto lib = std::make_shared<gurobi::LibGurobi>("libm.so.6");
    ASSERT_TRUE(lib->library().loaded());
    try {
        lib->GRBversion();
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "could not find dynamic loading function GRBversion in libm.so.6");
    }
}

// A fork while another thread creates an environment (one that the test
// holds until the fork has begun): the fork waits for it, and the child,
// which has no such thread, creates one of its own. The other thread ends
// only after the fork; under AddressSanitizer the fork comes once it has
// its environment and is parked.
TEST(GurobiLibrary, ForkedChildCreatesAnEnvironmentWhileAnotherThreadDoes) {
    const StandIn standin;
    standin.Reset();
    auto lib = std::make_shared<gurobi::LibGurobi>(std::string(VANTREL_GUROBI_STANDIN));
    const auto hold = standin.Get<void (*)(int)>("standin_hold_loadenv");
    const auto in_progress = standin.Get<int (*)()>("standin_loadenv_in_progress");
    // Set before the thread starts, otherwise its creation could be over before the fork begins.
    hold(1);
    // The first flag tells this thread that the environment exists; the second keeps the other
    // thread and its environment alive until the fork is over.
    std::atomic<bool> created{false}, forked{false};
    std::thread other([&] {
        {
            gurobi::Gurobi env(lib);
            created = true;
            created.notify_one();
            forked.wait(false);
        }
    });
    while (in_progress() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Runs in the child and reports by its return value, 0 being success. The progress check comes
    // first, because creating an environment on a half-finished state could hang or hide the
    // cause.
    const auto check = [&] {
        // 3: the child has the creation half done, the fork did not wait.
        if (in_progress() != 0) return 3;
        gurobi::Gurobi env(lib);
        return 0;
    };
    pid_t child = -1;
    bool met_creation = false;
    if constexpr (testing::kForkNeedsParkedThreads) {
        // The hold is lifted before the wait; the other way round, the creation could not end and
        // the wait would last forever.
        hold(0);
        created.wait(false);
        child = testing::ForkChild(check);
    } else {
        child = testing::ForkChildAsItForks(
            [&] {
                // Read before the hold is lifted, since the creation may end at once afterwards.
                // Lifting the hold here is also what lets the fork go on, as it waits for that
                // creation.
                met_creation = in_progress() != 0;
                hold(0);
            },
            check);
        EXPECT_TRUE(met_creation) << "the fork began after the other thread's creation had ended";
    }
    // Must come before the join: the other thread waits for this flag and would not end without
    // it.
    forked = true;
    forked.notify_one();
    other.join();
    standin.Reset();
    EXPECT_TRUE(testing::ExitedCleanly(child));
}

// A fork while another thread loads the client's library (a copy of the
// stand-in whose initialisers last until the test opens a gate): the fork
// waits for the load, and the child uses the same client, its library
// already loaded. The gate opens once the fork has begun; the other thread
// ends only after the fork. Under AddressSanitizer the fork comes once the
// other thread has loaded and is parked.
TEST(GurobiLibrary, ForkedChildUsesTheClientAnotherThreadWasLoading) {
    // The process id keeps test runs that overlap from sharing the gate and the copy.
    const auto folder = std::filesystem::temp_directory_path() / ("gurobi_load_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto copy = folder / "libgurobi_slow.so";
    const auto loading = folder / "loading";
    const auto gate = folder / "gate";
    // A gate left behind would already be open, and the load would not wait for the fork.
    std::filesystem::remove(gate);
    std::filesystem::copy_file(VANTREL_GUROBI_STANDIN, copy, std::filesystem::copy_options::overwrite_existing);
    // Both variables must be in place before the thread starts the load, because the library's
    // initialisers depend on them. Changing the environment while another thread reads it is not
    // allowed either.
    setenv("STAND_IN_LOAD_GATE", gate.c_str(), 1);
    setenv("STAND_IN_LOADING_FILE", loading.c_str(), 1);
    GurobiClient client;
    client.library_path.Set(copy.string());
    std::atomic<bool> loaded{false}, forked{false};
    std::thread other([&] {
        // Asking for the version is what makes the client load its library, so this call lasts
        // until the gate opens.
        EXPECT_EQ(client.GetVersion(), "12.0.3");
        loaded = true;
        loaded.notify_one();
        forked.wait(false);
    });
    while (!std::filesystem::exists(loading)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Only the existence of the file counts, so it is created empty and closed at once.
    const auto open_gate = [&] { close(open(gate.c_str(), O_CREAT | O_WRONLY, 0600)); };
    bool met_load = false;
    // Runs in the child: one small solve and a version query through the inherited client show
    // that the library it holds works after the fork. 0 means both succeeded.
    const auto check = [&] {
        auto allocator = std::make_shared<VariableAllocator>();
        allocator->Allocate(VariableType::Binary, 2);
        const Poly objective(allocator, Symbols{0, 1});
        const bool solved = client.Solve(objective, {}, false).x.has_value();
        return client.GetVersion() == "12.0.3" && solved ? 0 : 1;
    };
    pid_t child = -1;
    if constexpr (testing::kForkNeedsParkedThreads) {
        // Opened before the wait, since the load cannot finish, and the flag cannot be set, while
        // the gate is shut.
        open_gate();
        loaded.wait(false);
        child = testing::ForkChild(check);
    } else {
        child = testing::ForkChildAsItForks(
            [&] {
                // Checked before the gate opens. Once it is open the load may end, and the check
                // could no longer tell that the fork had begun during it.
                met_load = access(loading.c_str(), F_OK) == 0;
                open_gate();
            },
            check);
        EXPECT_TRUE(met_load) << "the fork began after the other thread's load had ended";
    }
    forked = true;
    forked.notify_one();
    other.join();
    unsetenv("STAND_IN_LOAD_GATE");
    unsetenv("STAND_IN_LOADING_FILE");
    EXPECT_TRUE(testing::ExitedCleanly(child));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace libzel
