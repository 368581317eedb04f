/*
 * Turns a polynomial into the Python dicts that D-Wave samplers take, and sample sets back into
 * C++ rows. CheckDWavePoly chooses between the QUBO and Ising forms, and PolyToQubo or PolyToIsing
 * builds the chosen one. Both keep the constant term apart as an offset, which AddEnergyOffset can
 * add to the energies of a sample set. The functions keep no state between calls, but those that
 * touch Python objects need the interpreter lock.
 */
#include "client/dwave/dwave_exports.hpp"

#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "libzel/client/client_base.hpp"
#include "libzel/client/connection_settings.hpp"
#include "libzel/constraint/range.hpp"
#include "libzel/format.hpp"
#include "libzel/poly/variable_type.hpp"

namespace nb = nanobind;

namespace libzel::detail {
namespace {

[[noreturn]] void ThrowNotQuadratic() { throw std::invalid_argument("Input polynomial must be quadratic"); }

nb::int_ Id(std::uint32_t id) { return nb::int_(id); }

}  // namespace

// Linear terms go on the diagonal: 3 + 2*x0 - x0*x1 gives offset 3 and Q = {(0, 0): 2, (0, 1):
// -1}. Entries are assigned, not summed, so this relies on each key coming once.
QuboExport PolyToQubo(const Poly &poly) {
    QuboExport out;
    for (const auto &[key, coefficient] : poly) {
        switch (key.size()) {
            case 0: out.offset += coefficient; break;
            case 1: out.Q[nb::make_tuple(Id(key[0]), Id(key[0]))] = nb::float_(coefficient); break;
            case 2: out.Q[nb::make_tuple(Id(key[0]), Id(key[1]))] = nb::float_(coefficient); break;
            default: ThrowNotQuadratic();
        }
    }
    return out;
}

IsingExport PolyToIsing(const Poly &poly) {
    IsingExport out;
    for (const auto &[key, coefficient] : poly) {
        switch (key.size()) {
            case 0: out.offset += coefficient; break;
            case 1: out.h[Id(key[0])] = nb::float_(coefficient); break;
            case 2: out.J[nb::make_tuple(Id(key[0]), Id(key[1]))] = nb::float_(coefficient); break;
            default: ThrowNotQuadratic();
        }
    }
    return out;
}

// With `prechecked` the refusals are skipped, but the form is still worked out from the degrees.
// Without binary variables the answer is Ising.
DWaveForm CheckDWavePoly(const Poly &poly, bool prechecked, const DWaveCheckTexts &texts) {
    const DegreeArray degrees = GetDegreePerVariableType(poly);
    const auto degree = [&](VariableType type) { return degrees[static_cast<std::size_t>(type)]; };
    if (!prechecked) {
        // A lone term with an empty key is a plain constant. FrontTerm is reached only when there
        // is exactly one term.
        if (poly.size() == 0 || (poly.size() == 1 && poly.FrontTerm().first.size() == 0))
            throw TrivialModelError(texts.trivial);
        if (degree(VariableType::Binary) > 2 || degree(VariableType::Ising) > 2 ||
            degree(VariableType::Integer) > 0 || degree(VariableType::Real) > 0)
            throw std::invalid_argument(texts.too_high);
        if (degree(VariableType::Binary) > 0 && degree(VariableType::Ising) > 0)
            throw std::invalid_argument("polynomials that contain both binary and Ising variables is not allowed");
    }
    return degree(VariableType::Binary) > 0 ? DWaveForm::Qubo : DWaveForm::Ising;
}

void WriteRequestRepr(const std::optional<std::filesystem::path> &path, nb::handle object) {
    // The repr is made only when there is a path to write to, since it can be costly for a large
    // object.
    if (const auto *copy = DataCopyPath(path)) WriteRequestCopy(*copy, nb::cast<std::string>(nb::repr(object)));
}

void WriteResponseRepr(const std::optional<std::filesystem::path> &path, nb::handle object) {
    if (const auto *copy = DataCopyPath(path))
        WriteDataFile(*copy, nb::cast<std::string>(nb::repr(object)), "the response");
}

nb::dict IsingRequest(const IsingExport &ising) {
    nb::dict request;
    request["h"] = ising.h;
    request["J"] = ising.J;
    return request;
}

void AddEnergyOffset(nb::handle sampleset, double offset) {
    const nb::object record = nb::getattr(sampleset, "record");
    const nb::object energy = nb::getattr(record, "energy");
    const nb::object amount = nb::float_(offset);
    // Adds in place, so the sample set itself changes; a second call would add the offset again.
    energy.attr("__iadd__")(amount);
}

// Row s holds the value of variable id v at index v, and NaN where the sample set has no such
// variable. With labels [2, 0], three variables and a sample [1, 0], the row is [0, NaN, 1].
std::vector<std::vector<double>> ReadSamples(nb::handle sampleset, std::uint32_t num_variables) {
    const Py_ssize_t rows = PyObject_Length(sampleset.ptr());
    if (rows < 0) throw nb::python_error();
    std::vector<std::int64_t> labels;
    const nb::object variables = nb::getattr(sampleset, "variables");
    // Read as signed, so that a negative label reaches the range check below and gets its message.
    for (nb::handle label : variables) labels.push_back(nb::cast<std::int64_t>(label));
    for (const std::int64_t label : labels) {
        if (label < 0 || label >= static_cast<std::int64_t>(num_variables))
            throw nb::value_error(
                Format("sample set label {} is not a variable id below {}", label, num_variables).c_str());
    }
    const nb::object record = nb::getattr(sampleset, "record");
    const nb::object sample = nb::getattr(record, "sample");
    nb::dict options;
    options["order"] = "C";
    const nb::object converted = sample.attr("astype")("float64", **options);
    const auto matrix = nb::cast<nb::ndarray<const double, nb::ndim<2>, nb::device::cpu>>(converted);
    // The copy loop indexes the raw data by these two sizes, so they must agree before it runs.
    if (matrix.shape(0) != static_cast<std::size_t>(rows) || matrix.shape(1) != labels.size())
        throw nb::value_error("the sample set's samples do not match its variables");
    std::vector<std::vector<double>> samples(static_cast<std::size_t>(rows),
                                             std::vector<double>(num_variables, std::numeric_limits<double>::quiet_NaN()));
    const double *data = matrix.data();
    for (std::size_t s = 0; s < samples.size(); ++s) {
        // nanobind's strides count elements, not bytes, so they index the double pointer directly.
        for (std::size_t k = 0; k < labels.size(); ++k)
            samples[s][static_cast<std::size_t>(labels[k])] = data[s * matrix.stride(0) + k * matrix.stride(1)];
    }
    return samples;
}

}  // namespace libzel::detail
