"""Model.to_intermediate_model: options by member or by name, the converted
model checked by brute force and against dimod's change of variable type, and
the conversion's failures."""

import gc
import itertools
import math
import warnings

import dimod
import pytest

import vantrel
from vantrel import (
    AcceptableDegrees,
    IntegerEncodingMethod,
    Model,
    QuadratizationMethod,
    RealEncodingMethod,
    VariableGenerator,
)

QUBO = AcceptableDegrees(objective={"Binary": "Quadratic"})
ISING = AcceptableDegrees(objective={"Ising": "Quadratic"})
MIXED = AcceptableDegrees(
    objective={"Binary": "Quadratic", "Ising": "Quadratic", "Integer": "Quadratic"},
    equality_constraints={"Binary": "Linear", "Integer": "Linear"},
    inequality_constraints={"Binary": "Linear", "Integer": "Linear"},
)
HIGH_ORDER = AcceptableDegrees(objective={"Binary": "HighOrder"})


def value_of(poly, values):
    """The polynomial at values indexed by variable id."""
    return sum(c * math.prod(values[i] for i in key) for key, c in poly.as_dict().items())


def domain(variable):
    kind = str(variable.type)
    if kind == "Binary":
        return (0, 1)
    if kind == "Ising":
        return (-1, 1)
    return range(math.ceil(variable.lower_bound), math.floor(variable.upper_bound) + 1)


def assignments(variables):
    for combo in itertools.product(*(domain(v) for v in variables)):
        values = {}
        for v, x in zip(variables, combo):
            values[v.id] = x
        yield values


def _holds(constraint, values):
    lhs = value_of(constraint.conditional[0], values)
    op = str(constraint.conditional[1])
    bound = constraint.conditional[2]
    return {
        "EQ": lambda: abs(lhs - bound) <= 1e-9,
        "LE": lambda: lhs <= bound + 1e-9,
        "GE": lambda: lhs >= bound - 1e-9,
    }[op]()


def make_model():
    gen = VariableGenerator()
    q = gen.array("Binary", 3)
    s = gen.array("Ising", 2)
    n = gen.scalar("Integer", bounds=(-1, 2))
    objective = 2 * q[0] * q[1] * q[2] - 3 * q[0] * s[0] * s[1] + s[0] * s[1] + n * n - 2 * q[1] * n + s[1]
    one_hot = vantrel.equal_to(q[0] + q[1] + q[2], 1)
    one_hot.weight = 20.0
    return Model(objective, one_hot), q, s, n


def brute_force(model, variables):
    best = math.inf
    for values in assignments(variables):
        if all(_holds(c, values) for c in model.constraints):
            best = min(best, value_of(model.objective, values))
    return best


@pytest.mark.parametrize("degrees", [QUBO, ISING, HIGH_ORDER], ids=["qubo", "ising", "high-order"])
@pytest.mark.parametrize("method", ["IshikawaKZFD", "Substitute"])
@pytest.mark.parametrize("encoding", ["Unary", "Linear", "Binary", "Default"])
def test_penalty_models_keep_the_optimum(degrees, method, encoding):
    """Every constraint of these tables becomes a penalty: the least value of
    the unconstrained intermediate model, mapped back, is the model's optimum."""
    model, q, s, n = make_model()
    inputs = [q[0], q[1], q[2], s[0], s[1], n]
    optimum = brute_force(model, inputs)

    intermediate, mapping = model.to_intermediate_model(degrees, encoding, "Random4", method, 2.0)
    unconstrained = intermediate.to_unconstrained_poly()
    variables = intermediate.get_variables(with_penalty=True)
    best, best_values = math.inf, None
    for values in assignments(variables):
        v = value_of(unconstrained, values)
        if v < best - 1e-9:
            best, best_values = v, values
    assert best == pytest.approx(optimum)

    decoded = {}
    for x in inputs:
        decoded[x.as_dict().popitem()[0][0]] = value_of(mapping[x], best_values)
    assert value_of(model.objective, decoded) == pytest.approx(optimum)
    assert all(_holds(c, decoded) for c in model.constraints)


def spin_model():
    gen = VariableGenerator()
    s = gen.array("Ising", 4)
    h = {0: 1.5, 1: -2.0, 3: 0.25}
    j = {(0, 1): -1.0, (1, 2): 3.0, (0, 3): 0.5, (2, 3): -2.5}
    poly = 0.75 + sum(c * s[i] for i, c in h.items()) + sum(c * s[a] * s[b] for (a, b), c in j.items())
    return poly, s, h, j


def as_bqm(poly, vartype, label):
    linear, quadratic, offset = {}, {}, 0.0
    for key, c in poly.as_dict().items():
        if len(key) == 0:
            offset += c
        elif len(key) == 1:
            linear[label(key[0])] = c
        else:
            quadratic[(label(key[0]), label(key[1]))] = c
    return dimod.BinaryQuadraticModel(linear, quadratic, offset, vartype)


def test_ising_to_binary_matches_dimod():
    poly, s, h, j = spin_model()
    intermediate, mapping = Model(poly).to_intermediate_model(QUBO)
    expected = dimod.BinaryQuadraticModel(h, j, 0.75, "SPIN")
    expected.change_vartype("BINARY", inplace=True)
    # s_i = 2 q - 1: the image q of s_i stands for dimod's binary i.
    label = {}
    for i in range(4):
        (image,), _ = [k for k in mapping[s[i]].as_dict().items() if len(k[0]) == 1][0]
        label[image] = i
    actual = as_bqm(intermediate.objective, "BINARY", label.__getitem__)
    assert actual.is_almost_equal(expected)


def test_binary_to_ising_matches_dimod():
    gen = VariableGenerator()
    q = gen.array("Binary", 3)
    poly = 4 * q[0] * q[1] - 3 * q[1] * q[2] + 2 * q[0] - q[2] + 1.5
    intermediate, mapping = Model(poly).to_intermediate_model(ISING)
    expected = dimod.BinaryQuadraticModel({0: 2.0, 2: -1.0}, {(0, 1): 4.0, (1, 2): -3.0}, 1.5, "BINARY")
    expected.change_vartype("SPIN", inplace=True)
    label = {}
    for i in range(3):
        assert mapping[q[i]].as_dict()[()] == pytest.approx(0.5)
        (image,), coefficient = [k for k in mapping[q[i]].as_dict().items() if len(k[0]) == 1][0]
        assert coefficient == pytest.approx(0.5)
        label[image] = i
    actual = as_bqm(intermediate.objective, "SPIN", label.__getitem__)
    assert actual.is_almost_equal(expected)


@pytest.mark.parametrize("kind", ["Integer", "Real"])
def test_a_product_of_two_unseen_variables_is_the_product_of_their_encodings(kind):
    """The first term holding both variables encodes them in turn; the term
    is the whole product of the two encodings."""
    gen = VariableGenerator()
    n = gen.array(kind, 2, bounds=(0, 3))
    intermediate, mapping = Model(n[0] * n[1]).to_intermediate_model(AcceptableDegrees({"Binary": "Quadratic"}))
    expected = (mapping[n[0]] * mapping[n[1]]).as_dict()
    assert len(expected) > 1
    assert intermediate.objective.as_dict() == pytest.approx(expected)


def test_round_trip_gives_back_the_same_variable():
    """Spins become Binary for the substitution and Ising again at the end:
    each spin maps to itself, with no second image."""
    gen = VariableGenerator()
    s = gen.array("Ising", 3)
    intermediate, mapping = Model(s[0] * s[1] * s[2]).to_intermediate_model(ISING, quadratization_method="Substitute")
    assert all(str(v.type) == "Ising" for v in intermediate.variables)
    for i in range(3):
        assert mapping[s[i]].as_dict() == {(i,): 1.0}
        assert str(mapping[s[i]]) == f"s_{i}"
    assert intermediate.objective.degree() <= 2
    assert len(intermediate.constraints) == 1


def test_accepted_types_and_kept_constraints_stay():
    """A table that takes Integer variables and linear constraints leaves both."""
    gen = VariableGenerator()
    n = gen.array("Integer", 2, bounds=(0, 4))
    q = gen.scalar("Binary")
    model = Model(n[0] * n[1] + q, vantrel.less_equal(n[0] + n[1] + q, 5))
    intermediate, mapping = model.to_intermediate_model(MIXED)
    assert [str(v.type) for v in intermediate.variables] == ["Integer", "Integer", "Binary"]
    (constraint,) = intermediate.constraints
    assert str(constraint) == "n_0 + n_1 + q_0 <= 5 (weight: 1)"
    assert [mapping[x].as_dict() for x in (n[0], n[1], q)] == [{(0,): 1.0}, {(1,): 1.0}, {(2,): 1.0}]


@pytest.mark.parametrize(
    "arguments",
    [
        {},
        {"integer_encoding_method": "default", "real_encoding_method": "RANDOM16", "quadratization_method": "substitute"},
        {
            "integer_encoding_method": IntegerEncodingMethod.Default,
            "real_encoding_method": RealEncodingMethod.Random16,
            "quadratization_method": QuadratizationMethod.SUBSTITUTION,
            "substitution_multiplier": 1,
        },
    ],
    ids=["defaults", "names", "members"],
)
def test_options_by_member_or_name(arguments):
    texts = set()
    for _ in range(2):
        vantrel.set_seed(7)
        gen = VariableGenerator()
        n = gen.scalar("Integer", bounds=(0, 5))
        x = gen.scalar("Real", bounds=(0, 1))
        q = gen.array("Binary", 3)
        model = Model(n * q[0] * q[1] * q[2] + x * q[0])
        intermediate, mapping = model.to_intermediate_model(QUBO, **arguments)
        texts.add((str(intermediate), str(mapping)))
    vantrel.set_seed(7)
    gen = VariableGenerator()
    n = gen.scalar("Integer", bounds=(0, 5))
    x = gen.scalar("Real", bounds=(0, 1))
    q = gen.array("Binary", 3)
    explicit = Model(n * q[0] * q[1] * q[2] + x * q[0]).to_intermediate_model(
        QUBO, IntegerEncodingMethod.Default, RealEncodingMethod.Random16, QuadratizationMethod.Substitute, 1.0
    )
    assert texts == {(str(explicit[0]), str(explicit[1]))}


@pytest.mark.parametrize(
    "position, name, enum",
    [
        (0, "Binary ", "IntegerEncodingMethod"),
        (0, "", "IntegerEncodingMethod"),
        (1, "Random64", "RealEncodingMethod"),
        (1, "", "RealEncodingMethod"),
        (2, "SUBSTITUTION", "QuadratizationMethod"),
        (2, "", "QuadratizationMethod"),
    ],
)
def test_unknown_option_names(position, name, enum):
    gen = VariableGenerator()
    q = gen.array("Binary", 2)
    options = ["Default", "Random16", "Substitute"]
    options[position] = name
    with pytest.raises(ValueError) as error:
        Model(q[0] * q[1]).to_intermediate_model(QUBO, *options)
    assert str(error.value) == f"conversion from string {name} to enum type {enum} failed"


def test_options_of_the_wrong_type_match_no_overload():
    gen = VariableGenerator()
    q = gen.array("Binary", 2)
    with pytest.raises(TypeError):
        Model(q[0]).to_intermediate_model(QUBO, 2.5)
    with pytest.raises(TypeError):
        Model(q[0]).to_intermediate_model(QUBO, substitution_multiplier="x")


DOCS = "https://vantrel.readthedocs.io/en/latest/model_conversion.html"


def conversion_failed(reason):
    return f"Model conversion failed: {reason}. For details of model conversion, please see {DOCS}"


def test_failures():
    gen = VariableGenerator()
    q = gen.array("Binary", 3)
    free = gen.scalar("Integer")
    empty = gen.scalar("Integer", bounds=(0.2, 0.8))
    x = gen.scalar("Real", bounds=(0, None))
    linear = AcceptableDegrees(objective={"Binary": "Linear", "Ising": "Linear"})
    cases = [
        (Model(q[0] * q[1]), linear, conversion_failed("degree reduction to less than quadratic is not supported")),
        (
            Model(q[0] * q[1]),
            AcceptableDegrees(),
            conversion_failed("degree reduction to less than quadratic is not supported"),
        ),
        (
            Model(free * q[0]),
            QUBO,
            "The conversion from Integer variables to Binary variables does not support infinite bounds",
        ),
        (Model(x * q[0]), QUBO, "The conversion from Real variables to Binary variables does not support infinite bounds"),
        (Model(empty * q[0]), QUBO, "The bounds 0.2 and 0.8 of the integer variable n_1 hold no integer"),
    ]
    for model, degrees, message in cases:
        with pytest.raises(ValueError) as error:
            model.to_intermediate_model(degrees)
        assert str(error.value) == message


def encoded_power(k):
    """The objective of Model(y ** k) for y Integer in [0, 5] (three Binary
    variables) converted, and y's encoding."""
    gen = VariableGenerator()
    y = gen.scalar("Integer", bounds=(0, 5))
    intermediate, mapping = Model(y**k).to_intermediate_model(HIGH_ORDER)
    return intermediate.objective, mapping[y]


@pytest.mark.parametrize("k", [2, 3, 5, 7, 20, 100])
def test_a_power_of_an_encoded_integer_is_the_power_of_its_encoding(k):
    """y ** k converts into the k-th power of y's encoding, its terms in the
    order of multiplying the product out term by term: checked by brute force
    while that is small, and against the encoding's own power (with the
    order of k = 7, where every key has appeared) beyond."""
    objective, encoding = encoded_power(k)
    terms = list(encoding.as_dict().items())
    if k <= 7:
        expected = {}
        for combo in itertools.product(terms, repeat=k):
            key = tuple(sorted({i for ids, _ in combo for i in ids}))
            expected[key] = expected.get(key, 0.0) + math.prod(c for _, c in combo)
    else:
        by_key = (encoding**k).as_dict()
        expected = {key: by_key[key] for key in encoded_power(7)[0].as_dict()}
        assert len(expected) == len(by_key)
    actual = objective.as_dict()
    assert list(actual) == list(expected)
    for key, c in expected.items():
        assert math.isclose(actual[key], c, rel_tol=1e-12), key


def test_empty_integer_range_issues_no_variable():
    gen = VariableGenerator()
    q = gen.scalar("Binary")
    empty = gen.scalar("Integer", bounds=(0.2, 0.8))
    ok = gen.scalar("Integer", bounds=(0, 7))
    model = Model(ok * q + empty * q)
    with pytest.raises(ValueError):
        model.to_intermediate_model(QUBO)
    # A later variable shows where the allocator stands: nothing was issued.
    assert gen.scalar("Binary").id == 3


def test_other_allocators_are_refused():
    a, b = VariableGenerator(), VariableGenerator()
    x, y = a.scalar("Binary"), b.scalar("Binary")
    with pytest.raises(ValueError) as error:
        Model(x, vantrel.equal_to(y, 1)).to_intermediate_model(QUBO)
    assert str(error.value) == "arithmetic operation between polynomials with different variable allocator is invalid"


def test_a_term_of_too_many_spins_is_refused():
    gen = VariableGenerator()
    s = gen.array("Ising", 31)
    term = s[0]
    for i in range(1, 31):
        term = term * s[i]
    with pytest.raises(ValueError, match="2\\^31"):
        Model(term).to_intermediate_model(HIGH_ORDER)


def test_conversion_leaves_the_users_allocator_as_it_was():
    gen = VariableGenerator()
    n = gen.scalar("Integer", bounds=(0, 3))
    q = gen.scalar("Binary")
    model = Model(n * q)
    intermediate, mapping = model.to_intermediate_model(QUBO)
    assert [v.id for v in model.variables] == [0, 1]
    # The two encoding variables (named after q) live in the intermediate model only.
    assert [v.name for v in intermediate.variables] == ["q_0", "q_1", "q_2"]
    assert len(gen.variables) == 2
    assert (gen.scalar("Binary").id, gen.variables[-1].name) == (2, "q_1")
    assert n in mapping and q in mapping
    assert len(mapping) == 2


def test_constant_model():
    intermediate, mapping = Model(vantrel.Poly(2.5)).to_intermediate_model(QUBO)
    assert str(intermediate) == "minimize:\n  2.5"
    assert len(mapping) == 0


def test_empty_model_with_default_options():
    intermediate, mapping = Model().to_intermediate_model(AcceptableDegrees())
    assert str(intermediate) == "minimize:\n  0"
    assert len(mapping) == 0 and not intermediate.constraints


def test_signature_and_help_text():
    doc = Model.to_intermediate_model.__doc__
    assert doc.startswith(
        "to_intermediate_model(self, acceptable_degrees: vantrel.AcceptableDegrees, "
        "integer_encoding_method: typing.Literal['Unary', 'Linear', 'Binary', 'Default'] | "
        "vantrel.IntegerEncodingMethod = IntegerEncodingMethod.Default, "
        "real_encoding_method: typing.Literal['Random4', 'Random8', 'Random16', 'Random32'] | "
        "vantrel.RealEncodingMethod = RealEncodingMethod.Random16, "
        "quadratization_method: typing.Literal['IshikawaKZFD', 'Substitute'] | "
        "vantrel.QuadratizationMethod = QuadratizationMethod.Substitute, "
        "substitution_multiplier: float = 1.0) -> tuple[vantrel.Model, "
    )
    assert "\n\nConvert the model to an intermediate model according to degree and encoding settings.\n" in doc
    assert "Multiplier for substitution penalty scaling (used only with ``QuadratizationMethod.Substitute``)." in doc
    assert "Converted model and mapping information." in doc


def test_real_weights_follow_the_seed():
    def weights(reseed):
        if reseed:
            vantrel.set_seed(5)
        gen = VariableGenerator()
        x = gen.scalar("Real", bounds=(-1, 3))
        q = gen.scalar("Binary")
        _, mapping = Model(x * q).to_intermediate_model(QUBO, real_encoding_method="Random8")
        terms = mapping[x].as_dict()
        assert terms[()] == pytest.approx(-1.0)
        assert sum(c for k, c in terms.items() if k) == pytest.approx(4.0)
        return sorted(terms.values())

    first = weights(True)
    assert weights(True) == first
    assert weights(False) != first


def test_a_warning_handler_replacing_the_model_leaves_its_conversion_whole():
    gen = VariableGenerator()
    x = gen.array("Binary", 3)

    def build():
        # The first constraint can never hold, so generating its penalty warns.
        constraints = [vantrel.equal_to(x[0] + x[1], 0.5)]
        constraints += [vantrel.equal_to(x[0] + k * x[2], k) for k in (1, 2, 3)]
        return Model(x[0] + x[1] + x[2], vantrel.ConstraintList(constraints))

    with pytest.warns(Warning, match="^infeasible constraint"):
        expected, expected_mapping = build().to_intermediate_model(QUBO)
    model = build()
    calls = []

    def replace_the_model(*args):
        calls.append(str(args[0]))
        model.constraints = vantrel.ConstraintList()
        model.objective = x[0]
        gc.collect()

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = replace_the_model
        converted, mapping = model.to_intermediate_model(QUBO)
    assert calls and calls[0].startswith("infeasible constraint")
    assert len(model.constraints) == 0
    assert str(converted) == str(expected)
    assert str(mapping) == str(expected_mapping)
