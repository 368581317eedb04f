"""Result.ModelConversion.IntermediateMapping and its views, over mappings
that the test hooks build."""
import gc

import pytest

import vantrel
from vantrel import VariableGenerator

from helpers import LayoutPrinter

Mapping = vantrel.Result.ModelConversion.IntermediateMapping


@pytest.fixture
def gens():
    source, target = VariableGenerator(), VariableGenerator()
    x = source.array("Binary", 6, name="x")
    q = target.array("Binary", 8, name="q")
    return x, q


@pytest.fixture
def ordered(hooks, gens):
    """Encodings for x5 and x2 (in that order), then x0 -> q7 and x1 -> q3."""
    x, q = gens
    encodings = [(5, q[0] + 2 * q[1] + 1), (2, 3 * q[2])]
    return hooks.make_mapping(x[0], q[0], encodings, [(0, 7), (1, 3)], 0), x, q


class TestEntries:
    def test_order_and_lookup(self, ordered):
        m, x, q = ordered
        assert len(m) == 4 and bool(m)
        assert list(m) == [x[5], x[2], x[0], x[1]]
        assert list(m.keys()) == list(m)
        assert list(m.values()) == [q[0] + 2 * q[1] + 1, 3 * q[2], q[7], q[3]]
        assert list(m.items()) == list(zip(m.keys(), m.values()))
        assert all(type(k) is vantrel.Poly for k in m)
        assert m[x[5]] == q[0] + 2 * q[1] + 1
        assert m[x[1]] == q[3]
        assert x[1] in m and x[1] in m.keys()
        assert x[3] not in m

    def test_identity_range(self, hooks, gens):
        x, q = gens
        m = hooks.make_mapping(x[0], q[0], identity_count=3)
        assert len(m) == 3
        assert list(m) == [x[0], x[1], x[2]]
        assert list(m.values()) == [q[0], q[1], q[2]]
        assert str(m.values()) == f"[{q[0]}, {q[1]}, {q[2]}]"
        with pytest.raises(KeyError):
            m[x[3]]

    @pytest.mark.parametrize("make_key", [lambda x: 2 * x[5], lambda x: x[5] + 1, lambda x: x[5] * x[2],
                                          lambda x: x[5] - x[5] + 3])
    def test_non_variables_are_not_keys(self, ordered, make_key):
        m, x, _ = ordered
        key = make_key(x)
        assert key not in m
        assert key not in m.keys()
        with pytest.raises(KeyError) as info:
            m[key]
        assert info.value.args == (str(key),)

    def test_square_of_a_binary_is_the_variable(self, ordered):
        m, x, q = ordered
        assert x[5] * x[5] in m
        assert m[x[5] * x[5]] == m[x[5]]

    def test_other_generator_and_other_types(self, ordered):
        m, x, _ = ordered
        other = VariableGenerator().array("Binary", 6, name="x")
        assert other[5] not in m
        with pytest.raises(KeyError) as info:
            m[other[5]]
        assert info.value.args == (str(other[5]),)
        for key in (5, "x[5]", None):
            assert key not in m
            assert key not in m.keys()
        for key in (5, "x[5]"):
            with pytest.raises(TypeError):
                m[key]

    def test_no_source_allocator(self, hooks, gens):
        x, q = gens
        m = hooks.make_mapping(None, q[0], [], [(0, 1)], 0)
        assert x[0] not in m
        with pytest.raises(KeyError):
            m[x[0]]

    def test_views_restart_and_report_the_whole_mapping(self, ordered):
        m, x, _ = ordered
        keys = m.keys()
        assert next(keys) == x[5]
        assert list(keys) == list(m)
        assert len(keys) == 4 and bool(keys)
        assert repr(keys) == repr(m.keys())
        for _ in range(3):
            next(keys)
        for _ in range(2):
            with pytest.raises(StopIteration):
                next(keys)
        assert len(keys) == 4

    def test_views_keep_the_mapping_alive(self, hooks, gens):
        x, q = gens
        items = hooks.make_mapping(x[0], q[0], [], [(0, 7)], 0).items()
        gc.collect()
        assert list(items) == [(x[0], q[7])]


class TestText:
    def test_forms(self, ordered):
        m, x, q = ordered
        e5, e2 = q[0] + 2 * q[1] + 1, 3 * q[2]
        pairs = [(x[5], e5), (x[2], e2), (x[0], q[7]), (x[1], q[3])]
        assert repr(m) == "IntermediateMapping({" + ", ".join(f"{k!r}: {v!r}" for k, v in pairs) + "})"
        latex = lambda p: p._repr_latex_()[len("$\\displaystyle "):-1]  # noqa: E731
        assert str(m) == "{" + ", ".join(f"{latex(k)}: {latex(v)}" for k, v in pairs) + "}"
        assert repr(m.keys()) == "IntermediateMapping.KeysView([" + ", ".join(repr(k) for k, _ in pairs) + "])"
        assert str(m.keys()) == "[" + ", ".join(str(k) for k, _ in pairs) + "]"
        assert repr(m.values()) == "IntermediateMapping.ValuesView([" + ", ".join(repr(v) for _, v in pairs) + "])"
        assert str(m.values()) == "[" + ", ".join(str(v) for _, v in pairs) + "]"
        assert repr(m.items()) == (
            "IntermediateMapping.ItemsView([" + ", ".join(f"({k!r}, {v!r})" for k, v in pairs) + "])"
        )
        assert str(m.items()) == "[" + ", ".join(f"({k}, {v})" for k, v in pairs) + "]"

    def test_empty(self, hooks):
        m = hooks.make_mapping(None, None)
        assert len(m) == 0 and not m
        assert repr(m) == "IntermediateMapping({})"
        assert str(m) == "{}"
        assert repr(m.keys()) == "IntermediateMapping.KeysView([])"
        assert str(m.keys()) == "[]"
        p = LayoutPrinter()
        m._repr_pretty_(p, False)
        assert p.rendered() == "IntermediateMapping({})"
        assert p.calls == [("group", 4, "IntermediateMapping({", "})"), ("enter",), ("breakable", ""),
                           ("breakable", ""), ("exit", None, None, None)]

    def test_pretty(self, ordered):
        m, x, q = ordered
        p = LayoutPrinter()
        assert m._repr_pretty_(p, False) is None
        assert p.rendered() == repr(m)
        entry_texts = [c[1] for c in p.calls if c[0] == "text" and c[1] != ","]
        assert entry_texts == [f"{k!r}: {m[k]!r}" for k in m]
        # A comma and a default breakable between entries only.
        assert p.calls.count(("breakable",)) == 3
        p = LayoutPrinter()
        m._repr_pretty_(p, True)
        assert p.calls == [("text", "IntermediateMapping(...)")]
        with pytest.raises(TypeError):
            m._repr_pretty_(p, None)

    def test_getitem_doc(self):
        doc = Mapping.__getitem__.__doc__
        assert "Return the intermediate expression of the input variable." in doc
        assert "KeyError: The mapping holds no entry for the variable." in doc

    def test_no_constructor(self):
        for cls in (Mapping, Mapping.KeysView, Mapping.ItemsView, Mapping.ValuesView):
            with pytest.raises(TypeError):
                cls()


def test_mapping_of_a_converted_model():
    gen = VariableGenerator()
    x = gen.scalar("Integer", bounds=(0, 3), name="x")
    s = gen.scalar("Ising", name="s")
    model, m = vantrel.Model(x * s + x).to_intermediate_model(
        vantrel.AcceptableDegrees(objective={"Binary": "Quadratic"})
    )
    assert type(m) is Mapping
    assert set(map(str, m)) == {"x", "s"} and len(m) == 2
    assert x in m and s in m
    # Every value is over the intermediate model's variables.
    intermediate = {str(v) for v in model.variables}
    for value in m.values():
        assert {str(v) for v in value.variables} <= intermediate
    assert repr(m) == "IntermediateMapping({" + ", ".join(f"{k!r}: {m[k]!r}" for k in m) + "})"
