// A Python object as a solver client: it reports the degrees it accepts in
// `acceptable_degrees` and solves through `solve(objective, constraints,
// dry_run)`, whose return value carries `_solutions`, `_response_time` and
// `_execution_time`. Every member is read as an attribute.
//
// Every step runs on the thread that called solve or parallel_solve, with
// the interpreter lock held.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "libzel/model/conversion_options.hpp"
#include "libzel/model/model.hpp"
#include "libzel/solve/solve_one.hpp"
#include "solve/client_kind.hpp"

namespace libzel {

class CustomClientWrapper;

// The raw result of one custom-client solve: the object its `solve` returned,
// and its answers as read, until the driver decodes them.
struct CustomClientResultWrapper {
    CustomClientResultWrapper() = default;
    explicit CustomClientResultWrapper(nanobind::object returned) : result(std::move(returned)) {}
    CustomClientResultWrapper(CustomClientResultWrapper &&) = default;
    CustomClientResultWrapper &operator=(CustomClientResultWrapper &&) = delete;

    nanobind::object result;
    std::vector<std::vector<double>> values;
    std::vector<Milliseconds> times;
};

template <>
struct ClientResultOf<CustomClientWrapper> {
    using type = CustomClientResultWrapper;
};

}  // namespace libzel

namespace vantrel::detail {

// A client object that broke the protocol; Python sees a TypeError. Being a
// std::runtime_error, it counts as a failed attempt inside repeated solves.
class CustomClientTypeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// `__class__.__qualname__` of the object, for the protocol's messages, as
// UTF-8 text: a lone surrogate in it shows as U+FFFD.
std::string GetClassQualname(nanobind::handle object);

// A time as milliseconds: a datetime.timedelta, or a float (subclasses
// included) of seconds; none for anything else, an int included.
std::optional<libzel::Milliseconds> ReadTime(nanobind::handle value);

// `client.solve(objective, constraints, dry_run)` over the intermediate model.
nanobind::object CallClientSolve(nanobind::handle client, const libzel::Model &intermediate, bool dry_run);

// Reads what `solve` returned; refusals throw CustomClientTypeError, a missing
// attribute its Python error.
std::shared_ptr<libzel::CustomClientResultWrapper> ReadClientResult(nanobind::object returned,
                                                                    libzel::Milliseconds &response,
                                                                    libzel::Milliseconds &execution);

// Each answer cut (with a warning) or padded with NaN to n values.
void FitAnswers(std::vector<std::vector<double>> &answers, std::uint32_t n);

}  // namespace vantrel::detail

namespace libzel {

class CustomClientWrapper {
  public:
    // Borrowed: the caller's argument keeps the object alive for the call.
    explicit CustomClientWrapper(nanobind::handle client) noexcept : client_(client) {}

    nanobind::handle client() const noexcept { return client_; }

    // A copy of the object's `acceptable_degrees`, which must be an AcceptableDegrees.
    AcceptableDegrees GetAcceptableDegrees() const;

  private:
    nanobind::handle client_;
};

template <>
struct SolveSteps<CustomClientWrapper> {
    static constexpr bool calls_python = true;

    static AcceptableDegrees GetAcceptableDegrees(const CustomClientWrapper &client) {
        return client.GetAcceptableDegrees();
    }
    static void DryRun(const CustomClientWrapper &client, const Model &intermediate) {
        vantrel::detail::CallClientSolve(client.client(), intermediate, true);
    }
    static std::shared_ptr<CustomClientResultWrapper> Send(const CustomClientWrapper &client, const Model &intermediate,
                                                           Milliseconds &response, Milliseconds &execution) {
        return vantrel::detail::ReadClientResult(
            vantrel::detail::CallClientSolve(client.client(), intermediate, false), response, execution);
    }
    static void Decode(CustomClientResultWrapper &result, std::uint32_t n, std::vector<std::vector<double>> &answers,
                       std::vector<Milliseconds> &times) {
        // The answers are read once; Python sees only the returned object.
        answers = std::move(result.values);
        times = std::move(result.times);
        vantrel::detail::FitAnswers(answers, n);
    }
};

}  // namespace libzel

namespace vantrel::detail {

// Any object that is no built-in client is a custom client: this kind comes
// last in the kinds list and never refuses. Its raw result is the object its
// `solve` returned, with no typed signature.
template <>
struct ClientKind<libzel::CustomClientWrapper> {
    static bool Matches(nanobind::handle) { return true; }
    // Borrowed: the caller's argument keeps the object alive for the call.
    static libzel::CustomClientWrapper From(nanobind::handle object) { return libzel::CustomClientWrapper(object); }
    static constexpr const char *python_name = nullptr;
    static constexpr const char *result_name = nullptr;
};

}  // namespace vantrel::detail
