"""Degree predicates and the dictionary form of Poly."""

import gc
import os
import subprocess
import sys

import pytest

import vantrel
from helpers import seeded
from reference_poly import KINDS, assert_matches, make_variables, random_pair


@pytest.fixture
def xs():
    gen = vantrel.VariableGenerator()
    return [gen.scalar("Integer") for _ in range(5)]


def predicates(p):
    return (p.is_number(), p.is_variable(), p.is_linear(), p.is_quadratic(), p.degree())


@pytest.mark.parametrize(
    "build, expected",
    [
        (lambda x: vantrel.Poly(), (True, False, True, True, -1)),
        (lambda x: vantrel.Poly(-4), (True, False, True, True, 0)),
        (lambda x: x[0], (False, True, True, True, 1)),
        (lambda x: x[0] * 1.00000000005, (False, True, True, True, 1)),
        (lambda x: 2 * x[0], (False, False, True, True, 1)),
        (lambda x: x[0] + 1, (False, False, True, True, 1)),
        (lambda x: 3 * x[0] - 2 * x[0] * x[1] + 5, (False, False, False, True, 2)),
        (lambda x: x[0] * x[0], (False, False, False, True, 2)),
        (lambda x: x[4] ** 3, (False, False, False, False, 3)),
        (lambda x: x[0] * x[1] * x[2] * x[3] * x[4] + x[1], (False, False, False, False, 5)),
    ],
    ids=["zero", "constant", "variable", "near_unit", "scaled", "affine", "quadratic", "square", "cube", "quintic"],
)
def test_predicates(xs, build, expected):
    assert predicates(build(xs)) == expected


def test_dictionary_form(xs):
    x0, x1 = xs[0], xs[1]
    p = 3 * x0 - 2 * x0 * x1 + 5
    d = p.as_dict()
    assert d == {(): 5.0, (x0.id,): 3.0, (x0.id, x1.id): -2.0}
    assert all(type(c) is float for c in d.values())
    assert all(type(i) is int for key in d for i in key)
    assert p.asdict() == d
    assert vantrel.Poly().as_dict() == {}
    assert vantrel.Poly(2).as_dict() == {(): 2.0}
    assert (xs[4] ** 3).as_dict() == {(xs[4].id,) * 3: 1.0}


def test_dictionary_follows_iteration_order(xs):
    p = 3 * xs[0] * xs[1] - 2 * xs[0] + 5
    assert list(p.as_dict().items()) == [(tuple(v.id for v in vs), c) for vs, c in p]


@pytest.mark.parametrize("form", ["sparse", "table"])
def test_dictionary_shares_one_int_per_variable(form):
    # Ids past Python's cache of small ints, in keys of either storage form.
    x = vantrel.VariableGenerator().array("Integer", 400)
    if form == "sparse":
        p = vantrel.einsum("i,i->", x[300:399], x[301:400]) + 2 * x[350]
    else:
        p = x[300] * x[301] * x[302] + x[301] * x[302] + x[302] ** 2 + x[300]
    d = p.as_dict()
    named = [i for key in d for i in key]
    assert len(named) > len(set(named))
    assert len({id(i) for i in named}) == len(set(named))
    assert all(type(i) is int for i in named)
    assert list(d.items()) == [(tuple(v.id for v in vs), c) for vs, c in p]


@pytest.mark.parametrize("form", ["sparse", "table"])
def test_dictionary_of_many_scattered_variables(form):
    # Thousands of variables at ids spread far apart, met in no order of id.
    x = vantrel.VariableGenerator().array("Binary", 60000)
    ids = [(k * 7919) % 60000 for k in range(3000)]
    if form == "sparse":
        chosen = vantrel.PolyArray([x[i] for i in ids])
        p = vantrel.einsum("i,i->", chosen[:-1], chosen[1:]) + x[ids[5]]
    else:
        p = sum(x[a] * x[b] * x[c] for a, b, c in zip(ids, ids[1:], ids[2:]))
    d = p.as_dict()
    assert list(d.items()) == [(tuple(v.id for v in vs), c) for vs, c in p]
    named = [i for key in d for i in key]
    assert set(named) == set(ids)
    assert len({id(i) for i in named}) == len(set(ids))


# Caps the address space a little above what the process holds, then takes the
# dictionary of one late variable: a table with a slot per id below it (8 MB)
# does not fit. The C heap keeps one arena and maps every large block afresh,
# so no space reserved or freed earlier in the process is at hand.
LATE_VARIABLE = """
import resource
import vantrel
count = 1_000_000
x = vantrel.VariableGenerator().array("Binary", count)
late = 3 * x[count - 1]
(x[0] + 1).as_dict()
with open("/proc/self/statm") as f:
    mapped = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (mapped + 3 * 2**20, resource.RLIM_INFINITY))
print(late.as_dict() == {(count - 1,): 3.0}, (late * x[count - 2] + 1).as_dict())
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
def test_dictionary_of_a_late_variable_needs_no_table_of_its_id():
    env = dict(os.environ, MALLOC_ARENA_MAX="1", MALLOC_MMAP_THRESHOLD_="131072", MALLOC_TRIM_THRESHOLD_="131072")
    child = subprocess.run([sys.executable, "-c", LATE_VARIABLE], capture_output=True, text=True, timeout=120,
                           env=env)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split(maxsplit=1) == ["True", "{(999998, 999999): 3.0, (): 1.0}\n"]


@pytest.mark.parametrize("kind", KINDS)
def test_random_dictionaries_match_the_reference(kind):
    gen = vantrel.VariableGenerator()
    ys, kinds = make_variables(gen, [kind] * 6)
    rng = seeded(7)
    for _ in range(5):
        p, ref = random_pair(ys, kinds, rng, terms=8, max_degree=4)
        assert_matches(p, ref)
        degree = max((len(k) for k in ref.terms), default=-1)
        assert p.degree() == degree
        assert p.is_linear() == (degree <= 1)
        assert p.is_quadratic() == (degree <= 2)
        assert p.is_number() == (degree <= 0)


@pytest.fixture
def collector_state():
    """Restores the cyclic collector's state whatever a test leaves behind."""
    enabled = gc.isenabled()
    yield
    if enabled:
        gc.enable()
    else:
        gc.disable()


def many_terms():
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", (40,))
    return sum(x[i] * x[j] * (i + 1) for i in range(40) for j in range(i, 40))


@pytest.mark.parametrize("method", ["as_dict", "asdict"])
@pytest.mark.parametrize("enabled", [True, False], ids=["collector on", "collector off"])
def test_dictionary_form_leaves_the_collector_as_it_was(collector_state, method, enabled):
    p = many_terms()
    gc.enable() if enabled else gc.disable()
    d = getattr(p, method)()
    assert gc.isenabled() is enabled
    assert len(d) == len(p) == 40 * 41 // 2


@pytest.mark.parametrize("enabled", [True, False], ids=["collector on", "collector off"])
@pytest.mark.parametrize("failing_allocation", [50, 300, 600])
def test_failed_dictionary_form_leaves_the_collector_as_it_was(collector_state, enabled, failing_allocation):
    testcapi = pytest.importorskip("_testcapi")
    p = many_terms()
    fail_one, restore_allocator = testcapi.set_nomemory, testcapi.remove_mem_hooks
    gc.enable() if enabled else gc.disable()
    # One allocation in the middle of building the 820 keys fails; nothing
    # else runs between setting and removing the hook.
    error = None
    fail_one(failing_allocation, failing_allocation + 1)
    try:
        p.as_dict()
    except MemoryError as e:
        error = e
    finally:
        restore_allocator()
    assert isinstance(error, MemoryError)
    assert gc.isenabled() is enabled
