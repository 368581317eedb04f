"""The mapping readers shared by substitution and satisfaction tests."""

import pytest

import vantrel
from vantrel import VariableGenerator

from helpers import FloatLike, IndexLike

t = vantrel._testing


@pytest.fixture
def xyz():
    gen = VariableGenerator()
    return gen, gen.scalar("Real", name="x"), gen.scalar("Real", name="y"), gen.scalar("Binary", name="z")


def same_allocator(owner, gen):
    return owner is not None and owner == gen.variables[0]


class TestValueReader:
    @pytest.mark.parametrize(
        "value,number",
        [(1.5, 1.5), (3, 3.0), (True, 1.0), (FloatLike(2.5), 2.5), (IndexLike(7), 7.0), (vantrel.Poly(4), 4.0), (vantrel.Poly(0), 0.0)],
    )
    def test_numbers(self, xyz, value, number):
        gen, x, y, z = xyz
        table, owner = t.value_lookup({x: value})
        assert table == {0: number}
        assert same_allocator(owner, gen)

    @pytest.mark.parametrize("value", ["3", None, [1], 10**400, "x"])
    def test_values_that_are_not_numbers(self, xyz, value):
        x = xyz[1]
        assert t.value_lookup({x: value}) is None

    def test_polynomial_value_sends_to_the_other_route(self, xyz):
        gen, x, y, z = xyz
        assert t.value_lookup({x: 1, y: x + 1}) is None
        assert t.value_lookup({x: gen.variables[1]}) is None

    def test_variable_and_poly_keys_last_wins(self, xyz):
        gen, x, y, z = xyz
        table, _ = t.value_lookup({gen.variables[0]: 1, x: 2, y: 3})
        assert table == {0: 2.0, 1: 3.0}

    def test_empty_mapping(self):
        assert t.value_lookup({}) == ({}, None)

    def test_non_variable_key_gives_up(self, xyz):
        x = xyz[1]
        assert t.value_lookup({x: 1, "y": 2}) is None
        assert t.value_lookup({0: 1}) is None

    @pytest.mark.parametrize("key", ["2*x", "x+y", "x*y", "const"])
    def test_poly_key_must_be_single_variable(self, xyz, key):
        gen, x, y, z = xyz
        keys = {"2*x": 2 * x, "x+y": x + y, "x*y": x * y, "const": vantrel.Poly(1)}
        for read in (t.value_lookup, t.poly_lookup):
            with pytest.raises(TypeError, match="^key must be a single variable$"):
                read({keys[key]: 1})

    def test_keys_of_two_allocators(self, xyz):
        x = xyz[1]
        other = VariableGenerator().scalar("Real")
        for read in (t.value_lookup, t.poly_lookup):
            with pytest.raises(ValueError) as e:
                read({x: 1, other: 2})
            assert str(e.value) == "arithmetic operation between polynomials with different variable allocator is invalid"

    def test_first_offending_item_decides(self, xyz):
        x = xyz[1]
        other = VariableGenerator().scalar("Real")
        with pytest.raises(TypeError, match="single variable"):
            t.value_lookup({2 * x: 1, other: 2})

    def test_items_failure_propagates(self, xyz):
        x = xyz[1]
        with pytest.raises(AttributeError):
            t.value_lookup([(x, 1)])


class TestPolyReader:
    def test_polys_and_numbers(self, xyz):
        gen, x, y, z = xyz
        table, owner = t.poly_lookup({x: y + 1, y: 2, z: vantrel.Poly(0)})
        assert set(table) == {0, 1, 2}
        assert table[0] == y + 1
        assert str(table[1]) == "2" and str(table[2]) == "0"
        assert same_allocator(owner, gen)

    def test_number_keeps_earlier_entry_poly_replaces(self, xyz):
        gen, x, y, z = xyz
        table, _ = t.poly_lookup({x: y, gen.variables[0]: 5})
        assert table[0] == y
        table, _ = t.poly_lookup({gen.variables[0]: 5, x: y})
        assert table[0] == y

    def test_number_within_tolerance_is_zero(self, xyz):
        x = xyz[1]
        table, _ = t.poly_lookup({x: 1e-11})
        assert table[0] == vantrel.Poly(0)

    @pytest.mark.parametrize("value", ["1", None])
    def test_values_that_are_neither(self, xyz, value):
        gen, x = xyz[0], xyz[1]
        assert t.poly_lookup({x: value}) is None
        assert t.poly_lookup({x: gen.variables[1]}) is None

    def test_value_allocators_are_not_checked_here(self, xyz):
        x = xyz[1]
        other = VariableGenerator().scalar("Real")
        table, _ = t.poly_lookup({x: other})
        assert table[0] is not other


class FreshPair:
    """An item of a custom items() that makes a new key and value object on every subscript."""

    def __init__(self, key, value):
        self.key, self.value = key, value

    def __getitem__(self, i):
        return self.key + 0 if i == 0 else self.value + 0


class FreshItemsMapping(dict):
    def items(self):
        return [FreshPair(k, v) for k, v in dict.items(self)]


class TestItemsOwnership:
    """Keys and values read from items that own nothing must stay alive while they are read."""

    @pytest.mark.parametrize("read", ["value_lookup", "poly_lookup"])
    def test_fresh_key_and_value_objects(self, xyz, read):
        gen, x, y, z = xyz
        table, owner = getattr(t, read)(FreshItemsMapping({y: vantrel.Poly(1.5)}))
        assert list(table) == [1]
        assert float(table[1]) == 1.5
        assert same_allocator(owner, gen)

    def test_substitute_with_fresh_items(self, xyz):
        gen, x, y, z = xyz
        p = 2 * x + 3 * y
        assert p.substitute(FreshItemsMapping({x: vantrel.Poly(1.0)})) == 3 * y + 2
        assert p.substitute(FreshItemsMapping({x: y})) == 5 * y
