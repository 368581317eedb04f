"""The IPython pretty form of every printable class keeps every value.

Each case builds an instance with arrays of reals, integers, bools, texts and
objects, empty arrays and nested objects where the class has them, prints it
through a printer laid out as IPython's RepresentationPrinter lays out a group
that does not fit (every breakable starts a line at the indentation of the
groups open there), and checks that the lines hold the values of the class's
one-line text in the same order, with no element line left empty.

The one-line text is str() for the client records (their JSON) and repr() for
the result classes and Variable, whose pretty forms are built from the repr
forms of their members (Poly(...), datetime.timedelta(...)).
"""

import datetime
import json
import re

import dwave.system.samplers
import pytest

import brellwin_peer
import fujitsu_peer
import gurobi_standin
import hitachi_peer
import solve_clients
import sqbm_peer
import vantrel
from dwave_peer import recording_sampler
from engine_peer import RESULT, serve_sync


class BreakingPrinter:
    """IPython's printer where nothing fits: records every call."""

    def __init__(self):
        self.calls = []
        self.lines = [""]
        self.indentation = 0

    def text(self, obj):
        self.calls.append(("text", obj))
        self.lines[-1] += obj

    def breakable(self, sep=" "):
        self.calls.append(("breakable", sep))
        self.lines.append(" " * self.indentation)

    def group(self, indent=0, open="", close=""):
        self.calls.append(("group", indent, open, close))
        return _Group(self, indent, open, close)

    def pretty(self, obj):
        self.calls.append(("pretty", obj))
        if hasattr(obj, "_repr_pretty_"):
            obj._repr_pretty_(self, False)
        else:
            self.text(repr(obj))


class _Group:
    def __init__(self, printer, indent, open, close):
        self.printer, self.indent, self.open, self.close = printer, indent, open, close

    def __enter__(self):
        self.printer.text(self.open)
        self.printer.indentation += self.indent

    def __exit__(self, *args):
        self.printer.indentation -= self.indent
        self.printer.text(self.close)


_TIMEDELTA = re.compile(r"datetime\.timedelta\(([^)]*)\)")
_TOKEN = re.compile(r'"(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|[A-Za-z_][A-Za-z_0-9.\']*|<[^>]*>')


def _seconds(match):
    arguments = dict(part.split("=") for part in match.group(1).split(", ") if "=" in part)
    positional = [part for part in match.group(1).split(", ") if part and "=" not in part]
    units = dict(zip(["days", "seconds", "microseconds"], positional))
    units.update(arguments)
    return repr(datetime.timedelta(**{k: float(v) for k, v in units.items()}).total_seconds())


# The chains of a graph conversion: NumPy arrays in repr, lists of ids in the pretty form.
_NUMPY_ARRAY = re.compile(r"array\((\[[^\]]*\]), dtype=\w+\)")


def values(text):
    """The values of a printed text in order: texts (quoted or not), numbers
    (as floats), words; durations as seconds."""
    text = _NUMPY_ARRAY.sub(r"\1", _TIMEDELTA.sub(_seconds, text))
    out = []
    for token in _TOKEN.findall(text):
        if token[0].isdigit() or token[0] == "-":
            out.append(float(token))
        elif token[0] == '"':
            out.append(json.loads(token))
        else:
            out.append(token)
    return out


def printed(obj):
    printer = BreakingPrinter()
    assert obj._repr_pretty_(printer, False) is None
    return printer


def check_pretty(obj, one_line):
    printer = printed(obj)
    opening = printer.calls[0]
    assert opening[0] == "group"
    # Every line holds a value or a bracket: none is empty, none a lone comma.
    for line in printer.lines:
        assert line.strip(" ,") != "", printer.lines
    text = "\n".join(printer.lines)
    assert text.startswith(opening[2]) and text.endswith(opening[3])
    inner = text[len(opening[2]):len(text) - len(opening[3])]
    expected = one_line(obj)
    name = opening[2][:-2]  # "Name({" or "Name(["
    if expected.startswith(name + "("):
        expected = expected[len(name) + 1:-1]
    assert values(inner) == values(expected)
    return printer.lines


# --- instances -------------------------------------------------------------------


def dwave_parameters(p):
    p.anneal_offsets = [1.0, -2.0, 0.5, 1e-05, 1e+16]
    p.anneal_schedule = [(0.0, 0.0), (10.5, 1.0)]
    p.initial_state = {3: 1, 1: -1}
    p.label = 'a "quoted" label'
    p.num_reads = 3
    p.auto_scale = True
    p.flux_biases = []
    return p


def dwave_client():
    c = vantrel.DWaveSamplerClient()
    c.token = "secret"
    dwave_parameters(c.parameters)
    return c


def gurobi_result(request):
    standin = gurobi_standin.StandIn(request.getfixturevalue("standin_path"))
    request.addfinalizer(standin.reset)
    standin.fake_pool(2)
    gen = vantrel.VariableGenerator()
    n = gen.array("Integer", 2, bounds=(-2, 3))
    r = gen.array("Real", 1, bounds=(-0.5, 4))
    m = gen.array("Integer", 1, bounds=(1, 4))
    return vantrel.GurobiClient(standin.path).solve(n[0] + 2 * n[1] - r[0] + m[0])


def gurobi_client(request):
    c = vantrel.GurobiClient(str(request.getfixturevalue("standin_path")))
    c.parameters.threads = 4
    c.parameters.time_limit = 2.5
    c.parameters.log_to_console = True
    c.parameters.wls_secret = "hidden"
    return c


def engine_result(request):
    peer = request.getfixturevalue("peer")
    request.getfixturevalue("fast_retries")
    serve_sync(peer, RESULT)
    q = vantrel.VariableGenerator().array("Binary", 3)
    return vantrel.VantrelAEClient("tok", peer.url).solve(q[0] * q[1] - q[2])


def web_peer(request):
    request.getfixturevalue("fast_retries")
    return request.getfixturevalue("peer")


def fujitsu_result(request):
    peer = web_peer(request)
    fujitsu_peer.mount(peer)
    q = vantrel.VariableGenerator().array("Binary", 4)
    return fujitsu_peer.client(peer).solve(q[0] - q[1])


def hitachi_result(request):
    peer = web_peer(request)
    hitachi_peer.mount(peer)
    c = hitachi_peer.client(peer)
    c.parameters.outputs.averaged_energy = True
    c.parameters.outputs.averaged_spins = True
    c.parameters.outputs.num_outputs = 2
    s = vantrel.VariableGenerator().array("Ising", 3)
    return c.solve(s[0] * s[1] - s[2])


def sqbm_result(request):
    peer = web_peer(request)
    sqbm_peer.mount(peer)
    peer.script(sqbm_peer.BASE + "/solver/qubo", {"json": {
        "value": -3, "result": [1, 0], "others": [{"value": -2, "result": [0, 1], "count": 2}],
        "id": "abc", "time": 90061.5, "wait": -1.5, "message": "done", "runs": 4, "count": 1,
        "param": {"steps": 0, "dt": 2.5}}}, method="POST")
    x = vantrel.VariableGenerator().array("Binary", 3)
    return sqbm_peer.client(peer).solve(x[0] * x[1] + 5)


def brellwin_result(request):
    peer = web_peer(request)
    brellwin_peer.mount(peer)
    q = vantrel.VariableGenerator().array("Binary", 3)
    return brellwin_peer.client(peer).solve(q[0] * q[1] - q[0])


def solved():
    gen = vantrel.VariableGenerator()
    q = gen.array("Binary", 2)
    n = gen.array("Integer", 1, bounds=(0, 2))
    model = vantrel.Model(q[0] + 2 * q[1] * n[0] - n[0], vantrel.equal_to(q[0] + q[1], 1))
    return vantrel.solve(model, solve_clients.BruteForceClient(), num_solves=1)


def dwave_solved(request):
    monkeypatch = request.getfixturevalue("monkeypatch")
    monkeypatch.setattr(dwave.system.samplers, "DWaveSampler", recording_sampler())
    q = vantrel.VariableGenerator().array("Binary", 3)
    return vantrel.solve(q[0] * q[1] - q[2] + q[1] * q[2], vantrel.DWaveSamplerClient())


def hitachi_client():
    c = vantrel.HitachiClient()
    c.parameters.num_executions = 2
    return c


def hitachi_outputs():
    outputs = vantrel.HitachiClient().parameters.outputs
    outputs.averaged_spins = True
    outputs.num_outputs = 2
    return outputs


def hitachi_temperature():
    p = vantrel.HitachiClient().parameters.parameters
    p.temperature_initial = 10.5
    p.temperature_target = 0.01
    p.temperature_num_steps = 100
    return p


def brellwin_outputs():
    outputs = vantrel.BrellwinClient().parameters.outputs
    outputs.energies = True
    outputs.sort = False
    outputs.num_outputs = 3
    return outputs


def fujitsu_parameters():
    p = vantrel.FujitsuDA4Client().parameters
    p.time_limit_sec = 10
    p.target_energy = -1.5
    p.penalty_coef = 2
    return p


def engine_parameters():
    p = vantrel.VantrelAEClient().parameters
    p.time_limit_ms = 1000
    p.num_gpus = 2
    p.duplicate_solutions = True
    return p


def brellwin_client():
    c = vantrel.BrellwinClient()
    c.parameters.timeout = 1.5
    return c


def leap(kind):
    c = kind()
    c.parameters.label = "hybrid"
    c.parameters.time_limit = datetime.timedelta(seconds=5)
    return c


RECORDS = {
    "DWaveSamplerClient.Parameters": lambda request: dwave_parameters(vantrel.DWaveSamplerClient.Parameters()),
    "DWaveSamplerClient": lambda request: dwave_client(),
    "GurobiClient": gurobi_client,
    "GurobiClient.Parameters": lambda request: gurobi_client(request).parameters,
    "GurobiClient.Result": gurobi_result,
    "VantrelAEClient": lambda request: vantrel.VantrelAEClient("tok"),
    "VantrelAEClient.Result": engine_result,
    "VantrelAEClient.Result.Solution": lambda request: engine_result(request).solutions[0],
    "FujitsuDA4Client": lambda request: vantrel.FujitsuDA4Client(),
    "FujitsuDA3cClient": lambda request: vantrel.FujitsuDA3cClient(),
    "ToshibaSQBM2Client": lambda request: vantrel.ToshibaSQBM2Client(),
    "HitachiClient": lambda request: hitachi_client(),
    "HitachiClient.Parameters": lambda request: hitachi_client().parameters,
    "HitachiClient.Parameters.Outputs": lambda request: hitachi_outputs(),
    "BrellwinClient": lambda request: brellwin_client(),
    "BrellwinClient.Parameters": lambda request: brellwin_client().parameters,
    "BrellwinClient.Parameters.Outputs": lambda request: brellwin_outputs(),
    "HitachiClient.Parameters.TemperatureParameters": lambda request: hitachi_temperature(),
    "FujitsuDA4Client.Parameters": lambda request: fujitsu_parameters(),
    "VantrelAEClient.Parameters": lambda request: engine_parameters(),
    "LeapHybridSamplerClient": lambda request: leap(vantrel.LeapHybridSamplerClient),
    "LeapHybridSamplerClient.Parameters": lambda request: leap(vantrel.LeapHybridSamplerClient).parameters,
    "LeapHybridCQMSamplerClient": lambda request: leap(vantrel.LeapHybridCQMSamplerClient),
    "FujitsuDA4Client.Result": fujitsu_result,
    "FujitsuDA4Client.QuboSolutionList": lambda request: fujitsu_result(request).qubo_solution,
    "FujitsuDA4Client.QuboSolution": lambda request: fujitsu_result(request).qubo_solution.solutions[0],
    "FujitsuDA4Client.Progress": lambda request: fujitsu_result(request).qubo_solution.progress[0],
    "FujitsuDA4Client.SolverTiming": lambda request: fujitsu_result(request).qubo_solution.timing,
    "HitachiClient.Result": hitachi_result,
    "HitachiClient.Result.Result": lambda request: hitachi_result(request).result,
    "ToshibaSQBM2Client.Result": sqbm_result,
    "ToshibaSQBM2Client.Solution": lambda request: sqbm_result(request).others[0],
    "ToshibaSQBM2Client.Parameters": lambda request: sqbm_result(request).param,
    "BrellwinClient.Result": brellwin_result,
    "BrellwinClient.Result.ExecutionTime": lambda request: brellwin_result(request).execution_time,
    "BrellwinClient.Result.ExecutionParameters": lambda request: brellwin_result(request).execution_parameters,
}

RESULTS = {
    "Values": lambda request: solved().best.values,
    "Result.Solution": lambda request: solved().best,
    "Result.SolutionList": lambda request: solved().solutions,
    "Result.ValuesList": lambda request: solved().intermediate.values_list,
    "Result.ModelConversion": lambda request: solved().intermediate,
    "IntermediateMapping": lambda request: solved().intermediate.mapping,
    "Result": lambda request: solved(),
    "Variable": lambda request: vantrel.VariableGenerator().array("Integer", 1, bounds=(-1, 2.5))[0].as_variable(),
    "Result.GraphConversion": lambda request: dwave_solved(request).embedding,
    "Graph": lambda request: dwave_solved(request).embedding.dst_graph,
    "ChainBreakFractions": lambda request: dwave_solved(request).embedding.chain_break_fractions,
    "Result (embedded)": lambda request: dwave_solved(request),
}


@pytest.mark.parametrize("make", RECORDS.values(), ids=RECORDS.keys())
def test_record_pretty_form_keeps_the_values_of_str(request, make):
    check_pretty(make(request), str)


@pytest.mark.parametrize("make", RESULTS.values(), ids=RESULTS.keys())
def test_result_pretty_form_keeps_the_values_of_repr(request, make):
    check_pretty(make(request), repr)


def test_real_array_elements_keep_their_lines(request):
    """One element a line at its depth (each its own indented string), reals
    of arrays nested in arrays included."""
    lines = check_pretty(gurobi_result(request), str)
    start = lines.index('    "x": [')
    assert lines[start:start + 6] == ['    "x": [', "        -2.0,", "        -2.0,", "        -0.5,", "        1.0",
                                      "    ],"]
    start = lines.index('    "xn": [')
    assert lines[start + 1:start + 7] == ["        [", "            -2.0,", "            -2.0,", "            -0.5,",
                                          "            1.0", "        ],"]
    p = BreakingPrinter()
    dwave_parameters(vantrel.DWaveSamplerClient.Parameters())._repr_pretty_(p, False)
    start = p.lines.index('    "anneal_offsets": [')
    assert p.lines[start:start + 7] == ['    "anneal_offsets": [', "        1.0,", "        -2.0,", "        0.5,",
                                        "        1e-05,", "        1e+16", "    ],"]
    assert '    "flux_biases": [],' in p.lines
