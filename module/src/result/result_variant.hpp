// The value a Python Result holds: the Result of the client kind that solved.
//
// Client kinds join ResultVariant in kind order as their clients land
// (engine, legacy, the three D-Wave clients, Fujitsu, Toshiba, Gurobi,
// Hitachi); the custom Python client is the one kind there is so far.
#pragma once

#include <nanobind/nanobind.h>

#include <variant>
#include <vector>

#include "libzel/result/result.hpp"

namespace libzel {

// The client of a custom Python object; defined with the solve driver.
class CustomClientWrapper;

// The raw result of one custom-client solve: the object its `solve` returned,
// and its answers as read, until the driver decodes them.
struct CustomClientResultWrapper {
    nanobind::object result;
    std::vector<std::vector<double>> values;
    std::vector<Milliseconds> times;
};

template <>
struct ClientResultOf<CustomClientWrapper> {
    using type = CustomClientResultWrapper;
};

using ResultVariant = std::variant<Result<CustomClientWrapper>>;

}  // namespace libzel
