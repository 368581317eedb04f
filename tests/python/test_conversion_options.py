"""The conversion enumerations and AcceptableDegrees: members, printed forms,
aliases, construction from dictionaries and its failures."""

import enum

import pytest

import vantrel
from vantrel import AcceptableDegrees, Degree, VariableType

t = vantrel._testing

MEMBERS = {
    "IntegerEncodingMethod": [
        ("Unary", 0, "Unary encoding."),
        ("Linear", 1, "Linear encoding."),
        ("Binary", 2, "Binary encoding."),
        ("Default", 3, "Automatically choose an encoding method."),
    ],
    "RealEncodingMethod": [
        ("Random4", 260, "Randomized 4-bit encoding."),
        ("Random8", 264, "Randomized 8-bit encoding."),
        ("Random16", 272, "Randomized 16-bit encoding."),
        ("Random32", 288, "Randomized 32-bit encoding."),
    ],
    "QuadratizationMethod": [
        ("IshikawaKZFD", 0, "IshikawaKZFD quadratization method."),
        ("Substitute", 1, "Substitution-based quadratization method."),
    ],
    "Degree": [
        ("Zero", 0, "Degree 0 (constant)."),
        ("Linear", 1, "Degree 1."),
        ("Quadratic", 2, "Degree 2."),
        ("Cubic", 3, "Degree 3."),
        ("Quartic", 4, "Degree 4."),
        ("HighOrder", 5, "Degree 5 or higher."),
    ],
}

CLASS_DOCS = {
    "IntegerEncodingMethod": "Encoding method for integer variables during model conversion.",
    "RealEncodingMethod": "Encoding method for real variables during model conversion.",
    "QuadratizationMethod": "Method used to reduce higher-order terms during conversion.",
    "Degree": "Polynomial degree enumeration.",
}

ALL_MEMBERS = [(cls, name, value, doc) for cls, rows in MEMBERS.items() for name, value, doc in rows]


@pytest.mark.parametrize("cls_name", MEMBERS)
def test_enumeration_is_a_plain_enum(cls_name):
    cls = getattr(vantrel, cls_name)
    assert issubclass(cls, enum.Enum)
    assert not issubclass(cls, int)
    assert not issubclass(cls, enum.Flag)
    assert cls.__doc__ == CLASS_DOCS[cls_name]
    assert [m.name for m in cls] == [name for name, _, _ in MEMBERS[cls_name]]


@pytest.mark.parametrize("cls_name, name, value, doc", ALL_MEMBERS)
def test_member(cls_name, name, value, doc):
    cls = getattr(vantrel, cls_name)
    member = getattr(cls, name)
    assert member.value == value
    assert cls(value) is member
    assert member.__doc__ == doc
    assert str(member) == name
    assert repr(member) == f"{cls_name}.{name}"
    assert f"{member}" == name
    # Members compare by identity, never with integers.
    assert member != value


def test_real_encoding_values_are_256_plus_bits():
    assert vantrel.RealEncodingMethod.Random16.value == 272
    with pytest.raises(ValueError):
        vantrel.RealEncodingMethod(16)
    with pytest.raises(ValueError):
        vantrel.RealEncodingMethod(258)


ALIASES = [
    ("ISHIKAWA_KZFD", "IshikawaKZFD", 0, "deprecated, use IshikawaKZFD"),
    ("SUBSTITUTION", "Substitute", 1, "deprecated, use Substitute"),
]


@pytest.mark.parametrize("alias, member, value, doc", ALIASES)
def test_deprecated_alias_is_a_member_object_of_its_own(alias, member, value, doc):
    cls = vantrel.QuadratizationMethod
    a, m = getattr(cls, alias), getattr(cls, member)
    assert a is not m
    assert isinstance(a, cls)
    assert a.value == value
    assert a.__doc__ == doc
    # It prints as the member of its value, and lookups by value find that member.
    assert str(a) == member
    assert repr(a) == f"QuadratizationMethod.{member}"
    assert cls(value) is m
    assert a not in list(cls)
    assert cls[alias] is a


def test_iteration_skips_aliases():
    assert list(vantrel.QuadratizationMethod) == [
        vantrel.QuadratizationMethod.IshikawaKZFD,
        vantrel.QuadratizationMethod.Substitute,
    ]
    assert len(vantrel.QuadratizationMethod) == 2


def test_aliases_do_not_warn():
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        str(vantrel.QuadratizationMethod.SUBSTITUTION)
        t.conversion_option_values(
            vantrel.IntegerEncodingMethod.Unary,
            vantrel.RealEncodingMethod.Random4,
            vantrel.QuadratizationMethod.SUBSTITUTION,
            Degree.Zero,
        )


@pytest.mark.parametrize(
    "quadratization, expected",
    [
        (vantrel.QuadratizationMethod.IshikawaKZFD, 0),
        (vantrel.QuadratizationMethod.ISHIKAWA_KZFD, 0),
        (vantrel.QuadratizationMethod.Substitute, 1),
        (vantrel.QuadratizationMethod.SUBSTITUTION, 1),
    ],
)
def test_members_and_aliases_convert_to_library_values(quadratization, expected):
    values = t.conversion_option_values(
        vantrel.IntegerEncodingMethod.Default, vantrel.RealEncodingMethod.Random32, quadratization, Degree.HighOrder
    )
    assert values == (3, 288, expected, 5)


# --- AcceptableDegrees ----------------------------------------------------------

TYPES = [VariableType.Binary, VariableType.Ising, VariableType.Integer, VariableType.Real]
PARTS = ["objective", "equality_constraints", "inequality_constraints"]


def part(*degrees):
    return dict(zip(TYPES, degrees))


ZERO = part(Degree.Zero, Degree.Zero, Degree.Zero, Degree.Zero)


def test_class_docstring():
    assert AcceptableDegrees.__doc__ == (
        "Container of acceptable polynomial degrees by variable type for objective and constraints."
    )


def test_default_accepts_nothing():
    d = AcceptableDegrees()
    for name in PARTS:
        view = getattr(d, name)
        assert type(view) is dict
        assert list(view.items()) == list(ZERO.items())
    zeros = "{Binary: Zero, Ising: Zero, Integer: Zero, Real: Zero}"
    assert str(d) == (
        f'{{"objective": {zeros}, "equality_constraints": {zeros}, "inequality_constraints": {zeros}}}'
    )


@pytest.mark.parametrize("key", [VariableType.Binary, "Binary"])
@pytest.mark.parametrize("value", [Degree.Quadratic, 2, "Quadratic", "QUADRATIC", "quadratic", "qUaDrAtIc"])
def test_binary_quadratic_in_every_spelling(key, value):
    d = AcceptableDegrees({key: value})
    assert d.objective == part(Degree.Quadratic, Degree.Zero, Degree.Zero, Degree.Zero)
    assert d.equality_constraints == ZERO


def test_every_part_and_type():
    d = AcceptableDegrees(
        objective={"Binary": "Linear", VariableType.Ising: 3},
        equality_constraints={VariableType.Integer: Degree.Quartic, "Real": 5},
        inequality_constraints={"Real": "highorder", "Ising": Degree.Cubic},
    )
    assert d.objective == part(Degree.Linear, Degree.Cubic, Degree.Zero, Degree.Zero)
    assert d.equality_constraints == part(Degree.Zero, Degree.Zero, Degree.Quartic, Degree.HighOrder)
    assert d.inequality_constraints == part(Degree.Zero, Degree.Cubic, Degree.Zero, Degree.HighOrder)


def test_positional_arguments_and_dict_subclasses():
    class Sub(dict):
        pass

    d = AcceptableDegrees(Sub(Binary=1), {}, Sub({VariableType.Real: 1}))
    assert d.objective[VariableType.Binary] is Degree.Linear
    assert d.inequality_constraints[VariableType.Real] is Degree.Linear


def test_views_are_new_dicts_in_type_order():
    d = AcceptableDegrees({"Real": 1, "Binary": 2})
    view = d.objective
    assert list(view) == TYPES
    assert view is not d.objective
    view[VariableType.Real] = Degree.Cubic
    assert d.objective[VariableType.Real] is Degree.Linear


def test_booleans_are_integers():
    d = AcceptableDegrees({"Binary": True, "Ising": False})
    assert d.objective == part(Degree.Linear, Degree.Zero, Degree.Zero, Degree.Zero)


def test_member_key_wins_and_name_value_is_never_read():
    d = AcceptableDegrees({VariableType.Binary: 2, "Binary": "no such degree"})
    assert d.objective[VariableType.Binary] is Degree.Quadratic


@pytest.mark.parametrize("key", ["binary", "BINARY", " Binary", 0, Degree.Zero, None])
def test_other_keys_are_ignored_even_with_bad_values(key):
    d = AcceptableDegrees({key: "no such degree"})
    assert d.objective == ZERO


@pytest.mark.parametrize(
    "value, message",
    [
        (6, "conversion from 6 to enum type Degree failed"),
        (-1, "conversion from -1 to enum type Degree failed"),
        (2.0, "conversion from 2.0 to enum type Degree failed"),
        (None, "conversion from None to enum type Degree failed"),
        (2**31 - 1, "conversion from 2147483647 to enum type Degree failed"),
        (VariableType.Binary, "conversion from Binary to enum type Degree failed"),
        (vantrel.IntegerEncodingMethod.Linear, "conversion from Linear to enum type Degree failed"),
        ("high order", "conversion from string high order to enum type Degree failed"),
        ("", "conversion from string  to enum type Degree failed"),
        ("Quadratic ", "conversion from string Quadratic  to enum type Degree failed"),
    ],
)
def test_bad_degree_values(value, message):
    with pytest.raises(ValueError) as info:
        AcceptableDegrees(equality_constraints={"Ising": value})
    assert str(info.value) == message


@pytest.mark.parametrize("value", [2**31, -(2**31) - 1, 2**70])
def test_degree_beyond_32_bits_is_a_bad_cast(value):
    with pytest.raises(RuntimeError, match="^bad cast$"):
        AcceptableDegrees({"Binary": value})


def test_degree_text_without_utf8_form_fails_cleanly():
    with pytest.raises(UnicodeEncodeError):
        AcceptableDegrees({"Binary": "\ud800"})


def test_first_failure_wins_and_inputs_are_untouched():
    objective = {"Binary": 7}
    inequality = {"Binary": "bad"}
    with pytest.raises(ValueError, match="conversion from 7 to"):
        AcceptableDegrees(objective, {}, inequality)
    assert objective == {"Binary": 7}


@pytest.mark.parametrize("argument", [[("Binary", 2)], None, "Binary", 2])
def test_non_dict_arguments_match_no_overload(argument):
    with pytest.raises(TypeError):
        AcceptableDegrees(argument)
    with pytest.raises(TypeError):
        AcceptableDegrees(inequality_constraints=argument)


def test_properties_are_read_only():
    d = AcceptableDegrees()
    with pytest.raises(AttributeError):
        d.objective = {}


def test_printed_forms():
    d = AcceptableDegrees({"Binary": 2}, {"Ising": 1, "Real": 5}, {"Integer": 4})
    plain = (
        '{"objective": {Binary: Quadratic, Ising: Zero, Integer: Zero, Real: Zero}, '
        '"equality_constraints": {Binary: Zero, Ising: Linear, Integer: Zero, Real: HighOrder}, '
        '"inequality_constraints": {Binary: Zero, Ising: Zero, Integer: Quartic, Real: Zero}}'
    )
    assert str(d) == plain
    r = repr(d)
    assert r.startswith('AcceptableDegrees({"objective": {VariableType.Binary: Degree.Quadratic, ')
    assert r.endswith(
        '"inequality_constraints": {VariableType.Binary: Degree.Zero, VariableType.Ising: Degree.Zero, '
        "VariableType.Integer: Degree.Quartic, VariableType.Real: Degree.Zero}})"
    )
    # The repr is the plain form with each entry in its repr form.
    assert r == "AcceptableDegrees(" + _repr_entries(plain) + ")"


def _repr_entries(plain):
    out = plain
    for ty in ["Binary", "Ising", "Integer", "Real"]:
        out = out.replace(f"{ty}: ", f"VariableType.{ty}: ")
    for deg in ["Zero", "Linear", "Quadratic", "Cubic", "Quartic", "HighOrder"]:
        out = out.replace(f": {deg}", f": Degree.{deg}")
    return out


def test_no_comparison_of_its_own():
    a, b = AcceptableDegrees(), AcceptableDegrees()
    assert a == a
    assert a != b


def test_help_texts():
    assert AcceptableDegrees.objective.__doc__.startswith("Acceptable degrees for objective terms.")
    assert AcceptableDegrees.equality_constraints.__doc__.startswith("Acceptable degrees for equality constraints.")
    assert AcceptableDegrees.inequality_constraints.__doc__.startswith(
        "Acceptable degrees for inequality constraints."
    )
    init = AcceptableDegrees.__init__.__doc__
    assert "Construct acceptable degree settings." in init
    assert "Acceptable degrees for equality constraints by variable type. Defaults to ``{VariableType.Binary: " in init
    assert AcceptableDegrees.__str__.__doc__.startswith(
        "__str__(self) -> str\n\nReturn a human-readable string representation of the acceptable degrees.\n"
    )
    assert AcceptableDegrees.__repr__.__doc__.startswith(
        "__repr__(self) -> str\n\nReturn a developer-friendly string representation of the acceptable degrees.\n"
    )
