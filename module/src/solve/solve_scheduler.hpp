// What solve and parallel_solve share: the num_solves check and the
// scheduler of parallel_solve.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>

#include "libzel/model/conversion_options.hpp"
#include "solve/solve_arguments.hpp"

namespace vantrel::detail {

// std::invalid_argument "num_solves must be greater than or equal to 0".
void CheckNumSolves(std::int64_t num_solves);

// The core of parallel_solve, arguments in the order of the Python call but
// for dry_run, which follows chain_strength. Returns one Result or None per job.
nanobind::list ParallelSolve(const std::vector<const libzel::Model *> &models, const std::vector<SolveClientArg> &clients,
                             const PerJob<IntegerEncodingArg> &integer_encoding_method,
                             const PerJob<RealEncodingArg> &real_encoding_method,
                             const PerJob<QuadratizationArg> &quadratization_method,
                             const PerJob<double> &substitution_multiplier,
                             const PerJob<EmbeddingMethodArg> &embedding_method,
                             const PerJob<JobTimeoutArg> &embedding_timeout, const PerJob<double> &chain_strength,
                             const PerJob<ExactBool> &dry_run, const PerJob<std::int64_t> &num_solves,
                             const PerJob<ExactBool> &filter_solution, const PerJob<ExactBool> &sort_solution,
                             std::int32_t concurrency);

}  // namespace vantrel::detail
