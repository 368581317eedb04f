"""Calls that read a model, a constraint list or a constraint while one of the
constraints' penalty builds warns. The warning runs Python code: a hook that
changes what is being read, or one that waits while another thread changes
it. Each row runs in a fresh interpreter, so that a crash fails only its row;
the call must give what it gives on a fresh copy of the input as it was
before the change or as it is after it."""

import json
import pathlib

import pytest

from helpers import run_in_child

TESTS = str(pathlib.Path(__file__).resolve().parent)

# The input: ordinary constraints, each followed by one whose penalty build
# warns (an integer never equals 0.5; each warning names its own left side),
# so the first warning comes once the call has read part of the list.
# Weights of 2 give every constraint a weighted penalty of its own, which a
# weight change lets go.
SUBJECT = """
import json, logging, os, sys, threading, time, warnings
sys.path.insert(0, {tests!r})
import vantrel

FOLDER, STANDIN = {folder!r}, {standin!r}
SENT = []  # what reached a Python client


class Subject:
    # Its own generator; its constraints are held by the list alone.
    def __init__(self, in_model):
        self.gen = vantrel.VariableGenerator()
        x = self.x = self.gen.array("Binary", 3, name="x")
        self.objective = x[0] + 2 * x[1]
        listed = vantrel.ConstraintList()
        for i in range(8):
            listed.append(2 * vantrel.equal_to(x[0] + x[1], 1, f"e{{i}}"))
            listed.append(2 * vantrel.equal_to((i + 1) * x[0] * x[1] * x[2], 0.5, f"w{{i}}"))
        self.model = vantrel.Model(self.objective, listed) if in_model else None
        self.lst = self.model.constraints if in_model else listed


{op}


def outcome(s):
    try:
        return run(s)
    except Exception as e:
        return f"{{type(e).__name__}}: {{e}}"
"""

# Runs the call on a fresh input before the change and on one after it
# (warnings ignored), then with the hook armed, and prints the three.
CHILD = SUBJECT + """
import ctypes
libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
libc.free.argtypes = [ctypes.c_void_p]
BLOCKS = []


def fill(byte):
    # Blocks of every small size from the C heap, held to the end.
    for n in range(8, 1100, 8):
        for _ in range(8):
            BLOCKS.append(libc.malloc(n))
            ctypes.memset(BLOCKS[-1], byte, n)


def act(s):
{act}
    # Other objects take the place of what was let go, so that reading it
    # fails at once.
{litter}


def state(s):
    # What the acts change: the constraints of the list and of the model,
    # with their weights.
    lists = [s.lst] + ([s.model.constraints] if s.model is not None else [])
    return repr([[(str(c), c.weight) for c in lst] for lst in lists])


with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    before = outcome(Subject(IN_MODEL))
    changed = Subject(IN_MODEL)
    act(changed)
    CHANGED = state(changed)
    after = outcome(changed)

s = Subject(IN_MODEL)
fired, go = [], threading.Event()
actor = threading.Thread(target=lambda: (go.wait(), act(s)), daemon=True)
if {form!r} == "thread":
    actor.start()


def hook(message, *args, **kwargs):
    if fired or "infeasible constraint" not in str(message):
        return
    fired.append(None)
    if {form!r} != "thread":
        act(s)
    else:
        # The hook waits, as a slow one (writing to a slow log) would, and
        # lets the other thread in; it returns once that thread's change is
        # done.
        go.set()
        actor.join()
    # Whether the change was made while the call waited here.
    fired[0] = state(s) == CHANGED


class Handler(logging.Handler):
    def emit(self, record):
        hook(record.getMessage())


warnings.simplefilter("always")
if {form!r} == "logging":
    logging.captureWarnings(True)
    logging.getLogger("py.warnings").addHandler(Handler())
else:
    warnings.showwarning = hook
got = outcome(s)
print(json.dumps({{"fired": bool(fired), "changed_inside": fired == [True], "got": got, "before": before,
                  "after": after}}))
for block in BLOCKS:
    libc.free(block)
"""

# What the hook, or the thread it waits for, does to the input `s`.
ACTS = {
    "clear": "s.lst.clear()",
    "append": """
z = s.gen.scalar("Binary", name="z")
s.lst.extend([vantrel.equal_to(s.x[0] + z, 1, f"a{k}") for k in range(64)])
""",
    # One end read already, the other not yet.
    "replace": """
y = s.gen.scalar("Binary", name="y")
s.lst[0] = vantrel.equal_to(s.x[0] + y, 1, "r0")
s.lst[-1] = vantrel.equal_to(s.x[1] + y, 1, "r1")
""",
    "model": "s.model.constraints = vantrel.ConstraintList([vantrel.equal_to(s.x[0] + s.x[2], 1, 'm')])",
    "weight": """
for c in s.lst:
    c.weight = 3.0
""",
    # The one whose penalty build warns, then one not read yet.
    "drop": """
s.lst.pop(1)
s.lst.pop(len(s.lst) - 2)
""",
}

# Zeros on both heaps that freed objects go back to, Python's and C's, and
# polynomials.
ZEROS = """
fill(0)
s.junk = [bytes(n) for n in range(1, 520, 8) for _ in range(8)] + [s.x[0] * k + s.x[1] for k in range(500)]
"""

# A weight change lets go of weighted penalties: other weighted penalties
# take their place, and blocks of ones fill what memory is left free.
PENALTIES = """
made = [2 * vantrel.equal_to(s.x[0] + s.x[2], 1, "j") for _ in range(64)]
s.junk = made + [c.penalty for c in made]
fill(0xFF)
"""

# A dry run's request copy, written afresh.
def request_copy(make, file, setup="", **settings):
    """The operation of a client's dry run: its request copy, written afresh
    to `file`, of the client that `make` (code) makes with `settings`, after
    `setup` (code)."""
    assignments = "".join(f"client.{name} = {value!r}\n" for name, value in settings.items())
    return f"""
IN_MODEL = False
{setup}
client = {make}
{assignments}client.write_request_data = os.path.join(FOLDER, {file!r})
def run(s):
    path = client.write_request_data
    if os.path.exists(path):
        os.remove(path)
    client.solve(s.objective, s.lst, dry_run=True)
    return open(path, "rb").read().hex()
"""

# Each call defines IN_MODEL (whether it reads a Model) and run(s), its
# outcome as text.
OPERATIONS = {
    "Model.to_unconstrained_poly": """
IN_MODEL = True
def run(s):
    return repr(sorted(s.model.to_unconstrained_poly().as_dict().items()))
""",
    "Model.get_variables": """
IN_MODEL = True
def run(s):
    return repr([str(v) for v in s.model.get_variables(with_penalty=True)])
""",
    "Model.to_intermediate_model": """
IN_MODEL = True
def run(s):
    converted, mapping = s.model.to_intermediate_model(vantrel.AcceptableDegrees({"Binary": "Quadratic"}))
    return f"{converted} | {mapping}"
""",
    "vantrel.solve": """
IN_MODEL = True
# A Python client that records what it is handed.
class Recording:
    acceptable_degrees = vantrel.AcceptableDegrees({"Binary": "Quadratic"})
    def solve(self, objective, constraints, dry_run):
        SENT.append([str(objective)] + [f"{c} {c.weight} {c.penalty}" for c in constraints])
def run(s):
    vantrel.solve(s.model, Recording(), dry_run=True)
    return repr(SENT.pop())
""",
    "GurobiClient": """
IN_MODEL = False
import gurobi_standin
standin = gurobi_standin.StandIn(STANDIN)
client = vantrel.GurobiClient(STANDIN)
client.write_request_data = os.path.join(FOLDER, "request.lp")
BUILDS = {"GRBaddvars", "GRBaddconstr", "GRBaddqconstr", "GRBaddqpterms", "GRBsetdblattr", "GRBsetdblattrelement"}
def run(s):
    standin.reset()
    client.solve(s.objective, s.lst, dry_run=True)
    return repr([line for line in standin.log() if line.split(" ", 1)[0] in BUILDS])
""",
    # A sparse dry run sends nothing.
    "VantrelAEClient": request_copy('vantrel.VantrelAEClient("tok", "http://127.0.0.1:9")', "request.json",
                                    objective_format="Sparse", solver="Pubo"),
    "BrellwinClient": request_copy('vantrel.BrellwinClient("tok", "http://127.0.0.1:9")', "request.json"),
    "FujitsuDA4Client": request_copy("vantrel.FujitsuDA4Client()", "request.json"),
    "ToshibaSQBM2Client:Qubo": request_copy("vantrel.ToshibaSQBM2Client()", "request.h5"),
    "ToshibaSQBM2Client:Qplib": request_copy("vantrel.ToshibaSQBM2Client()", "request.qplib", solver="Qplib"),
    "ToshibaSQBM2Client:Pubo": request_copy("vantrel.ToshibaSQBM2Client()", "request.h5", solver="Pubo"),
    # The copy is the model's str(): here every term of it.
    "LeapHybridCQMSamplerClient": request_copy("vantrel.LeapHybridCQMSamplerClient()", "request.txt", """
import dimod
def full_text(cqm):
    def terms(m):
        variables = sorted((v, str(m.vartype(v)), m.lower_bound(v), m.upper_bound(v)) for v in m.variables)
        return variables, sorted(m.linear.items()), sorted(m.quadratic.items()), m.offset
    return repr([terms(cqm.objective)] + [(terms(c.lhs), str(c.sense), c.rhs) for c in cqm.constraints.values()])
dimod.ConstrainedQuadraticModel.__str__ = full_text
"""),
    "Constraint.penalty": """
IN_MODEL = False
def run(s):
    return str(s.lst[1].penalty)  # the first that warns
""",
}

CLIENTS = ["GurobiClient", "VantrelAEClient", "BrellwinClient", "FujitsuDA4Client", "ToshibaSQBM2Client:Qubo",
           "ToshibaSQBM2Client:Qplib", "ToshibaSQBM2Client:Pubo", "LeapHybridCQMSamplerClient"]
ALL_ACTS = ["clear", "append", "replace", "weight", "drop"]

# The acts of each call. A conversion reads a copy of the model that shares
# its constraints: of the acts only a weight change reaches it.
TABLE = {
    "Model.to_unconstrained_poly": ALL_ACTS + ["model"],
    "Model.get_variables": ["clear", "append", "replace", "drop", "model"],
    "Model.to_intermediate_model": ["weight"],
    "vantrel.solve": ["weight"],
    **{client: ALL_ACTS for client in CLIENTS},
    "Constraint.penalty": ["weight"],
}


def indented(code):
    return "".join(f"    {line}\n" for line in code.strip("\n").splitlines())


def child_code(op, act, form, folder, standin):
    return CHILD.format(tests=TESTS, folder=folder, standin=standin, op=OPERATIONS[op], act=indented(ACTS[act]),
                        litter=indented(PENALTIES if act == "weight" else ZEROS), form=form)


def standin_for(request, op):
    return str(request.getfixturevalue("standin_path")) if op == "GurobiClient" else ""


# Each call with each of its acts, done by a `warnings.showwarning` hook or
# by a thread that the hook waits for; and its first act done by a logging
# handler that takes the warnings (logging.captureWarnings).
ROWS = [(op, act, form) for op, acts in TABLE.items() for act in acts for form in ("hook", "thread")]
ROWS += [(op, acts[0], "logging") for op, acts in TABLE.items()]


@pytest.mark.parametrize("op, act, form", ROWS, ids=["-".join(row) for row in ROWS])
def test_a_change_while_the_call_reads_gives_the_input_before_or_after(request, tmp_path, op, act, form):
    child = run_in_child(child_code(op, act, form, str(tmp_path), standin_for(request, op)), timeout=30)
    assert child.returncode == 0, child.stderr[-3000:]
    found = json.loads(child.stdout.splitlines()[-1])
    assert found["fired"]
    assert found["changed_inside"], "the input was not changed while the call waited in the hook"
    assert found["got"] in (found["before"], found["after"])


def warning_text(coefficient):
    left = "x_0 x_1 x_2" if coefficient == 1 else f"{coefficient} x_0 x_1 x_2"
    return (f"infeasible constraint {left} == 0.5: The LHS always takes an integer value, but the constraint "
            "requires to take a non-integer value. The penalty function will be 0")


# The warnings of two calls on one input, recorded by a hook that changes
# nothing, and whether the second gave what the first gave.
RECORDED = SUBJECT + """
seen = []
warnings.simplefilter({action!r})
warnings.showwarning = lambda message, *args, **kwargs: seen.append((type(message).__name__, str(message)))
s = Subject(IN_MODEL)
calls, outcomes = [], []
for _ in range(2):
    outcomes.append(run(s))
    calls.append([m for m in seen if "infeasible constraint" in m[1]])
    seen.clear()
print(json.dumps({{"calls": calls, "same": outcomes[0] == outcomes[1]}}))
"""


# A penalty whose warnings went out is stored: the next call builds nothing
# and warns no more.
@pytest.mark.parametrize("action", ["always", "default"])
@pytest.mark.parametrize("op", OPERATIONS)
def test_each_penalty_warning_comes_once_in_the_order_of_the_list(request, tmp_path, op, action):
    child = run_in_child(RECORDED.format(tests=TESTS, folder=str(tmp_path), standin=standin_for(request, op),
                                         op=OPERATIONS[op], action=action), timeout=30)
    assert child.returncode == 0, child.stderr[-3000:]
    built = [1] if op == "Constraint.penalty" else range(1, 9)  # the property builds one penalty
    found = json.loads(child.stdout)
    assert found == {"calls": [[["Warning", warning_text(k)] for k in built], []], "same": True}


# A filter that turns the warnings into errors: the call raises the first,
# and nothing reaches a Python client or a request copy. A build whose
# warning raised has failed: the same call on the same input raises again.
RAISED = SUBJECT + """
warnings.simplefilter("error")
s = Subject(IN_MODEL)
raised = []
for _ in range(2):
    try:
        run(s)
        raised.append(None)
    except Warning as w:
        raised.append([type(w).__name__, str(w)])
print(json.dumps({{"raised": raised, "sent": len(SENT), "written": sorted(os.listdir(FOLDER))}}))
"""


@pytest.mark.parametrize("op", OPERATIONS)
def test_a_warning_turned_into_an_error_raises_on_every_call_before_anything_is_sent(request, tmp_path, op):
    folder = tmp_path / "copies"
    folder.mkdir()
    child = run_in_child(RAISED.format(tests=TESTS, folder=str(folder), standin=standin_for(request, op),
                                       op=OPERATIONS[op]), timeout=30)
    assert child.returncode == 0, child.stderr[-3000:]
    assert json.loads(child.stdout) == {"raised": [["Warning", warning_text(1)]] * 2, "sent": 0, "written": []}


# Other readings that meet Python code: each snippet prints "ok" when the
# call gave what it gives on the input before or after the change.
READINGS = {
    # A value out of bounds warns while the substitution walks the terms;
    # the hook adds to the polynomial in place.
    "Poly.substitute": """
gen = vantrel.VariableGenerator()
x = gen.array("Binary", 2, name="x")
big = vantrel.sum(gen.array("Binary", 3000, name="b"))
p = 3 * x[0] + x[1]
before = p.substitute({x[0]: 5})
after = (p + big).substitute({x[0]: 5})
warnings.showwarning = lambda *a, **k: p.__iadd__(big)
got = p.substitute({x[0]: 5})
print("ok" if got in (before, after) else f"{got!r}")
""",
    "PolyArray.substitute": """
gen = vantrel.VariableGenerator()
a = gen.array("Binary", 4, name="a")
big = vantrel.sum(gen.array("Binary", 3000, name="b"))
before = [str(q) for q in a.substitute({a[0]: 5})]
# One element read already, one not yet.
changed = a.copy()
changed[0] = changed[3] = big
after = [str(q) for q in changed.substitute({a[0]: 5})]
def hook(*args, **kwargs):
    a[0] = a[3] = big
warnings.showwarning = hook
got = [str(q) for q in a.substitute({a[0]: 5})]
print("ok" if got in (before, after) else f"{got!r}")
""",
    # The hook makes so many variables that the records move.
    "Model.get_variables": """
gen = vantrel.VariableGenerator()
x = gen.array("Binary", 3, name="x")
model = vantrel.Model(x[0] + x[1], vantrel.equal_to(x[0] * x[1] * x[2], 0.5, "w"))
before = [str(v) for v in model.get_variables(with_penalty=True)]
warnings.showwarning = lambda *a, **k: gen.array("Binary", 200000, name="y")
got = [str(v) for v in model.get_variables(with_penalty=True)]
print("ok" if got == before else f"{got!r}")
""",
    # A Python client that adds to the objective it was converted from: the
    # answers are scored on the objective that was solved.
    "vantrel.solve scores on the objective solved": """
import datetime
gen = vantrel.VariableGenerator()
x = gen.array("Binary", 2, name="x")
model = vantrel.Model(x[0] + 2 * x[1])
class Client:
    acceptable_degrees = vantrel.AcceptableDegrees({"Binary": "Quadratic"})
    def solve(self, objective, constraints, dry_run):
        model.__iadd__(100 * x[0])
        class Reply:
            _solutions = [([1.0, 1.0], datetime.timedelta(milliseconds=1))]
            _response_time = _execution_time = datetime.timedelta(milliseconds=1)
        return Reply()
result = vantrel.solve(model, Client())
print("ok" if result.best.objective == 3.0 else f"{result.best.objective!r}")
""",
    # A finalizer that uses the list while it is emptied.
    "ConstraintList.clear": """
gen = vantrel.VariableGenerator()
x = gen.array("Binary", 2, name="x")
class Noted(vantrel.Constraint):
    def __del__(self):
        lst.append(vantrel.equal_to(x[0], 1, "late"))
        len(lst), [str(c) for c in lst]
lst = vantrel.ConstraintList([Noted(x[0] + x[1], eq=1, penalty=x[0] + x[1]) for _ in range(64)])
lst.clear()
print("ok" if all(c.label == "late" for c in lst) else f"{[c.label for c in lst]!r}")
""",
    # A pretty-printer that makes variables while it prints one.
    "Variable._repr_pretty_": """
gen = vantrel.VariableGenerator()
v = gen.scalar("Integer", bounds=(-3, 7), name="v").as_variable()
expected = 'Variable({"name": v, "id": 0, "type": Integer, "lower_bound": -3, "upper_bound": 7,})'
class Printer:
    def __init__(self):
        self.out = []
    def group(self, indent, start, end):
        printer = self
        class Group:
            def __enter__(self):
                printer.out.append(start)
            def __exit__(self, *args):
                printer.out.append(end)
        return Group()
    def breakable(self, sep=" "):
        self.out.append(sep)
    def text(self, s):
        gen.array("Binary", 20000)
        self.out.append(s)
printer = Printer()
v._repr_pretty_(printer, False)
got = "".join(printer.out)
print("ok" if got == expected else got)
""",
}

READING = """
import warnings
import vantrel
warnings.simplefilter("always")
{code}
"""


@pytest.mark.parametrize("reading", READINGS)
def test_a_reading_that_meets_python_code_gives_the_input_before_or_after(reading):
    child = run_in_child(READING.format(code=READINGS[reading]), timeout=30)
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.splitlines()[-1] == "ok"
