"""solve() with custom Python clients: the client protocol, repeated attempts
and their failure accounting, trivial models, dry runs, argument forms, and
optima checked against brute force and a real annealer."""

import datetime
import gc
import itertools
import logging
import math
import weakref

import numpy as np
import pytest

import vantrel

from solve_clients import (
    AnnealingClient,
    BruteForceClient,
    ClientError,
    Reply,
    ScriptedClient,
    degrees,
    vantrel_errors,
    vantrel_warnings,
)


@pytest.fixture
def three():
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", 3)
    return x, vantrel.Model(x[0] + 2 * x[1] - x[2])


TRIVIAL_WARNING = (
    "The given model is trivial and cannot be handled by the solver. All of the solutions will be the default "
    "value and client_result will be None."
)


# --- the protocol ----------------------------------------------------------------


def test_solve_maps_answers_back_and_reports_times(three):
    x, model = three
    client = ScriptedClient([Reply([([1, 0, 1], 0.25), ([0, 1, 1], datetime.timedelta(milliseconds=100))])])
    result = vantrel.solve(model, client)

    objective, constraints, dry_run = client.calls[0]
    assert isinstance(objective, vantrel.Poly) and isinstance(constraints, vantrel.ConstraintList)
    assert dry_run is False and len(constraints) == 0
    assert len(result) == 2
    assert result.best.objective == 0.0
    assert [result.best.values[v] for v in x] == [1, 0, 1]
    assert result[1].objective == 1.0
    assert result[0].time == datetime.timedelta(milliseconds=250)
    assert result[1].time == datetime.timedelta(milliseconds=100)
    assert result.response_time == datetime.timedelta(milliseconds=500)
    assert result.execution_time == datetime.timedelta(milliseconds=3)
    assert result.client_result is client.script[0]
    assert result.num_solves == 1


# A reply that keeps its own Result: the cycle runs through the C++ Result,
# which reports the reply to the collector. While a split Result shares the
# reply, the reply lives on and is collected after the split.
@pytest.mark.parametrize("keep_split", [False, True])
def test_a_reply_that_refers_back_to_its_result_is_collected(three, keep_split):
    x, model = three
    reply = Reply([([1, 0, 1], 0.25)])
    result = vantrel.solve(model, ScriptedClient([reply]))
    reply.result = result
    split = result.split[0] if keep_split else None
    alive = weakref.ref(reply)
    del reply, result
    gc.collect()
    assert (alive() is not None) == keep_split
    if keep_split:
        assert split.client_result is alive()
        del split
        gc.collect()
        assert alive() is None


@pytest.mark.parametrize(
    "time, expected_ms",
    [
        (0.5, 500.0),
        (datetime.timedelta(days=1, seconds=2, microseconds=3), 86_402_000.003),
        (np.float64(0.125), 125.0),
        (0.0, 0.0),
        (datetime.timedelta(0), 0.0),
        # More microseconds than 64 bits hold.
        (datetime.timedelta(days=200_000), 200_000 * 86_400_000.0),
        (datetime.timedelta(days=-200_000), -200_000 * 86_400_000.0),
    ],
)
def test_times_as_timedelta_or_float_seconds(three, time, expected_ms):
    _, model = three
    reply = Reply([([0, 0, 0], time)], response_time=time, execution_time=time)
    result = vantrel.solve(model, ScriptedClient([reply]))
    expected = datetime.timedelta(milliseconds=expected_ms)
    assert result[0].time == expected
    assert result.response_time == expected
    assert result.execution_time == expected


class NamedReply(Reply):
    pass


@pytest.mark.parametrize(
    "override, message",
    [
        ({"_response_time": 0}, "the return type of NamedReply._response_time() must be datetime.timedelta"),
        ({"_execution_time": 2}, "the return type of NamedReply._execution_time() must be datetime.timedelta"),
        ({"_execution_time": "1s"}, "the return type of NamedReply._execution_time() must be datetime.timedelta"),
        ({"_solutions": [([0, 1, 0], 1)]}, "the return type of NamedReply._solutions()"),
        ({"_solutions": "abc"}, "the return type of NamedReply._solutions()"),
        ({"_solutions": [([0, "x", 0], 0.0)]}, "the return type of NamedReply._solutions()"),
        ({"_solutions": [([0, 1, 0], 0.0, 1)]}, "the return type of NamedReply._solutions()"),
        ({"_solutions": [("010", 0.0)]}, "the return type of NamedReply._solutions()"),
        ({"_solutions": None}, "the return type of NamedReply._solutions()"),
    ],
)
def test_refused_reply_members_raise_type_error_naming_the_reply_class(three, override, message):
    _, model = three
    reply = NamedReply([([0, 0, 0], 0.0)])
    for name, value in override.items():
        setattr(reply, name, value)
    with pytest.raises(TypeError) as info:
        vantrel.solve(model, ScriptedClient([reply]))
    assert str(info.value).startswith(message)
    if "_solutions" in override:
        assert str(info.value) == (
            "the return type of NamedReply._solutions() must be list[tuple[list[float], datetime.timedelta]]"
        )


def renamed(cls, qualname):
    named = type(cls.__name__, (cls,), {})
    named.__qualname__ = qualname
    return named


# A class name may hold lone surrogates, which have no UTF-8 form.
@pytest.mark.parametrize("qualname, shown", [("a\udc80", "a\ufffd"), ("b\ud800c", "b\ufffd\ufffd\ufffdc")])
def test_class_names_with_lone_surrogates_solve_and_show_as_replacement_characters(three, qualname, shown):
    x, model = three
    client_class = renamed(ScriptedClient, qualname)
    result = vantrel.solve(model, client_class([Reply([([1, 0, 1], 0.25)])]))
    assert [result.best.values[v] for v in x] == [1, 0, 1]
    with pytest.raises(TypeError) as info:
        vantrel.solve(model, client_class([renamed(Reply, qualname)([([0, 0, 0], 1)])]))
    assert str(info.value) == (
        f"the return type of {shown}._solutions() must be list[tuple[list[float], datetime.timedelta]]")
    client = client_class([])
    client.acceptable_degrees = None
    with pytest.raises(TypeError) as info:
        vantrel.solve(model, client)
    assert str(info.value) == f"the return type of {shown}.Degrees() must be vantrel.AcceptableDegrees"


def test_solution_forms_lists_tuples_and_numpy(three):
    x, model = three
    reply = Reply([[np.array([1, 0, 1]), 0.0], ((0.0, 1.0, 1.0), np.float64(0.5)), ([True, True, False], 0.0)])
    result = vantrel.solve(model, ScriptedClient([reply]), sort_solution=False)
    assert [[s.values[v] for v in x] for s in result] == [[1, 0, 1], [0, 1, 1], [1, 1, 0]]


class Emptying:
    """A number whose conversion to float empties the list it names."""

    def __init__(self, value, items=None):
        self.value = value
        self.items = items

    def __float__(self):
        self.items.clear()
        gc.collect()
        return self.value


def test_answers_read_whole_when_converting_an_item_empties_a_list(three):
    x, model = three
    row = [Emptying(1.0), 0.0, 1.0]
    row[0].items = row
    solutions = [(row, 0.0), ([Emptying(0.0), 1.0, 1.0], 0.25)]
    solutions[1][0][0].items = solutions
    pair = [[Emptying(1.0), 1.0, 0.0], 0.5]
    pair[0][0].items = pair
    solutions.append(pair)
    reply = Reply(solutions)
    result = vantrel.solve(model, ScriptedClient([reply]), sort_solution=False)
    assert row == [] and solutions == [] and pair == []
    assert [[s.values[v] for v in x] for s in result] == [[1, 0, 1], [0, 1, 1], [1, 1, 0]]
    assert [s.time for s in result] == [datetime.timedelta(milliseconds=t) for t in (0, 250, 500)]


def test_empty_solutions_give_a_solve_without_solutions(three):
    _, model = three
    result = vantrel.solve(model, ScriptedClient([Reply([])]))
    assert len(result) == 0 and result.num_solves == 1


def test_short_answer_leaves_variables_without_value(three):
    x, model = three
    result = vantrel.solve(model, ScriptedClient([Reply([([1, 0], 0.0)])]))
    values = result[0].values
    assert values[x[0]] == 1 and values[x[1]] == 0
    assert x[2] not in values
    # The objective takes the default value (0) of the missing variable.
    assert result[0].objective == 1.0


@pytest.mark.parametrize("bounds, constraint, fallback", [
    ((0.5, 3.5), lambda n: vantrel.less_equal(n, 3), 3),
    ((0.5, 2.9), lambda n: vantrel.clamp(n, (1, 2)), 2),
    ((-3.5, -0.5), lambda n: vantrel.greater_equal(n, -3), -1),
    # A bound within the tolerance of an integer is a value the variable takes.
    ((0.5, 2.99999999995), lambda n: vantrel.less_equal(n, 3), 2.99999999995),
    ((3.00000000005, None), lambda n: vantrel.greater_equal(n, 3), 3.00000000005),
])
def test_a_variable_without_value_falls_back_into_its_domain(recwarn, bounds, constraint, fallback):
    # The constraint always holds, so planning drops it and the variable
    # reaches no solver; its solution must stay feasible.
    gen = vantrel.VariableGenerator()
    n = gen.scalar("Integer", bounds=bounds, name="n")
    x = gen.scalar("Binary", name="x")
    model = vantrel.Model(x + 0, constraint(n))
    result = vantrel.solve(model, BruteForceClient())
    assert len(result) == 1
    assert result.best.feasible and n not in result.best.values
    assert (n + 0).evaluate(result.best.values) == fallback
    assert [str(w.message) for w in recwarn] == []


def test_encoded_variable_with_a_missing_input_has_no_value_and_no_warning(recwarn):
    gen = vantrel.VariableGenerator()
    n = gen.scalar("Integer", bounds=(0, 3), name="n")
    x = gen.scalar("Binary", name="x")

    def answer_x_only(objective, constraints):
        ids = {v.name: v.id for v in objective.variables}
        values = [math.nan] * (max(ids.values()) + 1)  # NaN: no value
        values[ids["x"]] = 1
        return Reply([(values, 0.0)])

    result = vantrel.solve(vantrel.Model(n + x), ScriptedClient([answer_x_only]))
    values = result.best.values
    assert values[x] == 1 and n not in values
    assert [str(w.message) for w in recwarn] == []


def test_long_answer_is_cut_with_a_warning(three):
    x, model = three
    with pytest.warns(Warning, match=r"^the length of values array in response too large; expected length is <= 3, actual 5$"):
        result = vantrel.solve(model, ScriptedClient([Reply([([1, 1, 1, 1, 1], 0.0)])]))
    assert [result[0].values[v] for v in x] == [1, 1, 1]
    assert len(result.intermediate.values_list[0]) == 3


class DegreesAsMethod:
    def acceptable_degrees(self):
        return degrees({"Binary": "Quadratic"})

    def solve(self, *args):
        raise AssertionError("never called")


class DegreesNone:
    acceptable_degrees = None

    def solve(self, *args):
        raise AssertionError("never called")


@pytest.mark.parametrize("client_class", [DegreesAsMethod, DegreesNone])
def test_acceptable_degrees_must_be_the_class(three, client_class):
    _, model = three
    name = client_class.__qualname__
    with pytest.raises(TypeError, match=rf"^the return type of {name}\.Degrees\(\) must be vantrel\.AcceptableDegrees$"):
        vantrel.solve(model, client_class(), num_solves=3)


class CountingDegrees:
    def __init__(self):
        self.reads = 0

    @property
    def acceptable_degrees(self):
        self.reads += 1
        return degrees({"Binary": "Quadratic"})

    def solve(self, objective, constraints, dry_run):
        return Reply([([0, 0, 0], 0.0)])


@pytest.mark.parametrize("dry_run", [False, True])
def test_acceptable_degrees_read_once_per_call(three, dry_run):
    _, model = three
    client = CountingDegrees()
    vantrel.solve(model, client, num_solves=4, dry_run=dry_run)
    assert client.reads == 1


def test_missing_members_end_the_call_with_python_errors(three):
    _, model = three
    with pytest.raises(AttributeError):
        vantrel.solve(model, ScriptedClient([None, None]), num_solves=2)
    with pytest.raises(AttributeError):
        vantrel.solve(model, object())
    with pytest.raises(ClientError, match="boom"):
        vantrel.solve(model, ScriptedClient([ClientError("boom"), Reply([])]), num_solves=2)


def test_client_gets_the_intermediate_model_over_its_own_variables():
    gen = vantrel.VariableGenerator()
    n = gen.scalar("Integer", bounds=(0, 3), name="n")
    seen = {}

    def inspect(objective, constraints):
        seen["names"] = sorted(v.name for v in objective.variables)
        seen["types"] = {str(v.type) for v in objective.variables}
        return Reply([([1, 1], 0.0)])

    result = vantrel.solve(vantrel.Model((n - 2) ** 2), ScriptedClient([inspect]))
    assert seen["types"] == {"Binary"}
    assert "n" not in seen["names"]
    # Two binaries of weights 1 and 2 set: n = 3.
    assert result.best.values[n] == 3
    assert result.best.objective == 1.0


# --- repeated attempts ----------------------------------------------------------------

REPLY = Reply([([0, 0, 1], 0.0)])
FAILED = Reply([([0, 0, 1], 0)])  # an int time: refused
FAILURE_TEXT = "the return type of Reply._solutions() must be list[tuple[list[float], datetime.timedelta]]"


def test_zero_solves_send_nothing(three, caplog):
    _, model = three
    client = ScriptedClient([])
    with caplog.at_level(logging.INFO, logger="vantrel"):
        result = vantrel.solve(model, client, num_solves=0)
    assert client.calls == []
    assert len(result) == 0 and result.num_solves == 0
    assert result.response_time == datetime.timedelta(0)
    assert vantrel_errors(caplog) == []
    with pytest.raises(RuntimeError, match="^client_result does not exist$"):
        result.client_result


def test_one_failing_solve_raises_its_own_error(three, caplog):
    _, model = three
    with caplog.at_level(logging.INFO, logger="vantrel"):
        with pytest.raises(TypeError, match=r"^the return type of Reply\._solutions\(\)"):
            vantrel.solve(model, ScriptedClient([FAILED]), num_solves=1)
    assert vantrel_errors(caplog) == []


class Raising:
    """An answer item, or a whole answer, whose reading raises `error`."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error

    def __len__(self):
        return 3

    def __getitem__(self, index):
        raise self.error


# Errors in reading an answer refuse it like a wrong type does.
REFUSED = [pytest.param(FAILED, id="int-time")] + [
    pytest.param(Reply([(answer, 0.0)]), id=f"{where}-{type(error).__name__}")
    for error in (ValueError("bad"), ZeroDivisionError(), MemoryError())
    for where, answer in (("item", [0.0, Raising(error), 1.0]), ("answer", Raising(error)))
]


@pytest.mark.parametrize("refused", REFUSED)
def test_two_failing_solves_give_all_solves_failed(three, caplog, refused):
    _, model = three
    with caplog.at_level(logging.INFO, logger="vantrel"):
        with pytest.raises(RuntimeError, match="^all solves failed$"):
            vantrel.solve(model, ScriptedClient([refused, refused]), num_solves=2)
    assert vantrel_errors(caplog) == [
        f"solve 0: RuntimeError: {FAILURE_TEXT}",
        f"solve 1: RuntimeError: {FAILURE_TEXT}",
    ]


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("where", ["item", "answer"])
def test_interruptions_reading_an_answer_end_the_call(three, caplog, error, where):
    _, model = three
    answer = [0.0, Raising(error()), 1.0] if where == "item" else Raising(error())
    client = ScriptedClient([Reply([(answer, 0.0)]), REPLY, REPLY])
    with caplog.at_level(logging.INFO, logger="vantrel"):
        with pytest.raises(error):
            vantrel.solve(model, client, num_solves=3)
    assert len(client.calls) == 1
    assert vantrel_errors(caplog) == []


def test_three_solves_with_one_failing(three, caplog):
    _, model = three
    with caplog.at_level(logging.INFO, logger="vantrel"):
        result = vantrel.solve(model, ScriptedClient([REPLY, FAILED, REPLY]), num_solves=3)
    assert vantrel_errors(caplog) == [
        f"solve 1: RuntimeError: {FAILURE_TEXT}",
        "1 cases out of 3 solves failed",
    ]
    assert result.num_solves == 2
    assert len(result) == 2
    assert len(result.split) == 2
    assert result.response_time == datetime.timedelta(seconds=1)


def test_repeated_solves_share_one_conversion():
    gen = vantrel.VariableGenerator()
    n = gen.scalar("Integer", bounds=(0, 3))
    model = vantrel.Model(n)
    client = ScriptedClient([Reply([([0, 0], 0.0)])] * 3)
    vantrel.solve(model, client, num_solves=3)
    variables = [sorted(v.id for v in call[0].variables) for call in client.calls]
    assert variables[0] == variables[1] == variables[2]


def repeated_model():
    gen = vantrel.VariableGenerator()
    n = gen.scalar("Integer", bounds=(0, 3), name="n")
    s = gen.scalar("Ising", name="s")
    x = gen.array("Binary", 2, name="x")
    model = vantrel.Model(n * x[0] - 2 * s * x[1] + x[0] * x[1] * s) + vantrel.less_equal(n + x[0], 3)
    model.constraints *= 10
    return gen, [n, s, x[0], x[1]], model


@pytest.mark.parametrize("quadratization", ["IshikawaKZFD", "Substitute"])
def test_repeated_solves_neither_grow_the_generator_nor_change_the_answer(quadratization):
    gen, user, model = repeated_model()
    first = vantrel.solve(model, BruteForceClient(), quadratization_method=quadratization)
    # The inequality's penalty issued its own variable once, in the first solve.
    count = len(gen.variables)
    intermediate, mapping = model.to_intermediate_model(degrees({"Binary": "Quadratic"}),
                                                        quadratization_method=quadratization)
    shown = (str(intermediate), [str(v) for v in intermediate.variables], str(mapping))
    for _ in range(20):
        again = vantrel.solve(model, BruteForceClient(), quadratization_method=quadratization)
        assert [again.best.values[v] for v in user] == [first.best.values[v] for v in user]
        assert again.best.objective == first.best.objective
        assert str(again.intermediate.model) == str(first.intermediate.model)
    assert vantrel.parallel_solve([model] * 4, BruteForceClient(), quadratization_method=quadratization)
    intermediate, mapping = model.to_intermediate_model(degrees({"Binary": "Quadratic"}),
                                                        quadratization_method=quadratization)
    assert (str(intermediate), [str(v) for v in intermediate.variables], str(mapping)) == shown
    assert len(gen.variables) == count


# --- trivial models and dry runs --------------------------------------------------------


def test_trivial_model_is_not_sent(caplog):
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", 2)
    model = vantrel.Model(vantrel.Poly(3.0)) + vantrel.equal_to(x[0] - x[0] + 2, 2)
    client = ScriptedClient([])
    with caplog.at_level(logging.INFO, logger="vantrel"):
        result = vantrel.solve(model, client, num_solves=2)
    assert client.calls == []
    assert vantrel_warnings(caplog) == [TRIVIAL_WARNING, TRIVIAL_WARNING]
    assert result.num_solves == 2
    assert len(result) == 2
    assert result.client_result is None
    assert result.best.objective == 3.0
    assert len(result.best.values) == 0


def test_constant_objective_without_constraints_is_trivial(caplog):
    with caplog.at_level(logging.INFO, logger="vantrel"):
        result = vantrel.solve(vantrel.Poly(), ScriptedClient([]))
    assert vantrel_warnings(caplog) == [TRIVIAL_WARNING]
    assert result.best.objective == 0.0


def test_dry_run_calls_solve_once_per_attempt_and_reads_nothing(three):
    _, model = three

    class NoReading(ScriptedClient):
        def solve(self, objective, constraints, dry_run):
            super().solve(objective, constraints, dry_run)
            return object()  # no _solutions: a dry run never reads them

    client = NoReading([])
    result = vantrel.solve(model, client, dry_run=True, num_solves=2)
    assert [call[2] for call in client.calls] == [True, True]
    assert len(result) == 0
    assert result.num_solves == 2
    assert result.client_result is None
    assert result.response_time == datetime.timedelta(0)
    assert result.execution_time == datetime.timedelta(0)


class RaisingDryRun:
    acceptable_degrees = degrees({"Binary": "Quadratic"})

    def solve(self, objective, constraints, dry_run):
        raise ClientError("dry run refused")


def test_dry_run_errors_propagate(three):
    _, model = three
    with pytest.raises(ClientError, match="dry run refused"):
        vantrel.solve(model, RaisingDryRun(), dry_run=True, num_solves=3)


# --- argument forms ----------------------------------------------------------------------


def test_model_forms():
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", 2)
    answer = Reply([([1, 0], 0.0)])

    assert vantrel.solve(x[0] + x[1], ScriptedClient([answer])).best.objective == 1.0
    matrix = vantrel.VariableGenerator().matrix("Binary", 2)
    matrix.quadratic = np.array([[1.0, 3.0], [0.0, 1.0]])
    assert vantrel.solve(matrix, ScriptedClient([Reply([([1, 1], 0.0)])])).best.objective == 5.0

    constraint = vantrel.equal_to(x[0] + x[1], 1)
    penalised = ScriptedClient([Reply([([1, 0], 0.0)])])
    result = vantrel.solve(constraint, penalised)
    assert result.best.feasible and result.best.objective == 0.0
    result = vantrel.solve(vantrel.ConstraintList([constraint]), ScriptedClient([Reply([([1, 1], 0.0)])]), filter_solution=False)
    assert not result.best.feasible


@pytest.mark.parametrize(
    "kwargs",
    [
        {"dry_run": 1},
        {"dry_run": None},
        {"filter_solution": 1},
        {"sort_solution": 0},
        {"num_solves": 2.0},
        {"substitution_multiplier": "x"},
    ],
)
def test_refused_argument_forms(three, kwargs):
    _, model = three
    with pytest.raises(TypeError):
        vantrel.solve(model, ScriptedClient([REPLY]), **kwargs)


def test_dry_run_is_keyword_only(three):
    _, model = three
    client = ScriptedClient([REPLY])
    vantrel.solve(model, client, dry_run=True)
    assert len(vantrel.solve(model, client, dry_run=False)) == 1
    assert [dry_run for _, _, dry_run in client.calls] == [True, False]
    for positional in (True, False, 1):
        with pytest.raises(TypeError):
            vantrel.solve(model, client, positional)
    with pytest.raises(TypeError):
        vantrel.solve(model, client, dry_run=1)


@pytest.mark.parametrize(
    "timeout", [datetime.timedelta(minutes=1), 5, 2.5, datetime.timedelta.max, datetime.timedelta.min]
)
def test_embedding_timeout_forms_accepted(three, timeout):
    _, model = three
    assert len(vantrel.solve(model, ScriptedClient([REPLY]), embedding_timeout=timeout)) == 1


def test_option_names_in_any_case(three):
    _, model = three
    result = vantrel.solve(
        model,
        ScriptedClient([REPLY]),
        integer_encoding_method="unary",
        real_encoding_method="RANDOM8",
        quadratization_method="ishikawakzfd",
        embedding_method="clique",
    )
    assert len(result) == 1
    result = vantrel.solve(model, ScriptedClient([REPLY]), embedding_method=vantrel.EmbeddingMethod.Parallel,
                           integer_encoding_method=vantrel.IntegerEncodingMethod.Binary)
    assert len(result) == 1


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"integer_encoding_method": "Ternary"}, "conversion from string Ternary to enum type IntegerEncodingMethod failed"),
        ({"real_encoding_method": "Random5"}, "conversion from string Random5 to enum type RealEncodingMethod failed"),
        ({"quadratization_method": "x"}, "conversion from string x to enum type QuadratizationMethod failed"),
        ({"embedding_method": "Fast"}, "conversion from string Fast to enum type EmbeddingMethod failed"),
        ({"num_solves": -1, "embedding_method": "Fast"}, "num_solves must be greater than or equal to 0"),
    ],
)
def test_value_errors_before_anything_is_sent(three, kwargs, message):
    _, model = three
    client = ScriptedClient([REPLY])
    with pytest.raises(ValueError, match=f"^{message}$"):
        vantrel.solve(model, client, **kwargs)
    assert client.calls == []


def test_models_of_two_generators_are_refused():
    x = vantrel.VariableGenerator().scalar("Binary")
    y = vantrel.VariableGenerator().scalar("Binary")
    model = vantrel.Model(vantrel.Poly()) + vantrel.equal_to(x, 1) + vantrel.equal_to(y, 1)
    with pytest.raises(ValueError, match="different variable allocator"):
        vantrel.solve(model, ScriptedClient([REPLY]))


def test_embedding_method_enum_texts():
    assert str(vantrel.EmbeddingMethod.Parallel) == "Parallel"
    assert repr(vantrel.EmbeddingMethod.Default) == "EmbeddingMethod.Default"
    assert [m.value for m in vantrel.EmbeddingMethod] == [0, 1, 2, 3]


def test_solve_docstrings():
    doc = vantrel.solve.__doc__
    assert "Solve a combinatorial optimization problem." in doc
    assert "typing.Literal[True]" in doc and "typing.Literal[False]" in doc
    assert "Solve multiple problems in parallel." in vantrel.parallel_solve.__doc__
    assert ("and follow the same broadcasting rule.\n\n" in vantrel.parallel_solve.__doc__
            and "Jobs of clients" not in vantrel.parallel_solve.__doc__)


# --- optima against brute force and a real annealer -----------------------------------------


def assignment_model(cost):
    n = len(cost)
    gen = vantrel.VariableGenerator()
    a = gen.array("Binary", (n, n), name="a")
    objective = vantrel.Poly()
    for w in range(n):
        for t in range(n):
            objective += cost[w][t] * a[w, t]
    model = objective + vantrel.one_hot(a, axis=1) + vantrel.one_hot(a, axis=0)
    model.constraints *= 10
    return a, model


def brute_force_assignment(cost):
    n = len(cost)
    return min(sum(cost[w][p[w]] for w in range(n)) for p in itertools.permutations(range(n)))


@pytest.mark.parametrize("cost", [[[4.0, 1.0, 3.0], [2.0, 0.0, 5.0], [3.0, 2.0, 2.0]], [[1.0, 2.0], [3.0, 7.0]]])
def test_brute_force_client_finds_the_assignment_optimum(cost):
    a, model = assignment_model(cost)
    result = vantrel.solve(model, BruteForceClient())
    assert result.best.feasible
    assert result.best.objective == pytest.approx(brute_force_assignment(cost))
    n = len(cost)
    values = result.best.values
    assert all(sum(values[a[w, t]] for t in range(n)) == 1 for w in range(n))


def test_brute_force_client_on_integer_and_ising_variables():
    gen = vantrel.VariableGenerator()
    n = gen.scalar("Integer", bounds=(-2, 3), name="n")
    s = gen.scalar("Ising", name="s")
    model = vantrel.Model((n - 1.4) ** 2 + 0.3 * s * n) + vantrel.less_equal(n + s, 1)
    result = vantrel.solve(model, BruteForceClient())
    oracle = min(
        ((k - 1.4) ** 2 + 0.3 * sp * k, k, sp) for k in range(-2, 4) for sp in (-1, 1) if k + sp <= 1
    )
    assert result.best.feasible
    assert result.best.objective == pytest.approx(oracle[0])
    assert (result.best.values[n], result.best.values[s]) == (oracle[1], oracle[2])


def test_an_ising_variable_that_squares_away_in_its_penalty_reaches_a_binary_client_as_binary():
    # (2 q s)^2 = 4 q: the penalty holds no Ising variable, the kept
    # left-hand side does.
    gen = vantrel.VariableGenerator()
    q = gen.scalar("Binary", name="q")
    s = gen.scalar("Ising", name="s")
    model = vantrel.Model(q + 0, vantrel.equal_to(2 * q * s, 0))
    seen = []

    def answer_zeros(objective, constraints):
        polys = [objective] + [c.conditional[0] for c in constraints] + [c.penalty for c in constraints]
        seen.extend(str(v.type) for p in polys for v in p.variables)
        n = 1 + max(v.id for p in polys for v in p.variables)
        return Reply([([0] * n, 0.0)])

    result = vantrel.solve(model, ScriptedClient([answer_zeros]))
    assert seen and set(seen) == {"Binary"}
    assert result.best.values[q] == 0 and result.best.values[s] in (-1, 1)
    assert result.best.feasible and result.best.objective == 0


def test_simulated_annealing_solves_the_assignment_model():
    cost = [[4.0, 1.0, 3.0], [2.0, 0.0, 5.0], [3.0, 2.0, 2.0]]
    a, model = assignment_model(cost)
    result = vantrel.solve(model, AnnealingClient(num_reads=30), num_solves=2)
    assert result.num_solves == 2
    assert result.best.feasible
    assert result.best.objective == pytest.approx(brute_force_assignment(cost))
    assert all(s.feasible for s in result)  # filtered by default
    objectives = [s.objective for s in result]
    assert objectives == sorted(objectives)
    assert result.execution_time > datetime.timedelta(0)


def test_signatures_show_the_client_protocol_and_result_types():
    first, second = (s[0] for s in vantrel.solve.__nb_signature__)
    assert "client: vantrel._BaseClient," in first and first.endswith("-> vantrel.Result[vantrel._BaseClient]")
    assert "client: vantrel.BaseClient | vantrel.CustomClientProtocol," in second
    assert second.endswith("-> vantrel.Result")
    (parallel,) = (s[0] for s in vantrel.parallel_solve.__nb_signature__)
    assert parallel.endswith("concurrency: int = 0) -> list[vantrel.Result | None]")
    # A job's time-out is read as a timedelta before a float; solve's as a float first.
    assert ("embedding_timeout: collections.abc.Sequence[datetime.timedelta | float] | datetime.timedelta | float"
            " = 10.0," in parallel)
    assert "embedding_timeout: float | datetime.timedelta = 10.0," in first


def mixed_model():
    gen = vantrel.VariableGenerator()
    b = gen.array("Binary", 2, name="b")
    s = gen.scalar("Ising", name="s")
    k = gen.scalar("Integer", bounds=(0, 3), name="k")
    objective = 2 * b[0] * b[1] * s - 1.5 * k * b[0] + 0.5 * s * k + b[1]
    model = objective + vantrel.less_equal(b[0] + b[1] + k, 3) + vantrel.equal_to(b[0] + s, 0)
    model.constraints *= 20
    return (b, s, k), model


def mixed_oracle():
    return min(
        (2 * b0 * b1 * s - 1.5 * k * b0 + 0.5 * s * k + b1, (b0, b1, s, k))
        for b0, b1, s, k in itertools.product((0, 1), (0, 1), (-1, 1), range(4))
        if b0 + b1 + k <= 3 and b0 + s == 0
    )


@pytest.mark.parametrize("quadratization", ["Substitute", "IshikawaKZFD"])
@pytest.mark.parametrize(
    "objective, constraints",
    [
        ({"Binary": "Quadratic"}, {}),
        ({"Ising": "Quadratic"}, {}),
        ({"Binary": "Quadratic", "Ising": "Quadratic"}, {}),
        ({"Binary": "Quartic"}, {}),
        ({"Binary": "Quadratic"}, {"Binary": "Linear"}),
    ],
)
def test_brute_force_optimum_through_every_degree_table(objective, constraints, quadratization):
    (b, s, k), model = mixed_model()
    client = BruteForceClient()
    client.acceptable_degrees = degrees(objective, constraints, constraints)
    result = vantrel.solve(model, client, quadratization_method=quadratization)
    value, (b0, b1, sv, kv) = mixed_oracle()
    best = result.best
    assert best.feasible
    assert best.objective == pytest.approx(value)
    assert [best.values[b[0]], best.values[b[1]], best.values[s], best.values[k]] == [b0, b1, sv, kv]


def test_solve_options_are_keyword_only():
    # Only model and client go by position; dry_run and the conversion
    # options are named.
    x = vantrel.VariableGenerator().array("Binary", 2)
    seen = []

    class Recording:
        acceptable_degrees = vantrel.AcceptableDegrees(objective={"Binary": "Quadratic"})

        def solve(self, objective, constraints, dry_run=False):
            seen.append(dry_run)
            return None

    options = dict(dry_run=True, integer_encoding_method="Unary", real_encoding_method="Random8",
                   quadratization_method="Substitute", substitution_multiplier=1.0, embedding_method="Default",
                   embedding_timeout=10.0, chain_strength=1.0, num_solves=2)
    assert vantrel.solve(model=x[0] * x[1], client=Recording(), **options) is not None
    assert seen == [True, True]
    for call in (lambda: vantrel.solve(x[0] * x[1], Recording(), True),
                 lambda: vantrel.solve(x[0] * x[1], Recording(), False, "Unary")):
        with pytest.raises(TypeError):
            call()
    assert seen == [True, True]
    assert "client: vantrel._BaseClient, *, dry_run: typing.Literal[False] = False," in vantrel.solve.__doc__


@pytest.mark.parametrize("call", [lambda x: vantrel.solve(x, None), lambda x: vantrel.solve(x, None, dry_run=True),
                                  lambda x: vantrel.parallel_solve(x, None)], ids=["solve", "dry run", "parallel"])
def test_none_is_a_custom_client_without_the_protocol(call):
    x = vantrel.VariableGenerator().scalar("Binary")
    with pytest.raises(AttributeError) as e:
        call(x)
    assert str(e.value) == "'NoneType' object has no attribute 'acceptable_degrees'"
    assert "client: vantrel._BaseClient, *, dry_run" in vantrel.solve.__doc__
    assert "| None" not in vantrel.solve.__doc__.splitlines()[0]


@pytest.mark.parametrize("multiplier", [math.nan, math.inf])
def test_a_substitution_multiplier_that_is_not_finite_reaches_the_conversion(multiplier):
    x = vantrel.VariableGenerator().array("Binary", 3)
    model = vantrel.Model(x[0], vantrel.ConstraintList([vantrel.equal_to(x[1] + x[2], 1)])) + x[0] * x[1] * x[2]
    client = ScriptedClient([REPLY])
    with pytest.raises(ValueError) as e:
        vantrel.solve(model, client, dry_run=True, substitution_multiplier=multiplier)
    assert str(e.value) == "The 1th constraint contains NaN or Inf, which Vantrel Model class cannot handle."
