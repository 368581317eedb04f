import math

import pytest

import vantrel
from vantrel import VariableGenerator

from helpers import Printer

nan, inf = math.nan, math.inf


@pytest.fixture
def gen():
    return VariableGenerator()


@pytest.fixture
def sample(gen):
    """a = 1, b = 0.5, c has no value (NaN), d issued after the solve."""
    a = gen.scalar("Binary", name="a")
    b = gen.scalar("Real", name="b")
    c = gen.scalar("Binary", name="c")
    values = vantrel._testing.make_values([1.0, 0.5, nan], gen.variables[0])
    d = gen.scalar("Real", name="d")
    return values, a, b, c, d


class TestText:
    def test_forms(self, sample):
        values = sample[0]
        assert repr(values) == "Values({Poly(a): 1, Poly(b): 0.5})"
        assert str(values) == "{a: 1, b: 0.5}"
        assert repr(values.keys()) == "Values.KeysView([Poly(a), Poly(b)])"
        assert str(values.keys()) == "[a, b]"
        assert repr(values.items()) == "Values.ItemsView([(Poly(a), 1), (Poly(b), 0.5)])"
        assert str(values.items()) == "[(a, 1), (b, 0.5)]"
        assert repr(values.values()) == "Values.ValuesView([1, 0.5])"
        assert str(values.values()) == "[1, 0.5]"

    @pytest.mark.parametrize("by_id", [[], [nan, inf, -inf]])
    def test_no_entries(self, gen, by_id):
        gen.scalar("Binary")
        values = vantrel._testing.make_values(by_id, gen.variables[0])
        assert (len(values), bool(values), list(values)) == (0, False, [])
        assert (repr(values), str(values)) == ("Values({})", "{}")
        assert str(values.items()) == str(values.keys()) == str(values.values()) == "[]"
        p = Printer()
        values._repr_pretty_(p, False)
        assert p.rendered() == "Values({})"

    @pytest.mark.parametrize("by_id", [[], [nan, inf, -inf]])
    def test_without_allocator(self, gen, by_id):
        values = vantrel._testing.make_values(by_id)
        x = gen.scalar("Binary")
        assert (len(values), repr(values), x in values) == (0, "Values({})", False)
        assert (str(values), str(values.keys()), repr(values.items()), list(values)) == (
            "{}", "[]", "Values.ItemsView([])", [])

    @pytest.mark.parametrize("by_id", [[1.0], [nan, 0.0], [-inf, -2.5]])
    def test_values_without_allocator_are_refused(self, by_id):
        # Their keys would be variables of no allocator: printing them crashed.
        with pytest.raises(ValueError) as info:
            vantrel._testing.make_values(by_id)
        assert str(info.value) == "values of variables need the allocator of the variables"


class TestLookup:
    def test_len_and_values(self, sample):
        values, a, b, c, d = sample
        assert (len(values), bool(values)) == (2, True)
        assert values[a] == 1.0 and values[b] == 0.5
        assert type(values[b]) is float

    @pytest.mark.parametrize("by_id", [[1.0, nan], [1.0, inf], [1.0, -inf], [1.0]])
    def test_non_finite_and_missing_have_no_value(self, gen, by_id):
        a, b = gen.scalar("Real", name="a"), gen.scalar("Real", name="b")
        values = vantrel._testing.make_values(by_id, gen.variables[0])
        assert a in values and b not in values
        assert len(values) == 1
        with pytest.raises(KeyError) as e:
            values[b]
        assert e.value.args == ("b",)

    def test_keys_that_are_not_single_variables(self, sample):
        values, a, b, c, d = sample
        for key, text in [(2 * a, "2 a"), (a + b, "a + b"), (a * b, "a b"), (vantrel.Poly(1), "1"), (c, "c"), (d, "d")]:
            assert key not in values
            with pytest.raises(KeyError) as e:
                values[key]
            assert e.value.args == (text,)

    def test_coefficient_within_tolerance_is_the_variable(self, sample):
        values, a = sample[0], sample[1]
        key = a * 1.00000000001
        assert key in values and values[key] == 1.0

    def test_other_generator(self, sample):
        values = sample[0]
        other = VariableGenerator().scalar("Binary", name="a")
        assert other not in values
        with pytest.raises(KeyError):
            values[other]

    @pytest.mark.parametrize("key", [0, "a", None])
    def test_non_poly_keys(self, sample, key):
        values = sample[0]
        assert key not in values
        assert key not in values.keys()
        with pytest.raises(TypeError):
            values[key]

    def test_variable_handle_is_not_a_key(self, sample, gen):
        values = sample[0]
        assert gen.variables[0] not in values
        with pytest.raises(TypeError):
            values[gen.variables[0]]


class TestIteration:
    def test_orders_agree(self, gen):
        xs = [gen.scalar("Real") for _ in range(5)]
        values = vantrel._testing.make_values([3.0, nan, -1.0, 0.0, 2.5], gen.variables[0])
        assert [str(k) for k in values] == ["x_0", "x_2", "x_3", "x_4"]
        assert list(values.values()) == [3.0, -1.0, 0.0, 2.5]
        assert [(str(k), v) for k, v in values.items()] == list(zip(["x_0", "x_2", "x_3", "x_4"], values.values()))
        expected = {0: 3.0, 2: -1.0, 3: 0.0, 4: 2.5}
        for key in values.keys():
            assert key == xs[key.as_variable().id]
            assert values[key] == expected[key.as_variable().id]

    def test_each_key_is_new(self, sample):
        values = sample[0]
        first, second = next(iter(values)), next(iter(values))
        assert first is not second and first == second

    @pytest.mark.parametrize("make", ["keys", "values", "items"])
    def test_view_position(self, sample, make):
        values = sample[0]
        view = getattr(values, make)()
        text = repr(view)
        next(view)
        assert len(view) == 2 and bool(view)
        assert repr(view) == text
        # iter() starts a new view at the first entry; this one goes on.
        assert len(list(view)) == 2
        next(view)
        with pytest.raises(StopIteration):
            next(view)
        with pytest.raises(StopIteration):
            next(view)

    def test_views_keep_values_alive(self, gen):
        gen.scalar("Real", name="a")
        view = vantrel._testing.make_values([4.0], gen.variables[0]).items()
        assert [(str(k), v) for k, v in view] == [("a", 4.0)]

    def test_membership_through_views(self, sample):
        values, a, b, c, d = sample
        assert a in values.keys() and c not in values.keys()
        assert 0.5 in values.values()
        assert any(k == a and v == 1.0 for k, v in values.items())


class TestPretty:
    def test_calls(self, sample):
        p = Printer()
        assert sample[0]._repr_pretty_(p, False) is None
        assert p.calls == [
            ("group", 4, "Values({", "})"),
            ("enter",),
            ("breakable", ""),
            ("text", "Poly(a): 1"),
            ("text", ","),
            ("breakable",),
            ("text", "Poly(b): 0.5"),
            ("breakable", ""),
            ("exit", None, None, None),
        ]
        assert p.rendered() == repr(sample[0])

    def test_cycle(self, sample):
        p = Printer()
        sample[0]._repr_pretty_(p, True)
        assert p.calls == [("text", "Values(...)")]

    def test_cycle_must_be_bool(self, sample):
        with pytest.raises(TypeError):
            sample[0]._repr_pretty_(Printer(), 1)


def test_getitem_doc():
    doc = vantrel.Values.__getitem__.__doc__
    assert "Return the value of the variable." in doc
    assert "key (vantrel.Poly): The variable to look up. It has to be a polynomial of one variable." in doc or (
        "The variable to look up. It has to be a polynomial of one variable." in doc
    )
    assert "KeyError: The key is not a single variable" in doc


def test_no_constructor():
    with pytest.raises(TypeError):
        vantrel.Values()
    with pytest.raises(TypeError):
        vantrel.Values.KeysView()
