/*
 * Turns the model and client that Python passed to a solve into the C++ values the solver works
 * on, and supplies the helpers with which the argument casters read timedeltas and sequences. The
 * casters run first and leave borrowed pointers or handles in the argument structs. The two
 * conversions read those later, so they must run while the arguments of the Python call are still
 * alive.
 */
#include "solve/solve_arguments.hpp"

#include <datetime.h>

#include <optional>
#include <stdexcept>
#include <utility>

#include "result/timedelta.hpp"

namespace nb = nanobind;

namespace vantrel {

libzel::Model ToSolveModel(const SolveModelArg &arg) {
    using libzel::Model;
    using libzel::Poly;
    struct Build {
        Model operator()(const Model *model) const { return *model; }
        Model operator()(const Poly *poly) const {
            return Model(std::make_shared<Poly>(*poly), libzel::ConstraintList{});
        }
        Model operator()(const Matrix *matrix) const {
            return Model(std::make_shared<Poly>(matrix->ToPoly()), libzel::ConstraintList{});
        }
        Model operator()(const std::shared_ptr<libzel::Constraint> &constraint) const {
            return Model(std::make_shared<Poly>(), std::make_shared<libzel::Constraint>(*constraint));
        }
        Model operator()(const libzel::ConstraintList *list) const { return Model(std::make_shared<Poly>(), *list); }
    };
    return std::visit(Build{}, arg.value);
}

ClientVariant ToClientVariant(const SolveClientArg &arg) {
    std::optional<ClientVariant> client;
    ClientKinds::ForEach([&]<typename Client>() {
        using Kind = detail::ClientKind<Client>;
        // Once a kind has matched, the later ones are skipped, so the order of ForEach decides
        // when two kinds would take the same object.
        if (!client && Kind::Matches(arg.object)) client.emplace(std::in_place_type<Client>, Kind::From(arg.object));
    });
    // The custom client, last, takes any object.
    return std::move(*client);
}

namespace detail {

double TimedeltaSeconds(PyObject *delta) { return TimedeltaMicroseconds(delta) / 1e6; }

bool IsTimedelta(PyObject *object) {
    // PyDateTimeAPI is a static pointer private to this source file, and PyDelta_Check reads
    // through it, so it must be filled here first.
    if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) {
        PyErr_Clear();
        return false;
    }
    return PyDelta_Check(object);
}

PyObject *SequenceItems(nb::handle src, nb::detail::cleanup_list *cleanup) {
    PyObject *object = src.ptr();
    // str and bytes are sequences to Python too; without this test "ab" would be read as the two
    // job values "a" and "b".
    if (PyUnicode_Check(object) || PyBytes_Check(object) || !PySequence_Check(object)) return nullptr;
    if (PyTuple_Check(object)) return object;
    // A list is copied too: the objects of the call (clients, models) are
    // borrowed from it, and Python code run during the call may change it.
    PyObject *tuple = PySequence_Tuple(object);
    if (!tuple) {
        // Iterating may raise; the error is dropped so that the caster can still try the object as
        // a single value.
        PyErr_Clear();
        return nullptr;
    }
    cleanup->append(tuple);
    return tuple;
}

}  // namespace detail
}  // namespace vantrel
