import math

import pytest

import vantrel
from vantrel import VariableGenerator, VariableType

from helpers import Printer


@pytest.fixture
def gen():
    return VariableGenerator()


def variable(gen, *args, **kwargs):
    gen.scalar(*args, **kwargs)
    return gen.variables[-1]


class TestVariableType:
    def test_members(self):
        assert [m.name for m in VariableType] == ["Binary", "Ising", "Integer", "Real"]
        assert [m.value for m in VariableType] == [0, 1, 2, 3]
        assert VariableType.Integer.value == 2
        assert not isinstance(VariableType.Binary, int)

    @pytest.mark.parametrize("member", list(VariableType))
    def test_text_forms(self, member):
        assert str(member) == member.name
        assert repr(member) == f"VariableType.{member.name}"

    def test_docstrings(self):
        assert VariableType.__doc__ == "Enum of decision variable types: Binary, Ising, Integer, and Real."
        assert VariableType.Ising.__doc__ == "A variable taking the value -1 or 1."


class TestGeneratorText:
    def test_fresh_generator(self, gen):
        assert gen.variables == []
        assert str(gen) == '{"variables": []}'
        assert repr(gen) == 'VariableGenerator({"variables": []})'

    def test_lists_every_variable(self, gen):
        gen.scalar("Binary")
        gen.scalar("Integer", bounds=(0, None))
        gen.scalar("Real")
        assert str(gen) == (
            '{"variables": [{name: q_0, id: 0, type: Binary}, '
            "{name: n_0, id: 1, type: Integer, lower_bound: 0, upper_bound: inf}, "
            "{name: x_0, id: 2, type: Real, lower_bound: -inf, upper_bound: inf}]}"
        )
        assert repr(gen) == (
            'VariableGenerator({"variables": [Variable({name: q_0, id: 0, type: Binary}), '
            "Variable({name: n_0, id: 1, type: Integer, lower_bound: 0, upper_bound: inf}), "
            "Variable({name: x_0, id: 2, type: Real, lower_bound: -inf, upper_bound: inf})]})"
        )


class TestScalar:
    def test_names_and_ids(self, gen):
        gen.scalar("Binary")
        gen.scalar("Binary")
        gen.scalar("Binary", name="z")
        gen.scalar("Binary")
        vs = gen.variables
        assert [v.name for v in vs] == ["q_0", "q_1", "z", "q_2"]
        assert [v.id for v in vs] == [0, 1, 2, 3]

    def test_signatures_name_the_bound_classes(self):
        assert VariableGenerator.scalar.__nb_signature__[0][0] == (
            "def scalar(self, type: typing.Literal['Binary', 'Ising', 'Integer', 'Real'] | vantrel.VariableType, "
            "bounds: tuple[float | None, ...] = (None, None), name: str = '') -> vantrel.Poly")
        assert VariableGenerator.variables.__doc__.startswith(
            "List of all variables created.\n\nReturns:\n    collections.abc.Sequence[vantrel.Variable]:")

    def test_returns_single_variable_poly(self, gen):
        p = gen.scalar("Real", name="y")
        assert isinstance(p, vantrel.Poly)
        assert str(p) == "y"

    @pytest.mark.parametrize("kind", ["binary", "BINARY", "Binary", "bInArY", VariableType.Binary])
    def test_type_by_member_or_any_case(self, gen, kind):
        assert variable(gen, kind).type is VariableType.Binary

    @pytest.mark.parametrize("name", ["bin", "", "binary ", "İnteger"])
    def test_unknown_type_name(self, gen, name):
        with pytest.raises(ValueError) as e:
            gen.scalar(name)
        assert str(e.value) == f"conversion from string {name} to enum type VariableType failed"
        assert gen.variables == []

    @pytest.mark.parametrize(
        "bounds,text",
        [((1, 2, 3), "(1, 2, 3)"), ((0,), "(0,)"), ((0, "a"), "(0, 'a')"), (("0", 1), "('0', 1)"), ((), "()")],
    )
    def test_bad_bounds_tuple(self, gen, bounds, text):
        with pytest.raises(ValueError) as e:
            gen.scalar("Integer", bounds)
        assert str(e.value) == f"invalid 'bounds': {text}"

    def test_bounds_reported_before_type_name(self, gen):
        with pytest.raises(ValueError, match=r"^invalid 'bounds': \(1,\)$"):
            gen.scalar("bin", (1,))

    # A type name with a lone surrogate has no UTF-8 form: no overload takes it.
    @pytest.mark.parametrize("args", [("Binary", [0, 1]), (3,), ("Binary", (None, None), 5), ("\ud800",)])
    def test_wrong_argument_kinds(self, gen, args):
        with pytest.raises(TypeError):
            gen.scalar(*args)

    @pytest.mark.parametrize(
        "bounds,lower,upper",
        [
            ((True, 5), 1.0, 5.0),
            ((-2, 0.5), -2.0, 0.5),
            ((-math.inf, math.inf), None, None),
            ((None, 3), None, 3.0),
        ],
    )
    def test_integer_bounds_conversions(self, gen, bounds, lower, upper):
        v = variable(gen, "Integer", bounds)
        assert (v.lower_bound, v.upper_bound) == (lower, upper)

    def test_index_and_float_objects_are_numbers(self, gen):
        class Index:
            def __index__(self):
                return 4

        class Float:
            def __float__(self):
                return 1.5

        v = variable(gen, "Real", (Float(), Index()))
        assert (v.lower_bound, v.upper_bound) == (1.5, 4.0)

    @pytest.mark.parametrize("bounds", [(0, 1), (-5, None), (None, 3)])
    def test_binary_accepts_bounds_that_keep_its_domain(self, gen, bounds):
        v = variable(gen, "Binary", bounds)
        assert (v.lower_bound, v.upper_bound) == (None, None)

    def test_refused_bound_still_takes_a_name_index(self, gen):
        with pytest.raises(ValueError) as e:
            gen.scalar("Binary", (0.5, None))
        assert str(e.value) == (
            "A Binary variable takes {0, 1} and cannot carry the lower bound 0.5. Add a constraint with "
            "`equal_to` to fix the value, or use an Integer variable"
        )
        assert gen.variables == []
        assert variable(gen, "Binary").name == "q_1"

    def test_bound_order_error(self, gen):
        with pytest.raises(ValueError, match="^the upper bound must be greater than or equal to the lower bound$"):
            gen.scalar("Integer", (3, 2))

    def test_generators_do_not_mix(self):
        a, b = VariableGenerator(), VariableGenerator()
        x, y = a.scalar("Binary"), b.scalar("Binary")
        assert str(x) == str(y) == "q_0"
        with pytest.raises(ValueError, match="different variable allocator"):
            x + y


class TestVariable:
    def test_no_constructor(self):
        with pytest.raises(TypeError):
            vantrel.Variable()

    @pytest.mark.parametrize(
        "kind,bounds,text",
        [
            ("Binary", (None, None), "{name: q_0, id: 0, type: Binary}"),
            ("Ising", (-1, 1), "{name: s_0, id: 0, type: Ising}"),
            ("Integer", (0, 10), "{name: n_0, id: 0, type: Integer, lower_bound: 0, upper_bound: 10}"),
            ("Real", (0.5, None), "{name: x_0, id: 0, type: Real, lower_bound: 0.5, upper_bound: inf}"),
            ("Real", (None, None), "{name: x_0, id: 0, type: Real, lower_bound: -inf, upper_bound: inf}"),
            ("Real", (-1e-20, 2.5e300), "{name: x_0, id: 0, type: Real, lower_bound: -1e-20, upper_bound: 2.5e+300}"),
        ],
    )
    def test_text_forms(self, gen, kind, bounds, text):
        v = variable(gen, kind, bounds)
        assert str(v) == text
        assert repr(v) == f"Variable({text})"

    def test_properties(self, gen):
        v = variable(gen, "Integer", (1, 4), name="k")
        assert (v.id, v.type, v.name, v.lower_bound, v.upper_bound) == (0, VariableType.Integer, "k", 1.0, 4.0)
        assert type(v.id) is int and type(v.lower_bound) is float

    def test_changes_show_through_every_handle(self, gen):
        gen.scalar("Integer")
        a, b = gen.variables[0], gen.variables[0]
        a.name = "renamed"
        a.lower_bound = 3
        assert (b.name, b.lower_bound) == ("renamed", 3.0)
        assert str(gen) == '{"variables": [{name: renamed, id: 0, type: Integer, lower_bound: 3, upper_bound: inf}]}'

    def test_empty_and_duplicate_names(self, gen):
        a, b = variable(gen, "Binary"), variable(gen, "Binary")
        a.name = ""
        b.name = ""
        assert str(a) == "{name: , id: 0, type: Binary}"
        assert a.name == b.name == ""

    @pytest.mark.parametrize("value", [None, -math.inf])
    def test_clearing_lower_bound(self, gen, value):
        v = variable(gen, "Real", (0, None))
        v.lower_bound = value
        assert v.lower_bound is None

    @pytest.mark.parametrize(
        "attr,value,message",
        [
            ("lower_bound", math.inf, "the lower bound must not be positive infinity, which leaves no value"),
            ("lower_bound", math.nan, "the lower bound must be a finite value or None"),
            ("upper_bound", -math.inf, "the upper bound must not be negative infinity, which leaves no value"),
            ("upper_bound", 1, "the upper bound must be greater than or equal to the lower bound"),
            ("lower_bound", 9, "the lower bound must be less than or equal to the upper bound"),
        ],
    )
    def test_refused_bounds_leave_the_record(self, gen, attr, value, message):
        v = variable(gen, "Integer", (2, 5))
        with pytest.raises(ValueError) as e:
            setattr(v, attr, value)
        assert str(e.value) == message
        assert (v.lower_bound, v.upper_bound) == (2.0, 5.0)

    @pytest.mark.parametrize("value", ["3", b"3", [1], object()])
    def test_bound_of_wrong_kind(self, gen, value):
        v = variable(gen, "Integer")
        with pytest.raises(TypeError):
            v.lower_bound = value
        assert v.lower_bound is None

    def test_bound_number_kinds(self, gen):
        v = variable(gen, "Real")
        for value, expected in [(3, 3.0), (1.5, 1.5), (True, 1.0)]:
            v.upper_bound = value
            assert v.upper_bound == expected

    def test_binary_bounds(self, gen):
        v = variable(gen, "Binary", (0, 1))
        v.lower_bound = 0
        assert v.lower_bound is None
        with pytest.raises(ValueError, match="cannot carry the lower bound 0.5"):
            v.lower_bound = 0.5
        w = variable(gen, "Ising")
        with pytest.raises(ValueError) as e:
            w.upper_bound = 0
        assert str(e.value) == (
            "An Ising variable takes {-1, 1} and cannot carry the upper bound 0. Add a constraint with "
            "`equal_to` to fix the value, or use an Integer variable"
        )

    def test_name_must_be_str(self, gen):
        v = variable(gen, "Binary")
        with pytest.raises(TypeError):
            v.name = 3


class TestVariableEquality:
    def test_handles_on_one_variable(self, gen):
        gen.scalar("Binary")
        a, b = gen.variables[0], gen.variables[0]
        assert a is not b
        assert a == b and not (a != b)
        assert hash(a) == hash(b)
        assert {a: 1}[b] == 1

    def test_same_id_other_generator(self, gen):
        other = VariableGenerator()
        gen.scalar("Binary")
        other.scalar("Binary")
        a, b = gen.variables[0], other.variables[0]
        assert a != b and not (a == b)
        assert len({a, b}) == 2

    def test_only_ids_and_allocators_count(self, gen):
        gen.scalar("Binary", name="a")
        gen.scalar("Binary", name="a")
        a, b = gen.variables
        assert a != b

    @pytest.mark.parametrize("other", [0, None, "q_0"])
    def test_other_objects(self, gen, other):
        v = variable(gen, "Binary")
        assert not (v == other)
        assert v != other

    def test_poly_is_not_equal(self, gen):
        p = gen.scalar("Binary")
        v = gen.variables[0]
        assert v.__eq__(p) is NotImplemented
        assert v.__ne__(p) is NotImplemented


class TestVariablePretty:
    def test_cycle(self, gen):
        p = Printer()
        assert variable(gen, "Binary")._repr_pretty_(p, True) is None
        assert p.calls == [("text", "Variable(...)")]

    def test_binary(self, gen):
        p = Printer()
        variable(gen, "Binary")._repr_pretty_(p, False)
        assert p.calls == [
            ("group", 4, "Variable({", "})"),
            ("enter",),
            ("breakable", ""),
            ("text", '"name": q_0,'),
            ("breakable",),
            ("text", '"id": 0,'),
            ("breakable",),
            ("text", '"type": Binary,'),
            ("breakable", ""),
            ("exit", None, None, None),
        ]
        assert p.rendered() == 'Variable({"name": q_0, "id": 0, "type": Binary,})'

    def test_integer_shows_bounds(self, gen):
        p = Printer()
        variable(gen, "Integer", (0, None))._repr_pretty_(p, False)
        assert p.rendered() == (
            'Variable({"name": n_0, "id": 0, "type": Integer, "lower_bound": 0, "upper_bound": inf,})'
        )

    @pytest.mark.parametrize("cycle", [1, 0, None, "True"])
    def test_cycle_must_be_bool(self, gen, cycle):
        with pytest.raises(TypeError):
            variable(gen, "Binary")._repr_pretty_(Printer(), cycle)

    def test_printer_without_methods(self, gen):
        with pytest.raises(AttributeError):
            variable(gen, "Binary")._repr_pretty_(object(), False)
