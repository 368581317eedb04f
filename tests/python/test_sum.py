"""The module function sum: which overload each call reaches, and what each
overload gives, against Python's own sum and repeated addition."""

import warnings

import numpy as np
import pytest

import vantrel

MISMATCH = "arithmetic operation between polynomials with different variable allocator is invalid"
RANGE_WARNING = ("vantrel.sum({}) is deprecated since vantrel v1.0.0 and will no longer support in the near future.\n"
                 "Use vantrel.sum(iterable, func) instead. Please see the migration guide for details: ")


@pytest.fixture
def q():
    return vantrel.VariableGenerator().array("Binary", (2, 3))


def repeated(items, start=0):
    total = start
    for x in items:
        total = total + x
    return total


# Each call with the overload it must reach, told by its result.
def test_overload_table(q):
    p, r = q[0, 0], q[1, 1]
    c = vantrel.equal_to(q[0, 0] + q[0, 1], 1)
    f = q[0].__getitem__

    def kind(call):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = call()
        return result, [str(w.message) for w in caught]

    # 1: array, no axis.
    assert kind(lambda: vantrel.sum(q))[0] == q.sum()
    assert kind(lambda: vantrel.sum(q, None))[0] == q.sum()
    assert kind(lambda: vantrel.sum(array=q, axis=None))[0] == q.sum()
    # 2: array with an axis, also through __index__ and bool in the converting
    # pass, which a positional one reaches only as an int (else it is 11's start).
    assert vantrel.sum(q, 1).shape == (2,)
    assert vantrel.sum(q, axis=(0,)).shape == (3,)
    assert vantrel.sum(q, (0, 1)) == q.sum()
    for axis in [np.int64(1), True]:
        assert vantrel.sum(q, axis=axis).shape == (2,)
        assert vantrel.sum(q, axis).shape == (3,)
    # 3 and 4: a list, an iterator.
    assert vantrel.sum([p, r]) == p + r
    assert vantrel.sum(iter([p, r])) == p + r
    assert vantrel.sum(x for x in [p, r]) == p + r
    assert vantrel.sum(map(lambda x: x, [p, r])) == p + r
    # 5: an int and a callable, with the deprecation warning.
    result, caught = kind(lambda: vantrel.sum(3, f))
    assert result == q[0].sum()
    assert len(caught) == 1 and caught[0].startswith(RANGE_WARNING.format("start, func"))
    # 8: a sequence and a callable; 9: another iterable; no warning.
    assert kind(lambda: vantrel.sum(range(3), f)) == (q[0].sum(), [])
    assert kind(lambda: vantrel.sum({0, 2}, f))[0] == q[0, 0] + q[0, 2]
    assert kind(lambda: vantrel.sum((i for i in range(3)), f))[0] == q[0].sum()
    # 11: any other iterable, or a start value.
    assert vantrel.sum((p, r)) == p + r
    assert vantrel.sum([p, r], 10) == p + r + 10
    assert vantrel.sum([p, r], start=1) == p + r + 1
    assert vantrel.sum({1: "a", 2: "b"}) == 3
    assert vantrel.sum(np.array([1.5, 2.5])) == 4.0
    # Constraints: a ConstraintList from a list of them.
    assert isinstance(vantrel.sum([c, c]), vantrel.ConstraintList)


@pytest.mark.parametrize("start", [np.int64(3), True, 0.5, 2**40])
def test_a_second_argument_other_than_an_axis_starts_the_builtin_sum(q, start):
    # An int that fits an axis picks the axis; any other value is the start
    # of Python's sum over the rows.
    for result in (vantrel.sum(q, start), vantrel.sum(q, start=start)):
        expected = start + q[0] + q[1]
        assert isinstance(result, vantrel.PolyArray) and result.shape == expected.shape
        assert all(result[i] == expected[i] for i in range(expected.shape[0]))
    assert vantrel.sum(q, 1).shape == (q.shape[0],)


def test_array_forms(q):
    a1 = q[0]
    assert isinstance(vantrel.sum(a1, 0), vantrel.Poly) and vantrel.sum(a1, 0) == a1.sum()
    assert isinstance(vantrel.sum(q), vantrel.Poly)
    rows = vantrel.sum(q, 1)
    assert rows[0] == q[0].sum() and rows[1] == q[1].sum()
    with pytest.raises(TypeError) as e:
        vantrel.sum(q, (0, "x"))
    assert str(e.value) == "argument (0, 'x') cannot be interpreted as axes"
    with pytest.raises(IndexError) as e:
        vantrel.sum(q, 2)
    assert str(e.value) == "axis 2 is out of bounds for array of dimension 2"
    with pytest.raises(IndexError) as e:
        vantrel.sum(q, -3)
    assert str(e.value) == "axis -1 is out of bounds for array of dimension 2"
    with pytest.raises(ValueError) as e:
        vantrel.sum(q, (0, 0))
    assert str(e.value) == "duplicate value in 'axis'"


def test_sequence_results(q):
    p, r = q[0, 0], q[1, 2]
    c1 = vantrel.equal_to(q[0, 0] + q[0, 1], 1)
    c2 = vantrel.less_equal(q[1, 0] + q[1, 1], 1)
    l = vantrel.ConstraintList([c1, c2])
    l0 = vantrel.ConstraintList()
    assert vantrel.sum([]) == 0 and type(vantrel.sum([])) is int
    assert vantrel.sum(iter([])) == 0 and type(vantrel.sum(iter([]))) is int
    assert vantrel.sum([1, 2.5]) == 3.5 and type(vantrel.sum([1, 2.5])) is float
    single = vantrel.sum([p])
    assert single == p and single is not p
    assert vantrel.sum([p, 2, r]) == p + r + 2
    constraints = vantrel.sum([c1, c2])
    assert isinstance(constraints, vantrel.ConstraintList) and constraints[0] is c1 and constraints[1] is c2
    model = vantrel.sum([p, c1, l])
    assert isinstance(model, vantrel.Model)
    assert model.objective == p
    assert [c is x for c, x in zip(model.constraints, [c1, c1, c2])] == [True, True, True]
    empty = vantrel.sum([l0])
    assert isinstance(empty, vantrel.ConstraintList) and len(empty) == 0
    model = vantrel.sum(iter([p, 3, c1, r]))
    assert isinstance(model, vantrel.Model) and model.objective == p + r + 3
    with pytest.raises(TypeError):
        vantrel.sum([p, None])
    with pytest.raises(TypeError):
        vantrel.sum([c1, "x"])
    # A number the accumulator cannot turn into a float falls back to Python addition.
    with pytest.raises(TypeError):
        vantrel.sum([p, 1, "x"])


def test_constraints_with_numbers_go_to_python_addition(q):
    c1 = vantrel.equal_to(q[0, 0] + q[0, 1], 1)
    with pytest.raises(TypeError):
        vantrel.sum([c1, 3])


def test_sequence_sum_matches_repeated_addition():
    gen = vantrel.VariableGenerator()
    xs = gen.array("Integer", 30, bounds=(0, 3))
    terms = [xs[i] * xs[(i * 7) % 30] + 0.5 * xs[i] - 1 for i in range(30)]
    cubic = terms + [xs[0] * xs[1] * xs[2]]
    for items in [terms, cubic, [vantrel.Poly(2.0)] + terms, terms * 3]:
        assert vantrel.sum(items) == repeated(items)
        assert vantrel.sum(iter(items)) == repeated(items)


def test_an_iterator_that_issues_variables_while_it_runs():
    gen = vantrel.VariableGenerator()
    first = gen.array("Binary", 4)
    made = []

    def new_terms():
        for i in range(200):
            x = gen.scalar("Binary")
            made.append(x)
            yield first[i % 4] * x

    total = vantrel.sum(new_terms())
    assert total == repeated(first[i % 4] * made[i] for i in range(200))


def test_the_first_polynomial_is_copied_before_a_generator_changes_it():
    gen = vantrel.VariableGenerator()
    xs = gen.array("Binary", 3)
    acc = xs[0] + 0

    def growing():
        yield acc
        for i in (1, 2):
            acc.__iadd__(xs[i])  # changes the yielded object in place
            yield xs[i]

    assert vantrel.sum(growing()) == xs[0] + xs[1] + xs[2]


def test_different_generators_fail(q):
    other = vantrel.VariableGenerator().scalar("Binary")
    for items in [[q[0, 0], other], [q[0, 0], q[0, 1], other]]:
        with pytest.raises(ValueError) as e:
            vantrel.sum(items)
        assert str(e.value) == MISMATCH


@pytest.mark.parametrize("args,indices,form", [
    ((5,), [0, 1, 2, 3, 4], "start, func"),
    ((2, 5), [2, 3, 4], "start, stop, func"),
    ((0, 10, 3), [0, 3, 6, 9], "start, stop, step, func"),
    ((10, 0, -3), [10, 7, 4, 1], "start, stop, step, func"),
    ((0,), [], "start, func"),
    ((5, 2), [], "start, stop, func"),
    ((0, 10, -1), [], "start, stop, step, func"),
])
def test_deprecated_range_forms(args, indices, form):
    xs = vantrel.VariableGenerator().array("Integer", 11, bounds=(0, 1))
    called = []

    def f(i):
        called.append(i)
        return xs[i] * (i + 1)

    with pytest.warns(DeprecationWarning) as caught:
        result = vantrel.sum(*args, f)
    assert len(caught) == 1 and str(caught[0].message).startswith(RANGE_WARNING.format(form))
    assert called == indices == list(range(*args))
    assert result == repeated([xs[i] * (i + 1) for i in indices], vantrel.Poly())


def test_range_form_failures():
    x = vantrel.VariableGenerator().scalar("Binary")
    with pytest.warns(DeprecationWarning):
        with pytest.raises(ValueError) as e:
            vantrel.sum(0, 10, 0, lambda i: x)
    assert str(e.value) == "'step' must not be zero"
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        # A filter that turns the warning into an error raises it, before func runs.
        with pytest.raises(DeprecationWarning) as e:
            vantrel.sum(3, lambda i: pytest.fail("func must not run"))
    assert type(e.value) is DeprecationWarning
    assert str(e.value).startswith(RANGE_WARNING.format("start, func"))


def test_mapped_forms():
    xs = vantrel.VariableGenerator().array("Binary", 4)
    calls = []

    def f(i):
        calls.append(i)
        return xs[i]

    assert vantrel.sum((i for i in [3, 1]), f) == xs[3] + xs[1] and calls == [3, 1]
    assert vantrel.sum([0, 2], f) == xs[0] + xs[2]
    with pytest.raises(RuntimeError) as e:
        vantrel.sum([0, 1], lambda i: 1.0)
    assert str(e.value) == "bad cast"

    def failing(i):
        calls.append(("failing", i))
        raise KeyError(i)

    calls.clear()
    with pytest.raises(KeyError):
        vantrel.sum([0, 1], failing)
    assert calls == [("failing", 0)]

    class BrokenSequence:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            raise RuntimeError("broken")

    with pytest.raises(ValueError) as e:
        vantrel.sum(BrokenSequence(), f)
    assert str(e.value) == "failed to convert to list"


def test_signatures_and_docs():
    doc = vantrel.sum.__doc__
    lines = [line for line in doc.splitlines() if line.startswith("sum(")]
    assert len(lines) == 11
    assert lines[2] == ("sum(arg: collections.abc.Sequence[vantrel.Poly | float] | "
                        "collections.abc.Iterator[vantrel.Poly | float]) -> vantrel.Poly")
    assert lines[10] == "sum(iterable: Iterable, /, start: object = 0) -> typing.Any"
    assert "Sum elements of a polynomial array, sequence, or iterator." in doc
    assert "Map each element and sum the mapped values." in doc
    assert "If ``axis`` is out of bounds or invalid." in doc
    assert "has been deprecated since Vantrel v1.0.0 and will be removed in a future release." in doc
    assert "Einstein summation for polynomial arrays and NumPy arrays." in vantrel.einsum.__doc__
    assert "If no operand is provided or an operand type is invalid." in vantrel.einsum.__doc__
    assert vantrel.einsum.__doc__.startswith(
        "einsum(subscripts: str, *operands: vantrel.PolyArray | numpy.ndarray) -> vantrel.Poly | vantrel.PolyArray[Dim]")
    assert "Matrix multiplication for polynomial arrays and NumPy arrays." in vantrel.matmul.__doc__
    assert "Compute dot product for polynomial arrays and NumPy arrays." in vantrel.dot.__doc__
    with pytest.raises(TypeError):
        vantrel.sum(arg=[1])
