// The Gurobi parameters a client passes to every model it builds: one table
// of (Gurobi name, kind), from which the record, the Python properties, the
// printed form and the application are derived.
//
// Invariants:
// 1. Rows: LogToConsole first, then by Python name, byte by byte; the same
//    order stores, binds, prints and applies.
// 2. A value is unset (monostate) or of the stored type of its row's kind.
// 3. An unset parameter is never sent, except LogToConsole (0 when unset),
//    so the library writes nothing to the console by default.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace gurobi {
class Gurobi;
}

namespace libzel {

enum class GurobiParameterKind : std::uint8_t { Flag, Integer, Real, Duration, Text, Path };

struct GurobiParameterRow {
    std::string_view gurobi_name;
    GurobiParameterKind kind;
};

// clang-format off
#define VANTREL_GUROBI_PARAMETERS(X) \
    X(LogToConsole, Flag) \
    X(AggFill, Integer) \
    X(Aggregate, Integer) \
    X(BarConvTol, Real) \
    X(BarCorrectors, Integer) \
    X(BarHomogeneous, Integer) \
    X(BarIterLimit, Integer) \
    X(BarOrder, Integer) \
    X(BarQCPConvTol, Real) \
    X(BestBdStop, Real) \
    X(BestObjStop, Real) \
    X(BQPCuts, Integer) \
    X(BranchDir, Integer) \
    X(CliqueCuts, Integer) \
    X(CloudAccessID, Text) \
    X(CloudHost, Text) \
    X(CloudPool, Text) \
    X(CloudSecretKey, Text) \
    X(ComputeServer, Text) \
    X(ConcurrentJobs, Integer) \
    X(ConcurrentMethod, Integer) \
    X(ConcurrentMIP, Integer) \
    X(CoverCuts, Integer) \
    X(Crossover, Integer) \
    X(CrossoverBasis, Integer) \
    X(CSAppName, Text) \
    X(CSAuthToken, Text) \
    X(CSBatchMode, Integer) \
    X(CSClientLog, Integer) \
    X(CSGroup, Text) \
    X(CSIdleTimeout, Integer) \
    X(CSManager, Text) \
    X(CSPriority, Integer) \
    X(CSQueueTimeout, Real) \
    X(CSRouter, Text) \
    X(CSAPIAccessID, Text) \
    X(CSAPISecret, Text) \
    X(CSTLSInsecure, Integer) \
    X(CutAggPasses, Integer) \
    X(CutPasses, Integer) \
    X(Cutoff, Real) \
    X(Cuts, Integer) \
    X(DegenMoves, Integer) \
    X(Disconnected, Integer) \
    X(DisplayInterval, Integer) \
    X(DistributedMIPJobs, Integer) \
    X(DualImpliedCuts, Integer) \
    X(DualReductions, Integer) \
    X(FeasRelaxBigM, Real) \
    X(FeasibilityTol, Real) \
    X(FlowCoverCuts, Integer) \
    X(FlowPathCuts, Integer) \
    X(FuncMaxVal, Real) \
    X(FuncNonlinear, Integer) \
    X(FuncPieceError, Real) \
    X(FuncPieceLength, Real) \
    X(FuncPieceRatio, Real) \
    X(FuncPieces, Integer) \
    X(GomoryPasses, Integer) \
    X(GUBCoverCuts, Integer) \
    X(Heuristics, Real) \
    X(IgnoreNames, Integer) \
    X(IISMethod, Integer) \
    X(ImpliedCuts, Integer) \
    X(ImproveStartGap, Real) \
    X(ImproveStartNodes, Real) \
    X(ImproveStartTime, Real) \
    X(InfProofCuts, Integer) \
    X(InfUnbdInfo, Integer) \
    X(IntFeasTol, Real) \
    X(IntegralityFocus, Integer) \
    X(IterationLimit, Real) \
    X(JobID, Text) \
    X(JSONSolDetail, Integer) \
    X(LazyConstraints, Integer) \
    X(LicenseID, Integer) \
    X(LiftProjectCuts, Integer) \
    X(LogFile, Path) \
    X(LPWarmStart, Integer) \
    X(MarkowitzTol, Real) \
    X(MemLimit, Real) \
    X(Method, Integer) \
    X(MinRelNodes, Integer) \
    X(MIPFocus, Integer) \
    X(MIPGap, Real) \
    X(MIPGapAbs, Real) \
    X(MIPSepCuts, Integer) \
    X(MIQCPMethod, Integer) \
    X(MIRCuts, Integer) \
    X(MixingCuts, Integer) \
    X(ModKCuts, Integer) \
    X(MultiObjMethod, Integer) \
    X(MultiObjPre, Integer) \
    X(NetworkAlg, Integer) \
    X(NetworkCuts, Integer) \
    X(NLPHeur, Integer) \
    X(NoRelHeurTime, Real) \
    X(NoRelHeurWork, Real) \
    X(NoRelHeuristic, Integer) \
    X(NodeLimit, Real) \
    X(NodeMethod, Integer) \
    X(NodefileDir, Path) \
    X(NodefileStart, Real) \
    X(NonConvex, Integer) \
    X(NormAdjust, Integer) \
    X(NumericFocus, Integer) \
    X(OBBT, Integer) \
    X(ObjNumber, Integer) \
    X(ObjScale, Real) \
    X(OptimalityTol, Real) \
    X(OutputFlag, Integer) \
    X(PartitionPlace, Integer) \
    X(PerturbValue, Real) \
    X(PoolGap, Real) \
    X(PoolGapAbs, Real) \
    X(PoolSearchMode, Integer) \
    X(PoolSolutions, Integer) \
    X(PreCrush, Integer) \
    X(PreDepRow, Integer) \
    X(PreDual, Integer) \
    X(PreMIQCPForm, Integer) \
    X(PrePasses, Integer) \
    X(PreQLinearize, Integer) \
    X(PreSparsify, Integer) \
    X(Presolve, Integer) \
    X(ProjImpliedCuts, Integer) \
    X(PSDCuts, Integer) \
    X(PSDTol, Real) \
    X(PumpPasses, Integer) \
    X(QCPDual, Integer) \
    X(Quad, Integer) \
    X(Record, Integer) \
    X(RelaxLiftCuts, Integer) \
    X(ResultFile, Path) \
    X(RINS, Integer) \
    X(RLTCuts, Integer) \
    X(ScaleFlag, Integer) \
    X(ScenarioNumber, Integer) \
    X(Seed, Integer) \
    X(ServerPassword, Text) \
    X(ServerTimeout, Integer) \
    X(SiftMethod, Integer) \
    X(Sifting, Integer) \
    X(SimplexPricing, Integer) \
    X(SoftMemLimit, Real) \
    X(SolFiles, Text) \
    X(SolutionLimit, Integer) \
    X(SolutionNumber, Integer) \
    X(SolutionTarget, Integer) \
    X(StartNodeLimit, Integer) \
    X(StartNumber, Integer) \
    X(StrongCGCuts, Integer) \
    X(SubMIPCuts, Integer) \
    X(SubMIPNodes, Integer) \
    X(Symmetry, Integer) \
    X(ThreadLimit, Integer) \
    X(Threads, Integer) \
    X(TimeLimit, Duration) \
    X(TokenServer, Text) \
    X(TSPort, Integer) \
    X(TuneCleanup, Real) \
    X(TuneCriterion, Integer) \
    X(TuneDynamicJobs, Integer) \
    X(TuneJobs, Integer) \
    X(TuneMetric, Integer) \
    X(TuneOutput, Integer) \
    X(TuneResults, Integer) \
    X(TuneTargetMIPGap, Real) \
    X(TuneTargetTime, Real) \
    X(TuneTimeLimit, Duration) \
    X(TuneTrials, Integer) \
    X(UpdateMode, Integer) \
    X(Username, Text) \
    X(VarBranch, Integer) \
    X(WLSAccessID, Text) \
    X(WLSConfig, Text) \
    X(WLSProxy, Text) \
    X(WLSSecret, Text) \
    X(WLSToken, Text) \
    X(WLSTokenDuration, Integer) \
    X(WLSTokenRefresh, Real) \
    X(WorkLimit, Real) \
    X(WorkerPassword, Text) \
    X(WorkerPool, Text) \
    X(ZeroHalfCuts, Integer) \
    X(ZeroObjNodes, Integer)
// clang-format on

#define VANTREL_GUROBI_PARAMETER_ROW(name, kind) GurobiParameterRow{#name, GurobiParameterKind::kind},
inline constexpr std::array kGurobiParameters{VANTREL_GUROBI_PARAMETERS(VANTREL_GUROBI_PARAMETER_ROW)};
#undef VANTREL_GUROBI_PARAMETER_ROW

inline constexpr std::size_t kGurobiParameterCount = kGurobiParameters.size();

// The Python name of a Gurobi name: an underscore between a lower-case letter
// and a capital, and between two capitals where the second is followed by a
// lower-case letter; then all lower case.
std::string GurobiPythonName(std::string_view gurobi_name);

// The Python names of the rows, in row order; made once.
const std::array<std::string, kGurobiParameterCount> &GurobiPythonNames();

// Unset, a flag, an integer, a real (also a duration in seconds), a text or
// a path.
using GurobiParameterValue = std::variant<std::monostate, bool, int, double, std::string, std::filesystem::path>;

// The client's parameter record; copies and moves are plain.
struct GurobiClientParameters {
    std::array<GurobiParameterValue, kGurobiParameterCount> values{};
};

// Sends the record to the environment of `model`: LogToConsole always, then
// every set row in table order. Throws gurobi::GurobiError at the first value
// the library refuses.
void SetGurobiParameters(const GurobiClientParameters &parameters, gurobi::Gurobi &model);

}  // namespace libzel
