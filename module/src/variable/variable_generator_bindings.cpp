// VariableGenerator: construction, the list of variables, text forms, scalar
// variables, arrays of variables and matrix objectives over new variables.
#include <Python.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/variant.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "enumeration/enum_argument.hpp"
#include "libzel/array/poly_array.hpp"
#include "libzel/format.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_generator.hpp"
#include "matrix/matrix.hpp"
#include "registration.hpp"
#include "variable/variable.hpp"
#include "variable/variable_docs.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

using libzel::PolyArray;
// A variable type given as a VariableType member or by name; never an int.
using TypeArgument = MemberOrName<libzel::VariableType>;

// The signature of a method whose first argument is the variable type.
std::string Signature(const char *name, const char *rest) {
    // The rest argument starts after the comma and must bring the closing parenthesis and the
    // return type. With "matrix" and "*shape: int) -> vantrel.Matrix" the result ends in
    // "vantrel.VariableType, *shape: int) -> vantrel.Matrix".
    return libzel::Format("def {}(self, type: {} | vantrel.VariableType, {}", name,
                          detail::kEnumLiteral<libzel::VariableType>.text, rest);
}

// An empty result means None or no bound, so failure is told through the valid flag instead. The
// flag is only ever cleared here, which lets ReadBounds pass one flag through both reads.
std::optional<double> ReadBound(nb::handle item, bool &valid) {
    if (item.is_none()) return std::nullopt;
    // Python's float conversion: numbers and objects with __float__ or __index__, never a str.
    double v = PyFloat_AsDouble(item.ptr());
    // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also a legal bound. Only a pending
    // Python error tells the two apart.
    if (v == -1.0 && PyErr_Occurred()) {
        // The pending error must go, because ReadBounds raises its own ValueError in its place.
        PyErr_Clear();
        valid = false;
    }
    // After a failure this is -1.0, which ReadBounds throws away. Infinities, NaN and a lower
    // bound above the upper one are not judged here but passed on.
    return v;
}

// Both items are read before the verdict.
std::pair<std::optional<double>, std::optional<double>> ReadBounds(const nb::tuple &bounds) {
    // A tuple of any other length is refused without reading its items, with the same message as
    // an unreadable item.
    bool valid = nb::len(bounds) == 2;
    std::optional<double> lower, upper;
    if (valid) {
        lower = ReadBound(bounds[0], valid);
        upper = ReadBound(bounds[1], valid);
    }
    // The message shows the whole tuple, so (0, 'a') gives "invalid 'bounds': (0, 'a')".
    if (!valid) throw nb::value_error(libzel::Format("invalid 'bounds': {}", nb::str(bounds).c_str()).c_str());
    return {lower, upper};
}

// Every handle shares ownership of the allocator, so a listed variable stays usable after the
// generator is gone.
std::vector<VariableWrapper> Handles(const libzel::VariableGenerator &g) {
    std::vector<VariableWrapper> handles;
    handles.reserve(g.allocator()->size());
    for (const auto &record : g.allocator()->records()) handles.push_back({record.id, g.allocator()});
    return handles;
}

// Each call builds a new list, so changing the list leaves the generator alone, while a change
// made through one of its handles reaches the shared record. No Python object is created while the
// records are being walked, since Handles has finished by then.
nb::list Variables(const libzel::VariableGenerator &g) {
    nb::list list;
    for (auto &handle : Handles(g)) list.append(nb::cast(std::move(handle)));
    return list;
}

// Tuple items: ints, bools and objects with __index__, each non-negative and
// within 64 bits; never floats or strings.
std::vector<std::uint64_t> ReadShapeTuple(const nb::tuple &items) {
    std::vector<std::uint64_t> shape;
    shape.reserve(items.size());
    for (nb::handle item : items) {
        // Gives a new reference, or null with a Python error set. The reference is dropped below
        // on both paths, hence the XDECREF that accepts null.
        PyObject *index = PyNumber_Index(item.ptr());
        unsigned long long extent = index ? PyLong_AsUnsignedLongLong(index) : 0;
        Py_XDECREF(index);
        // The conversion signals a negative or too large integer by returning the highest 64-bit
        // value with an error set. That value is itself a legal extent, so 2**64 - 1 passes and
        // 2**64 or -1 does not.
        if (!index || (extent == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
            PyErr_Clear();
            throw nb::value_error(libzel::Format("invalid 'shape': {}", nb::str(items).c_str()).c_str());
        }
        // Zero is accepted as an extent, and an empty tuple yields an empty shape.
        shape.push_back(extent);
    }
    return shape;
}

// Arrays try the tuple form first, matrices the int form.
using ShapeArgument = std::variant<nb::tuple, std::int32_t>;
using MatrixShapeArgument = std::variant<std::int32_t, nb::tuple>;

// Both variants hold the same two alternatives in a different order. Access by type rather than by
// index lets one body serve both.
template <typename Shape>
std::vector<std::uint64_t> ReadShape(const Shape &shape) {
    if (const auto *items = std::get_if<nb::tuple>(&shape)) return ReadShapeTuple(*items);
    const std::int32_t extent = std::get<std::int32_t>(shape);
    // A bare -1 gets this message, while (-1,) is refused by ReadShapeTuple with "invalid 'shape':
    // (-1,)".
    if (extent < 0) throw nb::value_error("negative dimensions are not allowed");
    // A bare integer means one dimension: 5 becomes the shape {5}.
    return {static_cast<std::uint64_t>(extent)};
}

// The array is made first, so a shape whose size overflows is refused before
// the allocator gives out a stem or variables.
PolyArray GenerateArray(libzel::VariableGenerator &g, libzel::VariableType kind,
                        const std::vector<std::uint64_t> &shape, std::optional<double> lower, std::optional<double> upper, const std::string &name) {
    PolyArray array = libzel::CreatePolyArray(std::vector<std::size_t>(shape.begin(), shape.end()));
    auto &allocator = *g.allocator();
    const std::string stem = name.empty() ? allocator.TakeDefaultPrefix(kind) : name;
    // Returns the id of the first new variable; the others follow without gaps, which the loop
    // below depends on.
    libzel::IndexType id = allocator.AllocateArray(kind, stem, shape, lower, upper);
    // Walks the elements in the array's own order. With a first id of 4 and shape (2, 3), the six
    // elements get ids 4 to 9.
    for (libzel::Poly &element : array) element = libzel::Poly(g.allocator(), libzel::Symbols{id++});
    return array;
}

PolyArray Array(libzel::VariableGenerator &g, const TypeArgument &type, const ShapeArgument &shape_argument,
                const nb::tuple &bounds, const std::string &name) {
    std::vector<std::uint64_t> shape = ReadShape(shape_argument);
    auto [lower, upper] = ReadBounds(bounds);
    // The type is resolved before GenerateArray starts, so shape, bounds and type have all been
    // read before the allocator is touched.
    return GenerateArray(g, ResolveOption(type), shape, lower, upper, name);
}

// The shape as separate integers; no bounds and no name.
PolyArray ArrayFromExtents(libzel::VariableGenerator &g, const TypeArgument &type, const nb::args &extents) {
    // The packed arguments are themselves a tuple, so they obey the same item rules. A call with
    // no extents gives an empty shape.
    std::vector<std::uint64_t> shape = ReadShapeTuple(extents);
    return GenerateArray(g, ResolveOption(type), shape, std::nullopt, std::nullopt, "");
}

// A shape too large for the coefficient arrays is refused before the
// allocator gives out variables; the stem of an unnamed call is taken by then,
// as when the allocator itself refuses the count.
Matrix GenerateMatrix(libzel::VariableGenerator &g, libzel::VariableType kind, const std::vector<std::uint64_t> &shape,
                      std::optional<double> lower, std::optional<double> upper, const std::string &name) {
    auto &allocator = *g.allocator();
    const std::string stem = name.empty() ? allocator.TakeDefaultPrefix(kind) : name;
    libzel::MatrixForm::CheckShape(shape);
    const libzel::IndexType first = allocator.AllocateArray(kind, stem, shape, lower, upper);
    // Matrix is handed only the first id and the shape, so it too relies on the ids being
    // consecutive.
    return Matrix(shape, g.allocator(), first);
}

Matrix MatrixOf(libzel::VariableGenerator &g, const TypeArgument &type, const MatrixShapeArgument &shape_argument,
                const nb::tuple &bounds, const std::string &name) {
    std::vector<std::uint64_t> shape = ReadShape(shape_argument);
    auto [lower, upper] = ReadBounds(bounds);
    return GenerateMatrix(g, ResolveOption(type), shape, lower, upper, name);
}

// The shape as separate integers; no bounds and no name.
Matrix MatrixFromExtents(libzel::VariableGenerator &g, const TypeArgument &type, const nb::args &extents) {
    std::vector<std::uint64_t> shape = ReadShapeTuple(extents);
    return GenerateMatrix(g, ResolveOption(type), shape, std::nullopt, std::nullopt, "");
}

libzel::Poly Scalar(libzel::VariableGenerator &g, const TypeArgument &type, const nb::tuple &bounds,
                    const std::string &name) {
    auto [lower, upper] = ReadBounds(bounds);
    libzel::VariableType kind = ResolveOption(type);
    auto &allocator = *g.allocator();
    // An empty name counts as no name and leaves the naming to the allocator.
    libzel::IndexType id = name.empty() ? allocator.Allocate(kind, lower, upper) : allocator.Allocate(kind, lower, upper, name);
    return libzel::Poly(g.allocator(), libzel::Symbols{id});
}

}  // namespace

// Overloads are tried in the order of registration, so the full forms of array and matrix come
// before the varargs ones. For array("Binary", 2, 3) the full form fails because 3 is no bounds
// tuple, and the varargs form builds shape {2, 3}. The strings from Signature are temporaries that
// live until the end of this one chained statement, so their pointers hold while each def runs.
void register_variable_generator(nb::module_ &m) {
    const auto &docs = detail::variable_generator_docs;
    nb::class_<libzel::VariableGenerator>(
        m, "VariableGenerator",
        "Provides functionality to generate a decision variable or an array of decision variables.")
        .def(nb::init<>())
        .def_prop_ro("variables", &Variables,
                     nb::for_getter(nb::sig("def variables(self) -> collections.abc.Sequence[vantrel.Variable]")),
                     doc(docs.variables))
        .def("__str__",
             [](const libzel::VariableGenerator &g) {
                 // Doubled braces print as single ones. The joined view points into the temporary
                 // vector from Handles, which lives until the full expression ends, so the view
                 // must not be stored and formatted later.
                 return libzel::Format("{{\"variables\": [{}]}}", fmt::join(Handles(g), ", "));
             },
             doc(docs.str))
        .def("__repr__",
             [](const libzel::VariableGenerator &g) {
                 // The r specifier applies to each element, so every variable appears as
                 // Variable({...}) inside the list.
                 return libzel::Format("VariableGenerator({{\"variables\": [{:r}]}})", fmt::join(Handles(g), ", "));
             },
             doc(docs.repr))
        .def("scalar", &Scalar, nb::arg("type"), nb::arg("bounds") = nb::make_tuple(nb::none(), nb::none()),
             nb::arg("name") = "",
             nb::sig(Signature("scalar", "bounds: tuple[float | None, ...] = (None, None), name: str = '') -> vantrel.Poly")
                         .c_str()),
             doc(docs.scalar))
        .def("array", &Array, nb::arg("type"), nb::arg("shape"),
             nb::arg("bounds") = nb::make_tuple(nb::none(), nb::none()), nb::arg("name") = "",
             nb::sig(Signature("array",
                               "shape: tuple[int, ...] | int, bounds: tuple[float | None, ...] = (None, None), "
                               "name: str = '') -> vantrel.PolyArray[Dim]")
                         .c_str()),
             doc(docs.array))
        .def("array", &ArrayFromExtents, nb::arg("type"), nb::arg("shape"),
             nb::sig(Signature("array", "*shape: int) -> vantrel.PolyArray[Dim]").c_str()),
             doc(docs.array_varargs))
        .def("matrix", &MatrixOf, nb::arg("type"), nb::arg("shape"),
             nb::arg("bounds") = nb::make_tuple(nb::none(), nb::none()), nb::arg("name") = "",
             nb::sig(Signature("matrix",
                               "shape: int | tuple[int, ...], bounds: tuple[float | None, ...] = (None, None), "
                               "name: str = '') -> vantrel.Matrix")
                         .c_str()),
             doc(docs.matrix))
        .def("matrix", &MatrixFromExtents, nb::arg("type"), nb::arg("shape"),
             nb::sig(Signature("matrix", "*shape: int) -> vantrel.Matrix").c_str()),
             doc(docs.matrix_varargs));
}

}  // namespace vantrel
