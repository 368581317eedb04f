// Times of results as datetime.timedelta.
#pragma once

#include <chrono>

#include <nanobind/nanobind.h>

#include "libzel/result/solution.hpp"

namespace vantrel::detail {

// Whole days, then whole seconds, then microseconds, each truncated toward
// zero, normalised by Python. A time that is not a number, or whose days do
// not fit, raises OverflowError.
nanobind::object ToTimedelta(libzel::Milliseconds time);
// The same from seconds, split in seconds: days, then seconds, then
// microseconds, each truncated toward zero.
nanobind::object ToTimedelta(std::chrono::duration<double> time);

// The whole microseconds of a datetime.timedelta, counted exactly and rounded
// once to double. The count needs more than 64 bits near timedelta.max.
double TimedeltaMicroseconds(PyObject *delta);

}  // namespace vantrel::detail
