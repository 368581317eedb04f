"""load_lp, save_lp, load_qplib and save_qplib: round trips, messages and peers."""

import itertools
import math
import os
import pathlib
import random
import textwrap
import warnings

import pytest

import vantrel
from helpers import CHILD_SIGNS, DEFAULT_SIGINT, interrupted_once_ready, run_in_child

KINDS = ["Binary", "Integer", "Real"]
# Strict operators have no Python factory; the C++ writer tests cover them.
OPERATORS = ["EQ", "LE", "GE", "BW"]


def random_model(seed):
    """A model of degree <= 2 over the three writable kinds, with the four operators Python builds."""
    rng = random.Random(seed)
    g = vantrel.VariableGenerator()
    xs = []
    for k in range(rng.randint(1, 6)):
        kind = rng.choice(KINDS)
        bounds = (None, None)
        if kind != "Binary":
            lower = rng.choice([None, 0.0, -2.5, 1.0])
            upper = rng.choice([None, 4.0, 10.0])
            bounds = (lower, upper)
        xs.append(g.scalar(kind, bounds=bounds, name=f"v{k}"))

    def poly():
        p = vantrel.Poly(float(rng.randint(-3, 3)))
        for _ in range(rng.randint(1, 4)):
            term = float(rng.choice([-2, -1, 0.5, 1, 3]))
            for _ in range(rng.randint(1, 2)):
                term = term * rng.choice(xs)
            p = p + term
        return p

    model = vantrel.Model(poly())
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="infeasible constraint")
        for k, op in enumerate(OPERATORS):
            label = rng.choice(["", f"c{k}"])
            lhs = poly()
            r = float(rng.randint(-2, 5))
            if op == "EQ":
                c = vantrel.equal_to(lhs, r, label)
            elif op == "LE":
                c = vantrel.less_equal(lhs, r, label)
            elif op == "GE":
                c = vantrel.greater_equal(lhs, r, label)
            else:
                c = vantrel.clamp(lhs, (r, r + 2.5), label)
            model += c
    return model


def terms_by_name(poly):
    names = {v.id: v.name for v in poly.variables}
    return {tuple(sorted(names[i] for i in key)): c for key, c in poly.as_dict().items()}


def same_terms(a, b):
    ta, tb = terms_by_name(a), terms_by_name(b)
    assert ta.keys() == tb.keys()
    for key in ta:
        assert ta[key] == pytest.approx(tb[key], abs=1e-9)


@pytest.mark.parametrize("fmt", ["lp", "qplib"])
@pytest.mark.parametrize("seed", range(40))
def test_save_then_load_gives_the_same_model(tmp_path, fmt, seed):
    model = random_model(seed)
    path = tmp_path / f"m.{fmt}"
    save, load = (vantrel.save_lp, vantrel.load_lp) if fmt == "lp" else (vantrel.save_qplib, vantrel.load_qplib)
    save(model, path)
    with warnings.catch_warnings():
        # The reader's factories repeat the warnings of infeasible random constraints.
        warnings.filterwarnings("ignore", message="infeasible constraint")
        loaded, generator = load(path)
    same_terms(model.objective, loaded.objective)
    original = list(model.constraints)
    back = list(loaded.constraints)
    # LP writes a range as two rows; QPLIB keeps it as one.
    expanded = []
    for c in original:
        lhs, op, right = c.conditional
        if op == "BW" and fmt == "lp":
            expanded += [(c.label + "_l" if c.label else "", lhs, "GE", right[0]),
                         (c.label + "_r" if c.label else "", lhs, "LE", right[1])]
        else:
            expanded.append((c.label, lhs, op, right))
    assert len(back) == len(expanded)
    for (label, lhs, op, right), c in zip(expanded, back):
        got_lhs, got_op, got_right = c.conditional
        assert c.label == label
        constant = lhs.as_dict().get((), 0.0)
        lhs_terms = {k: v for k, v in terms_by_name(lhs).items() if k}
        got_terms = terms_by_name(got_lhs)
        got_constant = got_terms.pop((), 0.0)
        assert lhs_terms.keys() == got_terms.keys()
        for key in lhs_terms:
            assert lhs_terms[key] == pytest.approx(got_terms[key])
        if op == "BW":
            assert got_op == "BW"
            assert got_right == pytest.approx((right[0] - constant, right[1] - constant))
        else:
            assert got_op == op
            assert got_right - got_constant == pytest.approx(right - constant)
    # The generator issues variables that combine with the loaded model.
    loaded.objective + generator.scalar("Binary")


def write(tmp_path, text, name="m.lp"):
    path = tmp_path / name
    path.write_bytes(text.encode())
    return path


def test_bracket_to_a_high_power_loads(tmp_path):
    model, _ = vantrel.load_lp(write(tmp_path, "min\n obj: [a + b + c] ^ 400\nend\n"))
    assert len(model.objective) == math.comb(402, 2)
    assert {len(key) for key, _ in model.objective} == {400}


def test_writer_example_lines(tmp_path):
    g = vantrel.VariableGenerator()
    x = g.scalar("Binary", name="x")
    y = g.scalar("Binary", name="y")
    model = vantrel.Model(x + 2 * y - 3 * x * y + 5)
    model += vantrel.less_equal(x + y - 2 * x * y - 1, 3, "c1")
    model += vantrel.greater_equal(4 * x * y, 1)
    path = tmp_path / "e.lp"
    vantrel.save_lp(model, path)
    assert path.read_text().split("\n") == [
        "Minimize", "1 x + 2 y + [ - 6 x * y ] / 2 + 5", "Subject To", "c1: 1 x + 1 y + [ - 2 x * y ] <= 4",
        " [ 4 x * y ] >= 1", "Bounds", "0 <= x <= 1", "0 <= y <= 1", "Binaries", "x y", "Generals", "End", ""]


def test_long_lines_break_between_tokens(tmp_path):
    g = vantrel.VariableGenerator()
    xs = [g.scalar("Binary", name=f"b{k:04d}") for k in range(600)]
    model = vantrel.Model(sum(xs[1:], xs[0]))
    path = tmp_path / "long.lp"
    vantrel.save_lp(model, path)
    lines = path.read_text().split("\n")
    assert max(len(line) for line in lines) <= 999
    binaries = lines[lines.index("Binaries") + 1:lines.index("Generals")]
    assert [len(line) for line in binaries] == [996, 996, 996, 102 * 5 + 101]
    loaded, _ = vantrel.load_lp(path)
    same_terms(model.objective, loaded.objective)


NAME_CASES = [
    ("x1", None), ("1x", "starts with a number"), (".5", "starts with a number"), (".x", None),
    ("nan(1)", "is a reserved word"), ("NaN", "is a reserved word"), ("stock", "starts with a reserved word"),
    ("st", "starts with a reserved word"), ("total", "warning"), ("those", None), ("x[1]", "forbidden character"),
    ("a b", "whitespace"), ("\u00e9t\u00e9", None), ("a" * 254, None), ("a" * 255, None),
    ("a" * 256, "exceeds the maximum length"),
]


@pytest.mark.parametrize(("name", "problem"), NAME_CASES)
def test_awkward_names_fail_the_check_or_read_back(tmp_path, name, problem):
    g = vantrel.VariableGenerator()
    x = g.scalar("Integer", bounds=(0, 3), name=name)
    model = vantrel.Model(2 * x + 1)
    path = tmp_path / "n.lp"
    if problem is None or problem == "warning":
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            vantrel.save_lp(model, path)
        assert bool(caught) == (problem == "warning")
        loaded, _ = vantrel.load_lp(path)
        assert [v.name for v in loaded.objective.variables] == [name]
        same_terms(model.objective, loaded.objective)
    else:
        with pytest.raises(RuntimeError, match="LP format validation failed") as info:
            vantrel.save_lp(model, path)
        assert problem in str(info.value)
        assert not path.exists()


@pytest.mark.parametrize(("label", "problem"), [*NAME_CASES, ("", None)])
def test_awkward_labels_fail_the_check_or_read_back(tmp_path, label, problem):
    g = vantrel.VariableGenerator()
    x = g.scalar("Integer", bounds=(0, 3), name="x")
    model = vantrel.Model(x)
    model += vantrel.less_equal(2 * x, 5, label)
    for save, load, suffix in [(vantrel.save_lp, vantrel.load_lp, "lp"), (vantrel.save_qplib, vantrel.load_qplib, "q")]:
        path = tmp_path / f"l.{suffix}"
        qplib_refuses = suffix == "q" and problem == "whitespace"
        if suffix == "lp" and problem not in (None, "warning") or qplib_refuses:
            with pytest.raises(RuntimeError, match="format validation failed"):
                save(model, path)
            continue
        with warnings.catch_warnings(record=True):
            warnings.simplefilter("always")
            save(model, path)
        assert [c.label for c in load(path)[0].constraints] == [label]


@pytest.mark.parametrize("length", [253, 254, 255])
def test_range_labels_count_their_suffix(tmp_path, length):
    g = vantrel.VariableGenerator()
    x = g.scalar("Integer", bounds=(0, 9), name="x")
    model = vantrel.Model(x)
    model += vantrel.clamp(x, (1, 4), "r" * length)
    path = tmp_path / "r.lp"
    if length + 2 <= 255:
        vantrel.save_lp(model, path)
        assert len(vantrel.load_lp(path)[0].constraints) == 2
    else:
        with pytest.raises(RuntimeError, match=rf"Constraint label exceeds the maximum length \({length + 2} > 255"):
            vantrel.save_lp(model, path)


def test_name_error_list_stops_at_fifty(tmp_path):
    g = vantrel.VariableGenerator()
    for count, tail in [(50, None), (51, "... and 1 more errors omitted.")]:
        xs = [g.scalar("Binary", name=f"{k}x{count}") for k in range(count)]
        with pytest.raises(RuntimeError) as info:
            vantrel.save_lp(vantrel.Model(sum(xs[1:], xs[0])), tmp_path / "f.lp")
        lines = str(info.value).split("\n")
        assert lines[0] == "LP format validation failed. Please rename the following:"
        assert len(lines) == 51 + (tail is not None)
        assert (lines[-1] == tail) if tail else lines[-1].startswith("  - Variable name starts with a number")


def test_two_allocators_are_refused_before_the_file_opens(tmp_path):
    a = vantrel.VariableGenerator().scalar("Binary", name="a")
    b = vantrel.VariableGenerator().scalar("Binary", name="b")
    model = vantrel.Model(a)
    model += vantrel.less_equal(b, 0)
    for save in (vantrel.save_lp, vantrel.save_qplib):
        path = tmp_path / "two"
        path.write_text("keep")
        with pytest.raises(ValueError, match="different variable allocator"):
            save(model, path)
        assert path.read_text() == "keep"


@pytest.mark.parametrize(
    ("make", "error", "message"),
    [
        (lambda x, s: vantrel.Model(x * x * x), RuntimeError, "The degree of the polynomial should be less than 3"),
        (lambda x, s: vantrel.Model(s), RuntimeError, "Ising variable is contained in the given model"),
        (lambda x, s: vantrel.Model(x * float("nan")), ValueError, "format validation failed. Give a finite value"),
    ],
)
def test_writer_checks(tmp_path, make, error, message):
    g = vantrel.VariableGenerator()
    model = make(g.scalar("Integer", name="x"), g.scalar("Ising", name="s"))
    for save in (vantrel.save_lp, vantrel.save_qplib):
        with pytest.raises(error, match=message):
            save(model, tmp_path / "c")
        assert not (tmp_path / "c").exists()


def test_constant_objective_needs_allow_constant(tmp_path):
    g = vantrel.VariableGenerator()
    model = vantrel.Model(g.scalar("Binary", name="x") + 5)
    with pytest.raises(RuntimeError, match="^Objective function should not contain a constant$"):
        vantrel.save_lp(model, tmp_path / "k.lp", allow_constant=False)
    with pytest.raises(TypeError):
        vantrel.save_lp(model, tmp_path / "k.lp", allow_constant=1)
    vantrel.save_lp(model, tmp_path / "k.lp")


def test_file_failures(tmp_path):
    missing = tmp_path / "missing.lp"
    for load in (vantrel.load_lp, vantrel.load_qplib):
        with pytest.raises(RuntimeError, match=f"^Failed to open file {missing}$"):
            load(missing)
        with pytest.raises(RuntimeError, match=f"^Not a regular file {tmp_path}$"):
            load(tmp_path)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(RuntimeError, match="^Not a regular file "):
        vantrel.load_lp(fifo)
    model = vantrel.Model(vantrel.VariableGenerator().scalar("Binary", name="x"))
    with pytest.raises(RuntimeError, match="^Failed to open file "):
        vantrel.save_lp(model, tmp_path / "no" / "dir.lp")
    if os.path.exists("/dev/full"):
        for save in (vantrel.save_lp, vantrel.save_qplib):
            with pytest.raises(RuntimeError, match="^Failed to write file /dev/full$"):
                save(model, "/dev/full")


@pytest.mark.parametrize("as_str", [False, True], ids=["bytes", "surrogate escapes"])
def test_paths_that_are_not_utf8(tmp_path, as_str):
    # A path is any bytes: its message shows a byte that is not UTF-8 as
    # U+FFFD and keeps its type and text, and the file is its own bytes.
    def path(*parts):
        joined = os.path.join(os.fsencode(tmp_path), *parts)
        return os.fsdecode(joined) if as_str else joined

    model = vantrel.Model(vantrel.VariableGenerator().scalar("Binary", name="x"))
    for load, suffix in ((vantrel.load_lp, b".lp"), (vantrel.load_qplib, b".qplib")):
        with pytest.raises(RuntimeError) as info:
            load(path(b"\xff" + suffix))
        assert str(info.value) == f"Failed to open file {tmp_path}/\ufffd{suffix.decode()}"
    for save in (vantrel.save_lp, vantrel.save_qplib):
        with pytest.raises(RuntimeError) as info:
            save(model, path(b"caf\xe9", b"m"))
        assert str(info.value) == f"Failed to open file {tmp_path}/caf\ufffd/m"
    for save, load in ((vantrel.save_lp, vantrel.load_lp), (vantrel.save_qplib, vantrel.load_qplib)):
        save(model, path(b"\xfe\xff"))
        assert [v.name for v in load(path(b"\xfe\xff"))[0].objective.variables] == ["x"]
        assert (tmp_path / os.fsdecode(b"\xfe\xff")).exists()


# A name or label becomes a Python str: one that is not UTF-8 is refused where
# it stands in the file, and the line in the message shows its bytes as U+FFFD.
@pytest.mark.parametrize("text, line, column, expecting", [
    (b"minimize\n caf\xe9 + y <= 1\nend\n", 2, 5, '"[", identifier or number'),
    (b"minimize\n x\nsubject to\n c\xff: x <= 1\nend\n", 4, 3, "eof"),
    (b"minimize\n x\nbinaries\n x y\xc3\nend\n", 4, 5, "eof"),
    (b"minimize\n x\nbounds\n \xed\xa0\x80 <= 3\nend\n", 4, 2, "eof"),  # a surrogate's bytes
], ids=["objective", "label", "truncated", "surrogate"])
def test_lp_names_that_are_not_utf8(tmp_path, text, line, column, expecting):
    path = tmp_path / "m.lp"
    path.write_bytes(text)
    with pytest.raises(RuntimeError) as info:
        vantrel.load_lp(path)
    source = text.split(b"\n")[line - 1].decode(errors="replace")
    assert str(info.value).startswith(
        f"{path}:{line}:{column}:\nunexpected token `Invalid(\"a name must be UTF-8 text\")`, expecting {expecting}\n")
    assert str(info.value).endswith(f"\n{source}\n{' ' * (column - 1)}^")


def test_qplib_names_that_are_not_utf8(tmp_path):
    g = vantrel.VariableGenerator()
    x, y = g.scalar("Binary", name="x\u00e9"), g.scalar("Binary", name="y")
    model = vantrel.Model(x * y - x, vantrel.ConstraintList([vantrel.less_equal(x + y, 1, label="lab")]))
    path = tmp_path / "m.qplib"
    vantrel.save_qplib(model, path)
    loaded, _ = vantrel.load_qplib(path)
    assert str(loaded.objective) == str(model.objective)
    text = path.read_bytes()
    lines = text.split(b"\n")
    for name, broken in ((b"x\xc3\xa9", b"x\xe9"), (b"lab", b"l\x80b")):
        k = next(k for k, ln in enumerate(lines) if ln.endswith(b" " + name))
        path.write_bytes(text.replace(b" " + name + b"\n", b" " + broken + b"\n"))
        with pytest.raises(RuntimeError) as info:
            vantrel.load_qplib(path)
        shown = lines[k].replace(name, broken).decode(errors="replace")
        assert str(info.value) == f'The name on line {k + 1} at column {len(lines[k]) - len(name) + 2} is not UTF-8 text: "{shown}"'


def test_names_in_utf8_load_and_print(tmp_path):
    path = tmp_path / "m.lp"
    path.write_bytes("minimize\n caf\u00e9 + 2 \u03b2\nsubject to\n \u00e9t\u00e9: caf\u00e9 <= 1\nend\n".encode())
    model, _ = vantrel.load_lp(path)
    assert [v.name for v in model.objective.variables] == ["caf\u00e9", "\u03b2"]
    assert "caf\u00e9 + 2 \u03b2" in str(model)


def test_paths_and_formulation_names(tmp_path):
    path = write(tmp_path, "minimize\n x\nsubject to\n c: x <= 3\nend")
    for p in (path, str(path), bytes(path)):
        model, generator = vantrel.load_lp(p, penalty_formulation="linearRELAXATION")
        assert list(model.constraints)[0].conditional[1] == "LE"
        model.objective + generator.scalar("Binary")
    with pytest.raises(ValueError, match="^conversion from string Linear to enum type PenaltyFormulation failed$"):
        vantrel.load_lp(tmp_path / "missing", penalty_formulation="Linear")


# A formulation is a member or its name: the int value of a member, a bool
# or a float does not convert.
@pytest.mark.parametrize("load", [vantrel.load_lp, vantrel.load_qplib])
@pytest.mark.parametrize("formulation", [3, True, 3.0, None])
def test_formulation_refuses_other_types(tmp_path, load, formulation):
    path = write(tmp_path, "minimize\n x\nend")
    with pytest.raises(TypeError, match=r"^load_(lp|qplib)\(\): incompatible function arguments"):
        load(path, penalty_formulation=formulation)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        load(path, formulation)


def test_load_lp_raises_the_located_message(tmp_path):
    path = write(tmp_path, "minimize\n x\nbinaries\n x\nsemis\n y\nend\n", "m.lp")
    with pytest.raises(RuntimeError) as info:
        vantrel.load_lp(path)
    assert str(info.value) == f"{path}:3:1:\nsemi-conti section must be empty\nbinaries\n^^^^^^^^"


QPLIB_HEAD = "name\nQBL\nminimize\n2\n1\n"


@pytest.mark.parametrize(
    ("text", "message"),
    [
        ("", "File unexpectedly ended"),
        ("! only\n# comments\n", "File unexpectedly ended"),
        ("n\nQXB\nminimize\n", "Invalid problem type"),
        ("n\nQCBX\nminimize\n", "Invalid problem type"),
        ("n\nQCB\nMinimise\n", "Invalid problem sense"),
        ("n\nLBN\nminimize\n-1\n", 'Cannot read a finite number from the line "-1"'),
        ("n\nLBL\nminimize\n1\n-2\n", 'Cannot read a finite number from the line "-2"'),
        ("n\nLBN\nminimize\n1\n0\n1\n0 5\n", "Invalid index 0"),
        ("n\nLBN\nminimize\n1\n0\n1\n2 5\n", "Invalid index 2"),
        ("n\nLBN\nminimize\n1\nInf\n", 'Cannot read a finite number from the line "Inf"'),
        ("n\nLBN\nminimize\n1\n0\n0\n1e400\n1e20\n0\n0\n0\n0\n0\n0\n0\n0\n",
         "The QPLIB file holds a value that is NaN or infinity"),
        ("n\nLCN\nminimize\n1\n0\n0\n0\n1.0e+20\n1.0e+20\n0\n2.0e+20\n0\n" + "0\n" * 12,
         "Cannot set lower bound to infinity on variable 1"),
        ("n\nLBL\nminimize\n1\n1\n0\n0\n0\n0\n1.0e+20\n1e20\n0\n" + "0\n" * 12,
         "Lower bound (1e+20) should be less than infinity (1e+20)"),
        ("n\nLBL\nminimize\n1\n1\n0\n0\n0\n0\n1e20\n3\n0\n2\n0\n" + "0\n" * 12,
         "Upper bound (2) should be greater than lower bound (3)"),
        ("n\nLGN\nminimize\n1\n0\n0\n0\n1e20\n0\n0\n1\n0\n7\n", "invalid number `7` for variable type"),
        ("n\nQBN\nminimize\n1\n99999999999999\n", "File unexpectedly ended"),
    ],
)
def test_qplib_reader_messages(tmp_path, text, message):
    with pytest.raises(RuntimeError) as info:
        vantrel.load_qplib(write(tmp_path, text, "m.qplib"))
    assert str(info.value).startswith(message)


NONFINITE = "The QPLIB file holds a value that is NaN or infinity"


@pytest.mark.parametrize(
    ("line", "expected"),
    [
        # Plain fields, then every form a field may also take: Fortran and
        # signed exponents, a leading plus, blanks of every kind, trailing
        # text, values that overflow, underflow or stop short.
        ("1 1 4", 2.0), ("01 001 4", 2.0), ("1 1 4.5e0", 2.25), ("1 1 4.5d0", 2.25), ("1 1 4.5D+01", 22.5),
        ("1 1 +4", 2.0), ("+1 1 4", 2.0), ("1 1 4 trailing", 2.0), ("1\t1\t4\r", 2.0), ("1 1 .5", 0.25),
        ("1 1 5.", 2.5), ("1 1 4x", 2.0), ("1 1 4,5", 2.0), ("1 1 99999999999999999999", 5e19),
        ("1 1 0x10", None), ("1 1 1e-400", None), ("1 1 4e-320", None),
        ("1 1 inf", NONFINITE), ("1 1 -inf", NONFINITE), ("1 1 1e400", NONFINITE), ("1 1 -1e400", NONFINITE),
        ("1 1 Infinity", 'Cannot read a finite number from the line "1 1 Infinity"'),
        ("1 1 nan", 'Cannot read a finite number from the line "1 1 nan"'),
        ("1 1 4e", 'Cannot read a finite number from the line "1 1 4e"'),
        ("1 1 4d", 'Cannot read a finite number from the line "1 1 4e"'),
        ("1 1", 'Cannot read a finite number from the line "1 1"'),
        ("1 1 -", 'Cannot read a finite number from the line "1 1 -"'),
        ("1 -1 4", 'Cannot read a finite number from the line "1 -1 4"'),
        ("1 4294967297 4", 'Cannot read a finite number from the line "1 4294967297 4"'),
    ],
)
def test_qplib_entry_fields(tmp_path, line, expected):
    """One objective entry of a one-variable Binary QUBO: its value halved on
    x (x * x = x), no term (None), or the reader's message."""
    text = f"n\nQBN\nminimize\n1\n1\n{line}\n0\n0\n0\n1e20\n0\n0\n0\n0\n0\n0\n"
    path = write(tmp_path, text, "m.qplib")
    if isinstance(expected, str):
        with pytest.raises(RuntimeError) as info:
            vantrel.load_qplib(path)
        assert str(info.value).startswith(expected)
        return
    model, _ = vantrel.load_qplib(path)
    assert model.objective.as_dict() == ({} if expected is None else {(0,): expected})


def test_qplib_halves_every_entry(tmp_path):
    text = ("n\nQIN\nMAXIMIZE\n2\n3\n1 1 4 ! a comment\n2 1 3\n1 2 3\n1.5D+00\n1\n1 1\n5\n1e20\n"
            "0\n0\n1\n1\n2 2\n0\n0\n0\n0\n2\n1 a\n2 b\n0\n")
    model, _ = vantrel.load_qplib(write(tmp_path, text, "m.qplib"))
    terms = terms_by_name(model.objective)
    # Integer a and b in [0, 1] and [0, 2]: a becomes Binary, so a*a = a.
    assert terms == {("a",): -(2 + 1), ("b",): -1.5, ("a", "b"): -3, (): -5}


# --- Peers --------------------------------------------------------------


def small_binary_model(seed, quadratic_constraints=True):
    rng = random.Random(seed)
    g = vantrel.VariableGenerator()
    xs = [g.scalar("Binary", name=f"x{k}") for k in range(4)]
    objective = vantrel.Poly(0.0)
    for i, j in itertools.combinations_with_replacement(range(4), 2):
        objective = objective + rng.randint(-5, 5) * xs[i] * xs[j]
    model = vantrel.Model(objective)
    model += vantrel.less_equal(xs[0] + xs[1] + xs[2], 2, "cap")
    model += vantrel.greater_equal(xs[1] + xs[3], 1, "cover")
    if quadratic_constraints:
        model += vantrel.less_equal(xs[0] * xs[3] + xs[2], 1, "pair")
    return model, xs


def value_of(poly, values):
    """The polynomial at a point given by variable id, summed term by term."""
    return sum(c * math.prod(values[i] for i in key) for key, c in poly.as_dict().items())


def brute_force(model, xs):
    best = math.inf
    for bits in itertools.product([0, 1], repeat=len(xs)):
        values = {x.variables[0].id: b for x, b in zip(xs, bits)}
        if all(c.is_satisfied({x: b for x, b in zip(xs, bits)}) for c in model.constraints):
            best = min(best, value_of(model.objective, values))
    return best


@pytest.mark.parametrize("seed", range(5))
def test_gurobipy_reads_our_lp_to_the_same_optimum(tmp_path, seed):
    gp = pytest.importorskip("gurobipy")
    model, xs = small_binary_model(seed)
    path = tmp_path / "g.lp"
    vantrel.save_lp(model, path)
    env = gp.Env(params={"OutputFlag": 0})
    peer = gp.read(str(path), env=env)
    peer.optimize()
    assert peer.ObjVal == pytest.approx(brute_force(model, xs))


@pytest.mark.parametrize("seed", range(5))
def test_pyscipopt_reads_our_lp_to_the_same_optimum(tmp_path, seed):
    scip = pytest.importorskip("pyscipopt")
    model, xs = small_binary_model(seed)
    path = tmp_path / "s.lp"
    vantrel.save_lp(model, path)
    peer = scip.Model()
    peer.hideOutput()
    peer.readProblem(str(path))
    peer.optimize()
    assert peer.getObjVal() == pytest.approx(brute_force(model, xs))


@pytest.mark.parametrize("seed", range(5))
def test_highspy_reads_our_lp_to_the_same_optimum(tmp_path, seed):
    highspy = pytest.importorskip("highspy")
    rng = random.Random(seed)
    g = vantrel.VariableGenerator()
    xs = [g.scalar("Binary", name=f"x{k}") for k in range(4)]
    model = vantrel.Model(sum((rng.randint(-5, 5) * x for x in xs[1:]), rng.randint(-5, 5) * xs[0]))
    model += vantrel.less_equal(xs[0] + xs[1] + xs[2], 2, "cap")
    model += vantrel.greater_equal(xs[1] + xs[3], 1, "cover")
    path = tmp_path / "h.lp"
    vantrel.save_lp(model, path)
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.readModel(str(path))
    h.run()
    assert h.getInfo().objective_function_value == pytest.approx(brute_force(model, xs))


@pytest.mark.parametrize("seed", range(5))
def test_dimod_loads_our_lp_with_the_same_values(tmp_path, seed):
    dimod = pytest.importorskip("dimod")
    model, xs = small_binary_model(seed, quadratic_constraints=False)
    path = tmp_path / "d.lp"
    vantrel.save_lp(model, path)
    with open(path) as f:
        cqm = dimod.lp.load(f)
    rng = random.Random(seed)
    for _ in range(8):
        bits = [rng.randint(0, 1) for _ in xs]
        sample = {f"x{k}": b for k, b in enumerate(bits)}
        values = {x.variables[0].id: b for x, b in zip(xs, bits)}
        assert cqm.objective.energy(sample) == pytest.approx(value_of(model.objective, values))
        for c in model.constraints:
            assert cqm.constraints[c.label].lhs.energy(sample) == pytest.approx(value_of(c.conditional[0], values))


def test_gurobipy_files_inside_the_subset_load_to_the_same_model(tmp_path):
    gp = pytest.importorskip("gurobipy")
    env = gp.Env(params={"OutputFlag": 0})
    peer = gp.Model(env=env)
    x = peer.addVar(vtype="B", name="x")
    y = peer.addVar(vtype="I", lb=0, ub=7, name="y")
    z = peer.addVar(lb=-2, ub=4, name="z")
    peer.setObjective(3 * x + 2 * y * z - z + x * x)
    peer.addConstr(x + y <= 3, name="c1")
    peer.addConstr(2 * x - z >= -1, name="c2")
    path = tmp_path / "peer.lp"
    peer.write(str(path))
    model, _ = vantrel.load_lp(path)
    assert terms_by_name(model.objective) == {("x",): 4.0, ("y", "z"): 2.0, ("z",): -1.0}
    names = {v.name: v for v in model.objective.variables}
    assert (names["z"].lower_bound, names["z"].upper_bound) == (-2.0, 4.0)
    assert [c.label for c in model.constraints] == ["c1", "c2"]


def pyqplib_view(text):
    """Our QPLIB text as pyqplib takes it: pyqplib skips no comment or blank
    line and refuses names, so those go."""
    head = text.split("# variable names")[0]
    lines = [line for line in head.split("\n") if line.strip() and not line.startswith(("!", "#"))]
    return "\n".join(lines + ["0", "0"]) + "\n"


def test_pyqplib_cannot_read_our_comment_lines(tmp_path):
    pyqplib = pytest.importorskip("pyqplib")
    model, _ = small_binary_model(0)
    path = tmp_path / "q.qplib"
    vantrel.save_qplib(model, path)
    with pytest.raises(ValueError, match="Unknown sense"):
        pyqplib.read_problem(str(path))


@pytest.mark.parametrize("seed", range(5))
def test_pyqplib_halves_entries_in_values_but_mirrors_them_in_its_hessian(tmp_path, seed):
    """pyqplib's values halve every entry as our reader does; its Hessian
    mirrors an off-diagonal entry, so the quadratic form built from it exceeds
    ours by the off-diagonal terms."""
    pyqplib = pytest.importorskip("pyqplib")
    np = pytest.importorskip("numpy")
    rng = random.Random(seed)
    g = vantrel.VariableGenerator()
    xs = [g.scalar("Real", bounds=(-3, 3), name=f"r{k}") for k in range(3)]
    objective = vantrel.Poly(float(rng.randint(-3, 3)))
    for i, j in itertools.combinations_with_replacement(range(3), 2):
        objective = objective + rng.randint(-4, 4) * xs[i] * xs[j]
    objective = objective + 2 * xs[0] - xs[2]
    model = vantrel.Model(objective)
    model += vantrel.less_equal(xs[0] * xs[1] + 3 * xs[2] * xs[2] + xs[1], 5)
    path = tmp_path / "q.qplib"
    vantrel.save_qplib(model, path)
    view = tmp_path / "view.qplib"
    view.write_text(pyqplib_view(path.read_text()))
    problem = pyqplib.read_problem(str(view))
    loaded, _ = vantrel.load_qplib(path)
    for _ in range(10):
        point = [rng.uniform(-3, 3) for _ in xs]
        values = {x.variables[0].id: v for x, v in zip(xs, point)}
        off_diagonal = sum(c * point[key[0]] * point[key[1]] for key, c in objective.as_dict().items()
                           if len(key) == 2 and key[0] != key[1])
        ours = value_of(loaded.objective, values)
        assert ours == pytest.approx(value_of(objective, values))
        x = np.array(point)
        assert problem.obj_val(x) == pytest.approx(ours)
        hessian_form = 0.5 * x @ (problem.obj.hess(x) @ x) + problem.obj.lin @ x + problem.obj.offset
        assert hessian_form == pytest.approx(ours + off_diagonal)
        lhs = list(loaded.constraints)[0].conditional[0]
        assert problem.cons_val(x)[0] == pytest.approx(value_of(lhs, values))


def test_pulp_files_load_inside_the_subset_and_fail_outside(tmp_path):
    pulp = pytest.importorskip("pulp")
    inside = pulp.LpProblem("inside", pulp.LpMinimize)
    a = inside.add_variable("a", 0, 1, cat="Binary")
    b = inside.add_variable("b", 0, 4, cat="Integer")
    inside += 3 * a - b
    inside += a + b <= 3, "k"
    path = tmp_path / "inside.lp"
    inside.writeLP(str(path))
    model, _ = vantrel.load_lp(path)
    assert terms_by_name(model.objective) == {("a",): 3.0, ("b",): -1.0}
    names = {v.name: v for v in model.objective.variables}
    assert (names["b"].lower_bound, names["b"].upper_bound) == (0.0, 4.0)
    assert [(c.label, c.conditional[1], c.conditional[2]) for c in model.constraints] == [("k", "LE", 3.0)]

    outside = pulp.LpProblem("outside", pulp.LpMinimize)
    x = outside.add_variable("x", lowBound=-3)
    outside += 2 * x
    outside += x >= -1, "c"
    path = tmp_path / "outside.lp"
    outside.writeLP(str(path))
    lines = path.read_text().split("\n")
    row = next(k for k, line in enumerate(lines) if line.strip() == "-3 <= x")
    with pytest.raises(RuntimeError) as info:
        vantrel.load_lp(path)
    assert str(info.value) == (f"{path}:{row + 1}:2:\nunexpected token `NumLiteral(-3)`, expecting eof\n"
                               f"{lines[row]}\n ^^")


# --- Writer records and warnings ---------------------------------------


def records(text):
    """The QPLIB text as {heading: data lines}, in file order."""
    out, heading = {}, None
    for line in text.split("\n"):
        if line.startswith("# "):
            heading = line[2:]
            out.setdefault(heading, [])
        elif line and not line.startswith("!") and heading is not None:
            out[heading].append(line)
    return out


def saved_qplib(tmp_path, model):
    path = tmp_path / "w.qplib"
    vantrel.save_qplib(model, path)
    return path.read_text()


def test_qplib_writer_example(tmp_path):
    g = vantrel.VariableGenerator()
    x = g.scalar("Binary", name="x")
    y = g.scalar("Binary", name="y")
    model = vantrel.Model(x + 2 * y - 3 * x * y + 5)
    model += vantrel.less_equal(x + y - 2 * x * y - 1, 3, "c1")
    text = saved_qplib(tmp_path, model)
    assert text.startswith("! -------------------\n! problem information\n! -------------------\n\n# problem name\n")
    assert not text.endswith("\n\n")
    r = records(text)
    assert r["problem type"] == ["QBQ"]
    assert r["quadratic terms"] == ["1", "2 1 -6", "1", "1 2 1 -4"]
    assert r["linear terms"] == ["0", "2", "1 1", "2 2", "2", "1 1 1", "1 2 1"]
    assert r["constant"] == ["5"]
    assert r["lower bounds"] == ["-2.0e+20", "0"]
    assert r["upper bounds"] == ["2.0e+20", "1", "1 4"]
    assert r["variable names"] == ["2", "1 x", "2 y"]
    assert r["constraint names"] == ["1", "1 c1"]
    assert "variable types" not in r


def test_qplib_writer_empty_model(tmp_path):
    r = records(saved_qplib(tmp_path, vantrel.Model()))
    assert r["problem type"] == ["LGN"]
    assert r["number of variables"] == ["0"]
    assert "number of constraints" not in r and "starting point for Lagrange multipliers" not in r
    assert r["variable types"] == ["0", "0"]
    assert r["constraint names"] == ["0"]


@pytest.mark.parametrize(
    ("kinds", "letter", "types"),
    [
        (["Integer", "Binary"], "I", None),
        (["Binary", "Real"], "M", ["0", "1", "1 2"]),
        (["Integer", "Real", "Binary"], "G", ["0", "2", "1 1", "3 2"]),
        (["Real"], "C", None),
    ],
)
def test_qplib_variable_letters(tmp_path, kinds, letter, types):
    g = vantrel.VariableGenerator()
    xs = [g.scalar(k, bounds=(None, None) if k == "Binary" else (0, 10), name=f"v{n}") for n, k in enumerate(kinds)]
    text = saved_qplib(tmp_path, vantrel.Model(sum(xs[1:], 1.5 * xs[0] * xs[0])))
    r = records(text)
    assert r["problem type"][0][1] == letter
    assert r.get("variable types") == types
    if letter == "I":
        assert "! bounds for integer and binary problem" in text
        assert r["lower bounds"] == ["-2.0e+20", "2", "1 0", "2 0"]
        assert r["upper bounds"] == ["2.0e+20", "2", "1 10", "2 1"]
    if letter == "C":
        assert r["quadratic terms"] == ["1", "1 1 3"]


def test_qplib_strict_and_range_bounds_and_sparse_ids(tmp_path):
    g = vantrel.VariableGenerator()
    xs = g.array("Real", 6)
    model = vantrel.Model(xs[0] + xs[5])
    model += vantrel.clamp(xs[0] + 1, (1, 4), "a")
    model += vantrel.greater_equal(xs[5], 1e20)
    model += vantrel.less_equal(xs[5], 2, "c")
    with pytest.warns(Warning, match=r"^1 constraint\(s\) have a bound whose absolute value reaches 1e\+20"):
        text = saved_qplib(tmp_path, model)
    r = records(text)
    assert r["number of variables"] == ["6"]
    assert r["linear terms"][:4] == ["0", "2", "1 1", "6 1"]
    assert r["lower bounds"][:4] == ["-2.0e+20", "2", "1 0", "2 1e+20"]
    assert r["upper bounds"][:4] == ["2.0e+20", "2", "1 3", "3 2"]
    assert r["constraint names"] == ["2", "1 a", "3 c"]


def test_variable_bound_warning(tmp_path):
    g = vantrel.VariableGenerator()
    x = g.scalar("Real", bounds=(None, -1e25), name="x")
    with pytest.warns(Warning, match=r"^1 variable\(s\) have a bound whose absolute value reaches 1e\+20"):
        saved_qplib(tmp_path, vantrel.Model(x))


def test_duplicate_names_and_weights_warn(tmp_path):
    g = vantrel.VariableGenerator()
    xs = [g.scalar("Binary", name="d") for _ in range(8)]
    model = vantrel.Model(sum(xs[1:], xs[0]))
    c = vantrel.less_equal(xs[0] + xs[1], 1)
    c.weight = 2.5
    model += c
    model += vantrel.less_equal(xs[2] + xs[1], 1, "w")
    list(model.constraints)[1].weight = 1.00000000005
    with pytest.warns(Warning) as caught:
        vantrel.save_lp(model, tmp_path / "d.lp")
    texts = [str(w.message) for w in caught]
    assert texts[0] == ("Some variables have duplicate names, which may result in saving an incorrect model:\n"
                        '  - variables 0, 1, 2, 3, 4... (and 3 more) share the name "d".')
    assert texts[1].startswith("Some constraints have a non-default weight, which will be ignored:\n  - 0: ")
    assert len(texts) == 2 and "\n  - w" not in texts[1]


def test_reserved_word_warnings_and_errors_order(tmp_path):
    g = vantrel.VariableGenerator()
    t = g.scalar("Binary", name="total")
    model = vantrel.Model(t)
    model += vantrel.less_equal(t, 1, "Such")
    with pytest.warns(Warning) as caught:
        vantrel.save_lp(model, tmp_path / "w.lp")
    assert str(caught[0].message) == (
        "Some names contain reserved words in LP format that may cause parsing errors. Consider renaming the "
        'following:\n  - Variable name starts with a reserved word in LP format that may cause parsing errors: '
        '"total" (matched: "to")\n  - Constraint label is a reserved word in LP format that may cause parsing '
        'errors: "Such"')
    bad = g.scalar("Binary", name="END")
    model = vantrel.Model(bad * float("nan"))
    with pytest.raises(RuntimeError, match='reserved word in LP format: "END"'):
        vantrel.save_lp(model, tmp_path / "w.lp")


def test_qplib_names(tmp_path):
    g = vantrel.VariableGenerator()
    ok = g.scalar("Binary", name="x[1]")
    model = vantrel.Model(ok)
    vantrel.save_qplib(model, tmp_path / "ok.qplib")
    assert [v.name for v in vantrel.load_qplib(tmp_path / "ok.qplib")[0].objective.variables] == ["x[1]"]
    bad = g.scalar("Binary", name="#x")
    with pytest.raises(RuntimeError) as info:
        vantrel.save_qplib(vantrel.Model(bad + ok), tmp_path / "bad.qplib")
    assert str(info.value) == ("QPLIB format validation failed. Please rename the following:\n"
                               '  - Variable name starts with a character that QPLIB format forbids there: "#x"')


def test_file_function_docs():
    assert vantrel.load_qplib.__doc__.split("\n")[2:5] == [
        "Load a QPLIB file and construct a model.", "",
        "The QPLIB format follows a supported subset of the QPLIB specification."]
    assert "RuntimeError: If the model is invalid for the QPLIB format (e.g., contains degree 3 or higher, or has " \
           "invalid variable names / constraint labels)." in vantrel.save_qplib.__doc__
    assert vantrel.save_lp.__doc__.startswith(
        "save_lp(model: vantrel.Model, filename: str | os.PathLike, allow_constant: bool = True) -> None\n")


def test_a_warning_turned_error_stops_the_save(tmp_path):
    g = vantrel.VariableGenerator()
    x = g.scalar("Binary", name="x")
    model = vantrel.Model(x)
    c = vantrel.less_equal(x, 1, "c")
    c.weight = 3
    model += c
    # A warning that Python turns into an error leaves as that warning; the
    # save stops there.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(Warning) as info:
            vantrel.save_lp(model, tmp_path / "e.lp")
        assert type(info.value) is Warning
        assert str(info.value) == ("Some constraints have a non-default weight, which will be ignored:\n"
                                   "  - c: c: x <= 1 (weight: 3)")
        assert not (tmp_path / "e.lp").exists()
        wide = vantrel.Model(x)
        wide += vantrel.less_equal(x, 1e21, "w")
        with pytest.raises(Warning, match="^1 constraint\\(s\\) have a bound whose absolute value reaches 1e\\+20"):
            vantrel.save_qplib(wide, tmp_path / "e.qplib")
        # The records before the warning stay in the file.
        assert (tmp_path / "e.qplib").read_text().rstrip().endswith("1 1 1")


@pytest.mark.parametrize(
    ("build", "lp_line", "qplib_lines"),
    [
        # Quadratic values are doubled in the file; a double that overflows would not read back.
        (lambda x, y: (vantrel.Model(1e308 * x * y), vantrel.less_equal(1e308 * x * y, 1, "q")),
         "  - The objective function has a quadratic coefficient whose double is infinity",
         ["  - The objective function has a quadratic coefficient whose double is infinity",
          "  - q: the left-hand side has a quadratic coefficient whose double is infinity"]),
        # The constant moves to the bound; a sum that overflows would not read back.
        (lambda x, y: (vantrel.Model(x), vantrel.less_equal(x - 1e308, 1e308, "m")),
         "  - m: the bound minus the constant of the left-hand side is infinity",
         ["  - m: the bound minus the constant of the left-hand side is infinity"]),
    ],
)
def test_values_that_overflow_in_the_file_are_refused(tmp_path, build, lp_line, qplib_lines):
    g = vantrel.VariableGenerator()
    model, constraint = build(g.scalar("Real", name="x"), g.scalar("Real", name="y"))
    model += constraint
    for save, fmt, lines in [(vantrel.save_lp, "LP", [lp_line]), (vantrel.save_qplib, "QPLIB", qplib_lines)]:
        with pytest.raises(ValueError) as info:
            save(model, tmp_path / "o")
        assert str(info.value).split("\n") == [
            f"{fmt} format validation failed. Give a finite value in each of the following, or drop the constraint "
            "that needs no bound:", *lines]
        assert not (tmp_path / "o").exists()


@pytest.mark.parametrize(("save", "load"), [(vantrel.save_lp, vantrel.load_lp),
                                            (vantrel.save_qplib, vantrel.load_qplib)], ids=["LP", "QPLIB"])
def test_quadratic_values_whose_double_is_finite_read_back(tmp_path, save, load):
    # 8e307 doubles to 1.6e308, still a double; only past half the largest one does a value overflow.
    g = vantrel.VariableGenerator()
    x, y = g.scalar("Real", name="x"), g.scalar("Real", name="y")
    model = vantrel.Model(8e307 * x * y)
    model += vantrel.less_equal(8e307 * x * y, 1, "q")
    save(model, tmp_path / "o")
    loaded, _ = load(tmp_path / "o")
    assert terms_by_name(loaded.objective) == terms_by_name(model.objective)
    assert terms_by_name(loaded.constraints[0].conditional[0]) == terms_by_name(model.constraints[0].conditional[0])


def peer_rewrites(peer, source, target):
    """`source` read by the peer and written again as its own LP file."""
    if peer == "highspy":
        highspy = pytest.importorskip("highspy")
        h = highspy.Highs()
        h.setOptionValue("output_flag", False)
        h.readModel(str(source))
        h.writeModel(str(target))
    else:
        scip = pytest.importorskip("pyscipopt")
        s = scip.Model()
        s.hideOutput()
        s.readProblem(str(source))
        s.writeProblem(str(target))


@pytest.mark.parametrize("peer", ["highspy", "pyscipopt"])
def test_peer_written_files_load_inside_the_subset(tmp_path, peer):
    g = vantrel.VariableGenerator()
    x = g.scalar("Binary", name="x")
    y = g.scalar("Integer", bounds=(0, 7), name="y")
    z = g.scalar("Real", bounds=(-2, 4), name="z")
    model = vantrel.Model(3 * x + 2 * y + z)
    model += vantrel.less_equal(x + y, 3, "c1")
    model += vantrel.greater_equal(2 * x + z, -1, "c2")
    ours = tmp_path / "ours.lp"
    vantrel.save_lp(model, ours)
    theirs = tmp_path / "theirs.lp"
    peer_rewrites(peer, ours, theirs)
    loaded, _ = vantrel.load_lp(theirs)
    same_terms(model.objective, loaded.objective)
    assert [(c.label, c.conditional[1], c.conditional[2]) for c in loaded.constraints] == [
        ("c1", "LE", 3.0), ("c2", "GE", -1.0)]
    names = {v.name: v for v in loaded.objective.variables}
    assert (names["z"].lower_bound, names["z"].upper_bound) == (-2.0, 4.0)
    assert (names["y"].lower_bound, names["y"].upper_bound) == (0.0, 7.0)


@pytest.mark.parametrize("peer", ["highspy", "pyscipopt"])
def test_peer_glued_negative_coefficients_are_outside_the_subset(tmp_path, peer):
    """HiGHS and SCIP write "2 y -1 z": the literal -1 does not continue a sum."""
    g = vantrel.VariableGenerator()
    y = g.scalar("Integer", bounds=(0, 7), name="y")
    z = g.scalar("Real", bounds=(-2, 4), name="z")
    ours = tmp_path / "ours.lp"
    vantrel.save_lp(vantrel.Model(2 * y - z), ours)
    theirs = tmp_path / "theirs.lp"
    peer_rewrites(peer, ours, theirs)
    lines = theirs.read_text().split("\n")
    row = next(k for k, line in enumerate(lines) if "-1 z" in line)
    column = lines[row].index("-1 z") + 1
    with pytest.raises(RuntimeError) as info:
        vantrel.load_lp(theirs)
    assert str(info.value) == (f"{theirs}:{row + 1}:{column}:\nunexpected token `NumLiteral(-1)`, expecting eof\n"
                               f"{lines[row]}\n{' ' * (column - 1)}^^")


def test_a_save_waits_for_a_fifos_reader_and_writes_the_model_of_one_moment(tmp_path):
    # The main thread changes the model while a save on another thread waits
    # for the FIFO's reader: the file is one of the models it went through.
    # Between two tries of its open the save sleeps a slice: the changes
    # begin once it sleeps there, and each finds it still in its call.
    child = run_in_child(CHILD_SIGNS + textwrap.dedent(f"""
        import os, threading, time, vantrel
        folder = {str(tmp_path)!r}
        x = vantrel.VariableGenerator().array("Binary", 60)
        model = vantrel.Model(vantrel.sum(x))
        fifo = os.path.join(folder, "model.lp")
        os.mkfifo(fifo)

        def save(m):
            vantrel.save_lp(m, fifo)

        saver = threading.Thread(target=save, args=(model,))
        saver.start()
        deadline = time.monotonic() + 60
        while not (inside(saver, save) and sleeps_in(saver, "hrtimer_nanosleep")):
            assert saver.is_alive() and time.monotonic() < deadline, "the save never waited for the FIFO's reader"
            time.sleep(0.005)
        moments = set()
        waiting = []
        for k in range(50):
            model += vantrel.less_equal(x[k] + x[k + 1], 1, f"c{{k}}")
            waiting.append(inside(saver, save))
            vantrel.save_lp(model, os.path.join(folder, "moment.lp"))
            moments.add(open(os.path.join(folder, "moment.lp")).read())
        with open(fifo) as f:
            text = f.read()
        saver.join(60)
        print(len(moments), text in moments, "changed while the save waited:", all(waiting))
    """), timeout=120)
    assert (child.returncode, child.stdout, child.stderr) == (0, "50 True changed while the save waited: True\n", "")


def test_ctrl_c_ends_a_save_waiting_for_a_fifos_reader(tmp_path):
    fifo = tmp_path / "model.lp"
    os.mkfifo(fifo)
    # Between two tries of its open the save sleeps a slice: Ctrl+C comes
    # once the main thread sleeps there inside the save, and must come out of
    # the save.
    assert interrupted_once_ready(f"""
        import threading, time, vantrel
        model = vantrel.Model(vantrel.VariableGenerator().scalar("Binary", name="x"))
        main = threading.main_thread()

        def save():
            vantrel.save_lp(model, {str(fifo)!r})

        def tell_when_waiting():
            deadline = time.monotonic() + 60
            while not (inside(main, save) and sleeps_in(main, "hrtimer_nanosleep")):
                if time.monotonic() > deadline:
                    print("the save never waited for the FIFO's reader", flush=True)
                    return
                time.sleep(0.005)
            print("ready", flush=True)

        threading.Thread(target=tell_when_waiting, daemon=True).start()
        try:
            save()
            print("returned")
        except BaseException as e:
            print(type(e).__name__, "in the save" if raised_in(e, save) else "outside the save")
    """) == ("KeyboardInterrupt in the save\n", "")


def test_a_save_waits_for_a_lease_on_its_file_to_be_let_go(tmp_path):
    # As a blocking open does: the holder is told (SIGIO), lets go, and the
    # save goes on; the other threads run meanwhile.
    # The handler notes whether the save was in its call when it was told.
    child = run_in_child(CHILD_SIGNS + textwrap.dedent(f"""
        import fcntl, os, signal, threading, time, vantrel
        path = {str(tmp_path / "model.lp")!r}
        open(path, "w").write("old")
        holder = os.open(path, os.O_RDONLY)
        told = []

        def let_go(*args):
            told.append(inside(saver, save))
            fcntl.fcntl(holder, fcntl.F_SETLEASE, fcntl.F_UNLCK)

        signal.signal(signal.SIGIO, let_go)
        fcntl.fcntl(holder, fcntl.F_SETLEASE, fcntl.F_RDLCK)
        model = vantrel.Model(vantrel.VariableGenerator().scalar("Binary", name="x"))

        def save():
            vantrel.save_lp(model, path)

        saver = threading.Thread(target=save)
        saver.start()
        # The kernel may tell any thread: the handler runs once this one runs Python.
        deadline = time.monotonic() + 60
        while saver.is_alive():
            assert time.monotonic() < deadline, "the save never ended"
            time.sleep(0.01)
        print(open(path).read().splitlines()[:2], "told while the save waited:", told == [True])
    """), timeout=120)
    assert (child.returncode, child.stdout, child.stderr) == (
        0, "['Minimize', '1 x'] told while the save waited: True\n", "")


# A change to the model while a save runs: made by another thread while the
# save waits for its FIFO's reader ("wait"), or by the hook of one of the
# save's own warnings ("hook"). The file is the model of one moment: after the
# wait, so with the change (or the save fails as a direct save of the changed
# model fails, and the reader reads nothing), or, for the hook, which runs
# once the model has been read, before it.
ONE_MOMENT_CHANGES = {
    "new variable": ("save_lp", "model += vantrel.less_equal(x[0] + 2 * y, 3, 'c0')"),
    "cubic term": ("save_lp", "model += vantrel.less_equal(x[0] * x[1] * x[2], 1, 'c1')"),
    "bad label": ("save_lp", "model += vantrel.less_equal(x[0] + y, 1, 'bad label')"),
    "qplib objective": ("save_qplib", "model.objective = x[0] + 4 * y"),
    "qplib cubic objective": ("save_qplib", "model.objective = x[0] * x[1] * y"),
}


@pytest.mark.parametrize("mode", ["wait", "hook"])
@pytest.mark.parametrize("change", ONE_MOMENT_CHANGES)
def test_a_save_writes_the_model_of_one_moment(tmp_path, change, mode):
    save, statement = ONE_MOMENT_CHANGES[change]
    child = run_in_child(CHILD_SIGNS + textwrap.dedent(f"""
        import os, threading, time, warnings, vantrel
        folder, mode = {str(tmp_path)!r}, {mode!r}
        gen = vantrel.VariableGenerator()
        x = gen.array("Binary", 3, name="x")
        twins = gen.scalar("Binary", name="d") + gen.scalar("Binary", name="d")
        model = vantrel.Model(x[0] + x[1] + x[2] + twins)
        armed, checked = threading.Event(), threading.Event()

        def change():
            global model, y
            y = gen.scalar("Integer", bounds=(0, 5), name="y")
            {statement}

        def hook(message, *args):
            # The duplicate names' warning: given once the save has read the model.
            if "duplicate names" in str(message) and armed.is_set() and not checked.is_set():
                if mode == "hook":
                    change()
                checked.set()

        warnings.showwarning = hook
        warnings.simplefilter("always")

        def read(path):
            with open(path) as f:
                return f.read()

        def write(path):
            vantrel.{save}(model, path)

        def run(path):
            try:
                write(path)
                return "saved"
            except Exception as e:
                return f"{{type(e).__name__}}: {{e}}"

        before = os.path.join(folder, "before")
        run(before)
        armed.set()
        path = os.path.join(folder, "model")
        if mode == "wait":
            os.mkfifo(path)
            outcome = []
            saver = threading.Thread(target=lambda: outcome.append(run(path)))
            saver.start()
            # Between two tries of its open the save sleeps a slice; the
            # change must find it still in its call.
            deadline = time.monotonic() + 60
            while not (inside(saver, write) and sleeps_in(saver, "hrtimer_nanosleep")):
                assert saver.is_alive() and time.monotonic() < deadline, "the save never waited for the reader"
                time.sleep(0.005)
            change()
            met = inside(saver, write)
            text = read(path)
            saver.join(60)
            direct = run(os.path.join(folder, "direct"))
            expected = read(os.path.join(folder, "direct")) if direct == "saved" else ""
            print(outcome == [direct], text == expected, direct == "saved", met)
        else:
            with open(path, "w") as f:
                f.write("old")
            outcome = run(path)
            print(outcome == "saved", read(path) == read(before), checked.is_set())
    """), timeout=120)
    refused = mode == "wait" and change in ("cubic term", "bad label", "qplib cubic objective")
    # The wait's last word: whether the change came while the save was in its call.
    met = " True" if mode == "wait" else ""
    assert (child.returncode, child.stdout, child.stderr) == (0, f"True True {not refused}{met}\n", "")


@pytest.mark.parametrize("save, load", [("save_lp", "load_lp"), ("save_qplib", "load_qplib")])
def test_saves_beside_a_thread_that_changes_the_model_read_back_whole(tmp_path, save, load):
    # A save lets the other threads run around its open: each file must still
    # be one model, every variable of the objective with its own kind.
    child = run_in_child(CHILD_SIGNS + textwrap.dedent(f"""
        import os, threading, vantrel
        folder = {str(tmp_path)!r}
        gen = vantrel.VariableGenerator()
        x = gen.array("Integer", 400, bounds=(0, 3), name="x")
        model = vantrel.Model(x[0])
        done = threading.Event()
        main = threading.main_thread()
        met = []

        def write(path):
            vantrel.{save}(model, path)

        def grow():
            k = 1
            while not done.is_set():
                model.objective = vantrel.sum(x[:k])
                if inside(main, write):  # a change while the main thread is in a save
                    met.append(k)
                k = k % 400 + 1

        grower = threading.Thread(target=grow)
        grower.start()
        paths = [os.path.join(folder, f"m{{k}}") for k in range(60)]
        for path in paths:
            write(path)
        done.set()
        grower.join(60)
        whole = 0
        for path in paths:
            loaded, _ = vantrel.{load}(path)
            variables = loaded.objective.variables
            whole += all(v.type == vantrel.VariableType.Integer and v.upper_bound == 3 for v in variables)
        print(whole, "changed during a save:", bool(met))
    """), timeout=120)
    assert (child.returncode, child.stdout, child.stderr) == (0, "60 changed during a save: True\n", "")


# A disk of the preloaded library's whose calls a signal interrupts, as NFS
# mounted with "intr" or a FUSE file system: on files whose names end in
# ".eintr", every write fails with EINTR while the disk is stuck, and the
# one call set by interrupt_once (1 open, 2 fstat, 3 ftruncate) raises SIGUSR1
# and fails so. The retry tells whether the signal's handler ran before it.
INTERRUPTED_DISK_C = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static atomic_int stuck, failed_writes, once, interrupted, handled, retry_saw_handler = -1;

void interrupted_disk_stick(void) { atomic_store(&stuck, 1); }
void interrupted_disk_release(void) { atomic_store(&stuck, 0); }
int interrupted_disk_stuck(void) { return atomic_load(&stuck); }
int interrupted_disk_failed_writes(void) { return atomic_load(&failed_writes); }
void interrupted_disk_interrupt_once(int call) { atomic_store(&once, call); }
void interrupted_disk_handled(void) { atomic_store(&handled, 1); }
int interrupted_disk_retry_saw_handler(void) { return atomic_load(&retry_saw_handler); }

static int named(const char *path) {
    const size_t n = strlen(path);
    return n >= 6 && memcmp(path + n - 6, ".eintr", 6) == 0;
}

static int fd_named(int fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0) return 0;
    path[n] = '\0';
    return named(path);
}

// Whether this call fails with EINTR: the first of its kind once set; a
// later one of that kind is the retry.
static int interrupts(int call, int on_named_file) {
    if (!on_named_file) return 0;
    if (atomic_load(&interrupted) == call) {
        int unseen = -1;
        atomic_compare_exchange_strong(&retry_saw_handler, &unseen, atomic_load(&handled));
        return 0;
    }
    int expected = call;
    if (!atomic_compare_exchange_strong(&once, &expected, 0)) return 0;
    atomic_store(&interrupted, call);
    raise(SIGUSR1);
    errno = EINTR;
    return 1;
}

int open(const char *path, int flags, ...) {
    static int (*real)(const char *, int, ...);
    if (real == NULL) real = dlsym(RTLD_NEXT, "open");
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (interrupts(1, named(path))) return -1;
    return real(path, flags, mode);
}

int fstat(int fd, struct stat *status) {
    static int (*real)(int, struct stat *);
    if (real == NULL) real = dlsym(RTLD_NEXT, "fstat");
    // Python looks at many files: only while it matters is the name read.
    if ((atomic_load(&once) == 2 || atomic_load(&interrupted) == 2) && interrupts(2, fd_named(fd))) return -1;
    return real(fd, status);
}

int ftruncate(int fd, off_t length) {
    static int (*real)(int, off_t);
    if (real == NULL) real = dlsym(RTLD_NEXT, "ftruncate");
    if (interrupts(3, fd_named(fd))) return -1;
    return real(fd, length);
}

ssize_t write(int fd, const void *buffer, size_t count) {
    static ssize_t (*real)(int, const void *, size_t);
    if (real == NULL) real = dlsym(RTLD_NEXT, "write");
    if (atomic_load(&stuck) && fd_named(fd)) {
        atomic_fetch_add(&failed_writes, 1);
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, NULL);
        errno = EINTR;
        return -1;
    }
    return real(fd, buffer, count);
}
"""


@pytest.fixture
def interrupted_disk(tmp_path, monkeypatch):
    """Makes the children started from now on preload the interrupted disk."""
    from test_parallel_solve_threads import preload_in_children, preload_library

    preload_in_children(monkeypatch, preload_library(tmp_path, "interrupted_disk", INTERRUPTED_DISK_C))


# Ctrl+C comes once the write is inside its retries; the disk answers again
# only if nothing ended the write 30 s later.
STUCK_WRITE = """
import ctypes, os, signal, threading, vantrel
disk = ctypes.CDLL(None)
path = os.path.join(FOLDER, "model.lp.eintr")
model = vantrel.Model(vantrel.VariableGenerator().scalar("Binary", name="x"))
ended = threading.Event()

def press_ctrl_c():
    while disk.interrupted_disk_failed_writes() == 0:
        ended.wait(0.001)
    os.kill(os.getpid(), signal.SIGINT)
    if not ended.wait(30):
        disk.interrupted_disk_release()

threading.Thread(target=press_ctrl_c, daemon=True).start()
disk.interrupted_disk_stick()
try:
    WRITE
    print("returned")
except KeyboardInterrupt:
    print("KeyboardInterrupt, the disk still stuck:", disk.interrupted_disk_stuck() == 1)
ended.set()
disk.interrupted_disk_release()
"""


def test_ctrl_c_ends_a_write_that_a_signal_keeps_interrupting_as_pythons_own_write(interrupted_disk, tmp_path):
    # The handler runs at each EINTR, and the KeyboardInterrupt it raises
    # ends the write before the disk answers.
    ends = {}
    for name, write in {"python": "os.write(os.open(path, os.O_WRONLY | os.O_CREAT), b'x')",
                        "vantrel": "vantrel.save_lp(model, path)"}.items():
        code = STUCK_WRITE.replace("FOLDER", repr(str(tmp_path))).replace("WRITE", write)
        child = run_in_child(DEFAULT_SIGINT + code)
        ends[name] = (child.returncode, child.stdout, child.stderr)
    assert ends["python"] == (0, "KeyboardInterrupt, the disk still stuck: True\n", "")
    assert ends["vantrel"] == ends["python"]


# "row": (the call that a signal interrupts once, what is written or read);
# each prints the first lines of what it wrote or loaded.
INTERRUPTED_ONCE_CALLS = {"open": 1, "fstat": 2, "ftruncate": 3}
INTERRUPTED_ONCE_USES = {
    "save_lp": "vantrel.save_lp(model, path)\nprint(open(path).read().splitlines()[:2])",
    "a client's copy": "vantrel._testing.write_data_file(path, 'Minimize\\n1 x\\n', 'the request')\n"
                       "print(open(path).read().splitlines()[:2])",
    "load_lp": "again = os.path.join(os.path.dirname(path), 'again.lp')\n"
               "vantrel.save_lp(vantrel.load_lp(path)[0], again)\nprint(open(again).read().splitlines()[:2])",
}
INTERRUPTED_ONCE = [(call, use) for call in INTERRUPTED_ONCE_CALLS for use in INTERRUPTED_ONCE_USES
                    if (call, use) != ("ftruncate", "load_lp")]


@pytest.mark.parametrize("call, use", INTERRUPTED_ONCE)
def test_a_file_call_that_a_signal_interrupts_is_made_again_once_the_handler_ran(interrupted_disk, tmp_path, call,
                                                                                 use):
    # As Python's own open(): the call fails with EINTR, the signal's handler
    # runs, then the call is made again and the file is written or read whole.
    path = tmp_path / "model.lp.eintr"
    # What a load reads; what a write must replace.
    if use == "load_lp":
        vantrel.save_lp(vantrel.Model(vantrel.VariableGenerator().scalar("Binary", name="x")), path)
    else:
        path.write_text("old\n")
    child = run_in_child(f"""
import ctypes, os, signal, vantrel
disk = ctypes.CDLL(None)
signal.signal(signal.SIGUSR1, lambda *args: disk.interrupted_disk_handled())
path = {str(path)!r}
model = vantrel.Model(vantrel.VariableGenerator().scalar("Binary", name="x"))
disk.interrupted_disk_interrupt_once({INTERRUPTED_ONCE_CALLS[call]})
{INTERRUPTED_ONCE_USES[use]}
print("made again after the handler ran:", disk.interrupted_disk_retry_saw_handler() == 1)
""")
    assert (child.returncode, child.stdout, child.stderr) == (
        0, "['Minimize', '1 x']\nmade again after the handler ran: True\n", "")
