"""GurobiClient against the stand-in Gurobi library (a C library of the tests'
own, loaded by library_path): parameters and their names, the model the
client builds, solving against brute force, the pool, files, printing, and
the real library of the gurobipy wheel for loading, version and licence."""

import datetime
import itertools
import json
import logging
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np
import pytest
import vantrel

import gurobi_standin
from helpers import DEFAULT_SIGINT, LayoutPrinter, interrupted_once_ready, read_line_within, run_in_child

GurobiClient = vantrel.GurobiClient
Status = GurobiClient.Result.OptimizationStatusCode


@pytest.fixture
def standin(standin_path):
    lib = gurobi_standin.StandIn(standin_path)
    yield lib
    lib.reset()


@pytest.fixture
def client(standin):
    return GurobiClient(standin.path)


@pytest.fixture
def gen():
    return vantrel.VariableGenerator()


def python_name(gurobi_name):
    """The documented rule, written independently of the client."""
    out = []
    for i, c in enumerate(gurobi_name):
        if i and c.isupper():
            before = gurobi_name[i - 1]
            after_lower = i + 1 < len(gurobi_name) and gurobi_name[i + 1].islower()
            if before.islower() or (before.isupper() and after_lower):
                out.append("_")
        out.append(c.lower())
    return "".join(out)


# Words that Gurobi writes wholly in capitals.
UPPER_WORDS = {"bqp", "cg", "cs", "csapi", "cstls", "gub", "id", "iis", "json", "lp", "mip", "miqcp", "mir", "nlp",
               "obbt", "psd", "qcp", "rins", "rlt", "ts", "wls"}


def gurobi_name(python_name):
    """The way back: each word capitalised, the words above in capitals."""
    return "".join(w.upper() if w in UPPER_WORDS else w.capitalize() for w in python_name.split("_"))


PARAMETER_NAMES = [k for k, v in vars(GurobiClient.Parameters).items() if isinstance(v, property)]

def value_for(parameters, name):
    """A value the property takes: tried from the narrowest setter; each kind
    refuses the values tried before its own."""
    for value in (pathlib.Path("/tmp/p"), "text", 0.25, 7, True):
        try:
            setattr(parameters, name, value)
            return value
        except TypeError:
            continue
    raise AssertionError(name)


class TestParameterTable:
    def test_186_rows_log_to_console_first_then_by_python_name(self):
        assert len(PARAMETER_NAMES) == 186
        assert PARAMETER_NAMES[0] == "log_to_console"
        rest = PARAMETER_NAMES[1:]
        assert rest == sorted(rest, key=lambda n: n.encode())

    def test_every_row_sent_under_its_gurobi_name_in_table_order(self, client, standin, gen):
        x = gen.array("Binary", 2)
        p = client.parameters
        given = {name: value_for(p, name) for name in PARAMETER_NAMES}
        standin.reset()
        client.solve(x[0] + x[1], dry_run=True)
        sent = [line.split(" ", 2) for line in standin.log() if line.startswith("GRBset") and "param" in line]
        assert len(sent) == 186
        # The name rule, both ways: each Gurobi name maps to the property in
        # the same position, and no two rows share a Python name.
        assert [python_name(name) for _, name, _ in sent] == PARAMETER_NAMES
        assert [name for _, name, _ in sent] == [gurobi_name(name) for name in PARAMETER_NAMES]
        assert len(set(name for _, name, _ in sent)) == 186
        for (function, _, text), name in zip(sent, PARAMETER_NAMES):
            value = given[name]
            if isinstance(value, bool):
                assert (function, text) == ("GRBsetintparam", "1")
            elif isinstance(value, int):
                assert (function, text) == ("GRBsetintparam", "7")
            elif isinstance(value, float):
                assert (function, text) == ("GRBsetdblparam", "0.25")
            elif isinstance(value, pathlib.Path):
                assert (function, text) == ("GRBsetstrparam", "/tmp/p")
            else:
                assert (function, text) == ("GRBsetstrparam", "text")

    @pytest.mark.parametrize("gurobi_name, expected", [
        ("LogToConsole", "log_to_console"), ("BarQCPConvTol", "bar_qcp_conv_tol"), ("BQPCuts", "bqp_cuts"),
        ("CSAppName", "cs_app_name"), ("CSAPIAccessID", "csapi_access_id"), ("CSTLSInsecure", "cstls_insecure"),
        ("FeasRelaxBigM", "feas_relax_big_m"), ("GUBCoverCuts", "gub_cover_cuts"),
        ("JSONSolDetail", "json_sol_detail"), ("ModKCuts", "mod_k_cuts"), ("OBBT", "obbt"),
        ("PreQLinearize", "pre_q_linearize"), ("StrongCGCuts", "strong_cg_cuts"), ("TSPort", "ts_port"),
        ("WLSTokenDuration", "wls_token_duration"),
    ])
    def test_name_rule_examples(self, gurobi_name, expected):
        assert python_name(gurobi_name) == expected
        assert expected in PARAMETER_NAMES

    @pytest.mark.parametrize("name, kind", [
        ("iteration_limit", float), ("node_limit", float), ("improve_start_nodes", float), ("heuristics", float),
        ("solution_limit", int), ("start_node_limit", int), ("license_id", int), ("wls_token_duration", int),
        ("sol_files", str), ("log_file", pathlib.Path), ("nodefile_dir", pathlib.Path),
        ("result_file", pathlib.Path), ("time_limit", datetime.timedelta), ("tune_time_limit", datetime.timedelta),
        ("improve_start_time", float), ("cs_idle_timeout", int), ("log_to_console", bool),
    ])
    def test_kinds_that_names_do_not_tell(self, client, name, kind):
        value = {float: 2.5, int: 3, str: "s", pathlib.Path: "/a/b", bool: True,
                 datetime.timedelta: datetime.timedelta(seconds=3)}[kind]
        setattr(client.parameters, name, value)
        assert isinstance(getattr(client.parameters, name), kind)
        setattr(client.parameters, name, None)
        assert getattr(client.parameters, name) is None


def signatures(cls, name):
    """The first lines of a property's getter and setter texts (None for a
    read-only property)."""
    prop = vars(cls)[name]
    first = lambda f: f.__doc__.splitlines()[0] if f is not None else None
    return first(prop.fget), first(prop.fset)


# The getter and setter of every parameter kind; a setter shows its argument
# without None and takes None all the same.
KIND_SIGNATURES = {
    bool: ("(self) -> bool | None", "(self, arg: bool, /) -> None"),
    int: ("(self) -> int | None", "(self, arg: int, /) -> None"),
    float: ("(self) -> float | None", "(self, arg: float, /) -> None"),
    str: ("(self) -> str | None", "(self, arg: str, /) -> None"),
    pathlib.Path: ("(self) -> pathlib.Path | None", "(self, arg: str | os.PathLike, /) -> None"),
    datetime.timedelta: ("(self) -> datetime.timedelta | None",
                         "(self, arg: float | datetime.timedelta, /) -> None"),
}


def members(cls):
    """Properties and methods in the order the class registers them."""
    return [n for n, a in vars(cls).items()
            if not isinstance(a, type) and (not n.startswith("__") or n in ("__str__", "__repr__"))]

NDARRAY = "numpy.ndarray[dtype=float64, writable=False]"


class TestSignatures:
    @pytest.mark.parametrize("name, kind", [
        ("log_to_console", bool), ("threads", int), ("mip_gap", float), ("cloud_host", str),
        ("log_file", pathlib.Path), ("time_limit", datetime.timedelta), ("tune_time_limit", datetime.timedelta),
        ("improve_start_time", float), ("cs_idle_timeout", int),
    ])
    def test_parameter_kinds(self, name, kind):
        assert signatures(GurobiClient.Parameters, name) == KIND_SIGNATURES[kind]

    def test_every_parameter_shows_its_kind(self, client):
        for name in PARAMETER_NAMES:
            value = value_for(client.parameters, name)
            read = getattr(client.parameters, name)
            kind = pathlib.Path if isinstance(read, pathlib.Path) else type(read)
            assert signatures(GurobiClient.Parameters, name) == KIND_SIGNATURES[kind], (name, value)
            setattr(client.parameters, name, None)
            assert getattr(client.parameters, name) is None

    @pytest.mark.parametrize("name, expected", [
        ("library_path", ("(self) -> str | None", "(self, arg: str, /) -> None")),
        ("write_request_data", ("(self) -> str | None", "(self, arg: str, /) -> None")),
        ("write_response_data", ("(self) -> str | None", "(self, arg: str, /) -> None")),
        ("parameters", ("(self) -> vantrel.GurobiClient.Parameters", None)),
        ("version", ("(self) -> str", None)),
        ("acceptable_degrees", ("(self) -> vantrel.AcceptableDegrees", None)),
    ])
    def test_client_properties(self, name, expected):
        assert signatures(GurobiClient, name) == expected

    @pytest.mark.parametrize("cls, name, lines", [
        (GurobiClient, "__init__", ["(self) -> None", "(self, library_path: str) -> None"]),
        (GurobiClient, "solve", [
            f"(self, {args}, dry_run: typing.Literal[{flag}]{default}) -> {result}"
            for flag, default, result in (("False", " = False", "vantrel.GurobiClient.Result"), ("True", "", "None"))
            for args in ("objective: vantrel.Poly | vantrel.Matrix",
                         "constraint: vantrel.Constraint | vantrel.ConstraintList",
                         "objective: vantrel.Poly | vantrel.Matrix, "
                         "constraint: vantrel.Constraint | vantrel.ConstraintList")]),
        (GurobiClient, "tune", ["(self, objective: vantrel.Poly | vantrel.Matrix) -> None",
                                "(self, constraint: vantrel.Constraint | vantrel.ConstraintList) -> None",
                                "(self, objective: vantrel.Poly | vantrel.Matrix, "
                                "constraint: vantrel.Constraint | vantrel.ConstraintList) -> None"]),
        *[(cls, name, ["(self) -> str"]) for cls in (GurobiClient, GurobiClient.Parameters, GurobiClient.Result)
          for name in ("__str__", "__repr__")],
        *[(cls, "_repr_pretty_", ["(self, arg0: object, arg1: bool, /) -> None"])
          for cls in (GurobiClient, GurobiClient.Parameters, GurobiClient.Result)],
    ])
    def test_methods(self, cls, name, lines):
        doc = getattr(cls, name).__doc__.splitlines()
        assert [line[len(name):] for line in doc if line.startswith(name + "(")] == lines

    # Without help text a property shows its signature alone.
    @pytest.mark.parametrize("name, text", [("library_path", "(self) -> str | None"), ("version", "(self) -> str")])
    def test_undocumented_client_properties(self, name, text):
        assert vars(GurobiClient)[name].__doc__ == vars(GurobiClient)[name].fget.__doc__ == text

    @pytest.mark.parametrize("cls, names", [
        (GurobiClient, ["library_path", "write_request_data", "write_response_data", "parameters",
                        "version", "acceptable_degrees", "solve", "tune", "__str__", "__repr__", "_repr_pretty_"]),
        (GurobiClient.Result, ["status", "runtime", "obj_val", "obj_bound", "obj_bound_c", "mip_gap", "int_vio",
                               "bound_vio", "constr_vio", "iter_count", "bar_iter_count", "node_count",
                               "farkas_proof", "sol_count", "pool_obj_bound", "pool_obj_val", "var_names", "x", "xn",
                               "time_stamps", "__str__", "__repr__", "_repr_pretty_"]),
    ])
    def test_registration_order(self, cls, names):
        assert members(cls) == names

    def test_settings_take_none(self, client):
        for name in ("library_path", "write_request_data", "write_response_data"):
            setattr(client, name, None)
            assert getattr(client, name) is None

    @pytest.mark.parametrize("name, result", [
        ("status", "vantrel.GurobiClient.Result.OptimizationStatusCode"),
        ("runtime", "datetime.timedelta"),
        *[(name, "float | None") for name in ("obj_val", "obj_bound", "obj_bound_c", "mip_gap", "int_vio",
                                              "bound_vio", "constr_vio", "iter_count", "node_count",
                                              "farkas_proof", "pool_obj_bound")],
        ("bar_iter_count", "int | None"),
        ("sol_count", "int | None"),
        ("pool_obj_val", f"{NDARRAY} | None"),
        ("x", f"{NDARRAY} | None"),
        ("xn", f"list[{NDARRAY}] | None"),
        ("var_names", "list[str] | None"),
        ("time_stamps", "list[tuple[float, datetime.timedelta]]"),
    ])
    def test_result_properties(self, name, result):
        assert signatures(GurobiClient.Result, name) == (f"(self) -> {result}", None)

    def test_result_properties_in_registration_order(self):
        assert [k for k, v in vars(GurobiClient.Result).items() if isinstance(v, property)] == [
            "status", "runtime", "obj_val", "obj_bound", "obj_bound_c", "mip_gap", "int_vio", "bound_vio",
            "constr_vio", "iter_count", "bar_iter_count", "node_count", "farkas_proof", "sol_count",
            "pool_obj_bound", "pool_obj_val", "var_names", "x", "xn", "time_stamps"]


class TestParameterValues:
    def test_nothing_set_sends_only_log_to_console_0(self, client, standin, gen):
        x = gen.array("Binary", 1)
        standin.reset()
        client.solve(x[0], dry_run=True)
        assert [l for l in standin.log() if "param" in l] == ["GRBsetintparam LogToConsole 0"]

    def test_table_order_not_assignment_order(self, client, standin, gen):
        x = gen.array("Binary", 1)
        client.parameters.threads = 4
        client.parameters.mip_gap = 0.01
        client.parameters.log_to_console = True
        standin.reset()
        client.solve(x[0], dry_run=True)
        assert [l for l in standin.log() if "param" in l] == [
            "GRBsetintparam LogToConsole 1", "GRBsetdblparam MIPGap 0.01", "GRBsetintparam Threads 4"]

    @pytest.mark.parametrize("value", [120.0, 120, datetime.timedelta(minutes=2)])
    def test_duration_goes_as_seconds(self, client, standin, gen, value):
        client.parameters.time_limit = value
        assert client.parameters.time_limit == datetime.timedelta(minutes=2)
        standin.reset()
        client.solve(gen.array("Binary", 1)[0], dry_run=True)
        assert "GRBsetdblparam TimeLimit 120" in standin.log()

    # Any other number is its float(); a timedelta its whole microseconds
    # divided once (a division of its milliseconds would round twice).
    @pytest.mark.parametrize("value, seconds", [
        (True, 1.0), (np.float32(1.5), 1.5), (type("Seconds", (float,), {})(2.5), 2.5), (np.int64(7), 7.0),
        (datetime.timedelta(microseconds=795872189154054), 795872189.154054)])
    def test_duration_takes_what_float_takes(self, client, value, seconds):
        client.parameters.time_limit = value
        assert json.loads(str(client.parameters)) == {"time_limit": seconds}

    @pytest.mark.parametrize("seconds, read", [(10.1, (10, 99999)), (0.3, (0, 300000)), (1e-7, (0, 0)),
                                               (86400.5, (86400, 500000))])
    def test_duration_reads_back_split_from_its_seconds(self, client, seconds, read):
        client.parameters.time_limit = seconds
        assert client.parameters.time_limit == datetime.timedelta(seconds=read[0], microseconds=read[1])

    def test_unset_empty_text_and_path(self, client, standin, gen):
        p = client.parameters
        p.threads = 3
        p.threads = None
        p.cloud_host = ""
        p.log_file = pathlib.Path("/tmp/gurobi.log")
        standin.reset()
        client.solve(gen.array("Binary", 1)[0], dry_run=True)
        log = standin.log()
        assert not any("Threads" in line for line in log)
        assert "GRBsetstrparam CloudHost " in log
        assert "GRBsetstrparam LogFile /tmp/gurobi.log" in log

    @pytest.mark.parametrize("name, value", [
        ("log_to_console", 1), ("log_to_console", 0), ("threads", 1.5), ("threads", 2**31), ("threads", "4"),
        ("mip_gap", "0.1"), ("cloud_host", 3), ("cloud_host", b"x"), ("time_limit", "1"),
        ("improve_start_time", datetime.timedelta(seconds=1)),
    ])
    def test_wrong_types_are_refused(self, client, name, value):
        with pytest.raises(TypeError):
            setattr(client.parameters, name, value)
        assert getattr(client.parameters, name) is None

    def test_refused_parameter_stops_the_build(self, client, standin, gen):
        standin.refuse_parameter("Threads")
        client.parameters.threads = 4
        client.parameters.zero_obj_nodes = 1
        standin.reset()
        standin.refuse_parameter("Threads")
        with pytest.raises(RuntimeError, match=re.escape(
                "failed to call Gurobi C API GRBsetintparam(env_, name.c_str(), value):10007: "
                "Unknown parameter 'Threads'")):
            client.solve(gen.array("Binary", 1)[0])
        assert not any("ZeroObjNodes" in line for line in standin.log())
        assert "GRBoptimize" not in standin.log()

    def test_copies_are_independent(self, client):
        client.parameters.threads = 2
        other = vantrel.GurobiClient(client.library_path)
        import copy
        twin = copy.copy(client)
        twin.parameters.threads = 5
        assert client.parameters.threads == 2 and twin.parameters.threads == 5
        assert other.parameters.threads is None
        params = copy.deepcopy(client.parameters)
        params.threads = 9
        assert client.parameters.threads == 2 and params.threads == 9


class TestModelBuilding:
    def test_variables_bounds_and_types(self, client, standin, gen):
        b = gen.array("Binary", 1)
        i = gen.array("Integer", 1, bounds=(-2, 3))
        r = gen.array("Real", 1)
        standin.reset()
        client.solve(b[0] + i[0] + r[0] * i[0], dry_run=True)
        # Unset bounds go as infinities; Gurobi keeps a binary within [0, 1].
        assert standin.calls("GRBaddvars") == ["3 0 B[-inf,inf],I[-2,3],C[-inf,inf]"]

    def test_count_without_checks_reaches_the_highest_id(self, client, standin, gen):
        q = gen.array("Binary", 10)
        standin.reset()
        client.solve(q[0] + q[7], dry_run=True)
        assert standin.calls("GRBaddvars")[0].startswith("8 0 ")
        standin.reset()
        vantrel.solve(vantrel.Model(q[0] + q[7]), client, dry_run=True)
        # The solve road's intermediate model holds only the variables it uses.
        assert standin.calls("GRBaddvars")

    def test_objective_terms(self, client, standin, gen):
        q = gen.array("Binary", 3)
        standin.reset()
        client.solve(2 * q[0] * q[1] - q[2] + 5, dry_run=True)
        assert standin.calls("GRBaddqpterms") == ["1 [0*1:2]"]
        assert standin.calls("GRBsetdblattrelement") == ["Obj 2 -1"]
        assert standin.calls("GRBsetdblattr") == ["ObjCon 5"]

    def test_constant_objective_adds_no_variable(self, client, standin, gen):
        standin.reset()
        client.solve(vantrel.Poly(3.0), dry_run=True)
        assert standin.calls("GRBaddvars") == []
        assert standin.calls("GRBsetdblattr") == ["ObjCon 3"]
        assert standin.calls("GRBaddqpterms") == []

    @pytest.mark.parametrize("make, expected", [
        (lambda q: vantrel.less_equal(q[0] + q[1] + 2, 5), ["GRBaddconstr [0:1,1:1] < 3 ''"]),
        (lambda q: vantrel.greater_equal(q[0] - q[1], -1), ["GRBaddconstr [0:1,1:-1] > -1 ''"]),
        (lambda q: vantrel.equal_to(q[0] + q[1], 1), ["GRBaddconstr [0:1,1:1] = 1 ''"]),
        (lambda q: vantrel.clamp(q[0] + q[1], (1, 4)), ["GRBaddconstr [0:1,1:1] < 4 ''", "GRBaddconstr [0:1,1:1] > 1 ''"]),
    ])
    def test_linear_senses_and_sides(self, client, standin, gen, make, expected):
        q = gen.array("Binary", 2)
        standin.reset()
        client.solve(make(q), dry_run=True)
        assert standin.calls("GRBaddconstr") == [e[len("GRBaddconstr "):] for e in expected]

    @pytest.mark.parametrize("version, expected", [
        ((9, 1, 2), ["[] [0*1:1] < 1 ''", "[] [0*1:1] > 1 ''"]),
        ((9, 5, 0), ["[] [0*1:1] = 1 ''"]),
        ((12, 0, 3), ["[] [0*1:1] = 1 ''"]),
    ])
    def test_quadratic_equality_split_before_9_5(self, client, standin, gen, version, expected):
        q = gen.array("Binary", 2)
        standin.set_version(*version)
        client.solve(vantrel.equal_to(q[0] * q[1], 1), dry_run=True)
        assert standin.calls("GRBaddqconstr") == expected

    def test_cubic_constraint_becomes_its_weighted_penalty(self, client, standin, gen):
        q = gen.array("Binary", 3)
        constraint = vantrel.Constraint(q[0] * q[1] * q[2], eq=0, penalty=q[0] * q[1])
        standin.reset()
        client.solve(q[2], constraint * 3, dry_run=True)
        assert standin.calls("GRBaddconstr") == standin.calls("GRBaddqconstr") == []
        assert standin.calls("GRBaddqpterms") == ["1 [0*1:3]"]
        assert standin.calls("GRBsetdblattrelement") == ["Obj 2 1"]

    def test_cubic_penalty_is_refused(self, client, gen):
        q = gen.array("Binary", 3)
        with pytest.raises(ValueError, match="^the degree of the penalty polynomial is too high to solve$"):
            client.solve(q[0], vantrel.equal_to(q[0] * q[1] * q[2], 0), dry_run=True)

    def test_degree_limits(self, client, gen):
        q = gen.array("Binary", 3)
        s = gen.array("Ising", 1)
        for bad in (q[0] * q[1] * q[2], 2 * s[0]):
            with pytest.raises(ValueError, match="^the degree of the objective polynomial is too high to solve$"):
                client.solve(bad, dry_run=True)

    def test_two_allocators_are_refused(self, client, gen):
        q = gen.array("Binary", 2)
        other = vantrel.VariableGenerator().array("Binary", 2)
        with pytest.raises(ValueError, match="arithmetic operation between polynomials with different variable "
                                             "allocator is invalid"):
            client.solve(q[0], vantrel.equal_to(other[0], 1), dry_run=True)

    @pytest.mark.parametrize("dry_run", [1, 0, None])
    def test_dry_run_must_be_a_bool_object(self, client, gen, dry_run):
        with pytest.raises(TypeError):
            client.solve(gen.array("Binary", 1)[0], dry_run=dry_run)


def brute_force(variables, objective, constraints):
    """The minimum of objective over the domains, and its feasible minimisers."""
    best, where = None, []
    for values in itertools.product(*variables):
        if not all(c(values) for c in constraints):
            continue
        value = objective(values)
        if best is None or value < best - 1e-9:
            best, where = value, [values]
        elif abs(value - best) <= 1e-9:
            where.append(values)
    return best, where


def binary_case(gen):
    x = gen.array("Binary", 4)
    objective = 3 * x[0] * x[1] - 2 * x[1] * x[2] + x[2] * x[3] - x[0] + 0.5 * x[3]
    constraints = vantrel.less_equal(x[0] + x[1] + x[2], 2) + vantrel.equal_to(x[1] + x[3], 1)
    py = (lambda v: 3 * v[0] * v[1] - 2 * v[1] * v[2] + v[2] * v[3] - v[0] + 0.5 * v[3],
          [lambda v: v[0] + v[1] + v[2] <= 2, lambda v: v[1] + v[3] == 1])
    return objective, constraints, [(0, 1)] * 4, py


def integer_case(gen):
    n = gen.array("Integer", 3, bounds=(-2, 3))
    objective = (n[0] - 1) * (n[0] - 1) + n[1] * n[2] - 2 * n[2]
    constraints = vantrel.greater_equal(n[0] + n[1], 1) + vantrel.less_equal(n[1] - n[2], 0)
    py = (lambda v: (v[0] - 1) ** 2 + v[1] * v[2] - 2 * v[2],
          [lambda v: v[0] + v[1] >= 1, lambda v: v[1] - v[2] <= 0])
    return objective, constraints, [range(-2, 4)] * 3, py


CASES = [binary_case, integer_case]


class TestSolve:
    @pytest.mark.parametrize("case", CASES)
    def test_client_solve_matches_brute_force(self, client, gen, case):
        objective, constraints, domains, (f, cs) = case(gen)
        best, where = brute_force(domains, f, cs)
        result = client.solve(objective, constraints)
        assert result.status == Status.Optimal
        assert result.obj_val == pytest.approx(best)
        assert tuple(result.x) in where
        assert result.sol_count == len(result.xn) == len(result.pool_obj_val)
        assert list(result.pool_obj_val) == sorted(result.pool_obj_val)
        assert result.var_names == [f"C{i}" for i in range(len(result.x))]

    @pytest.mark.parametrize("case", CASES)
    def test_solve_and_parallel_solve_match_brute_force(self, client, gen, case):
        objective, constraints, domains, (f, cs) = case(gen)
        best, where = brute_force(domains, f, cs)
        model = vantrel.Model(objective, constraints)
        result = vantrel.solve(model, client, num_solves=2)
        assert result.best.objective == pytest.approx(best)
        assert result.best.feasible
        assert result.num_solves == 2
        results = vantrel.parallel_solve([model, model], [client, GurobiClient(client.library_path)])
        for r in results:
            assert r.best.objective == pytest.approx(best)
            assert r.best.feasible

    def test_dry_run_road_writes_once_per_attempt(self, client, standin, gen, tmp_path):
        q = gen.array("Binary", 2)
        client.write_request_data = str(tmp_path / "m.lp")
        standin.reset()
        result = vantrel.solve(vantrel.Model(q[0] - q[1]), client, dry_run=True, num_solves=3)
        assert len(standin.calls("GRBwrite")) == 3
        assert "GRBoptimize" not in standin.log()
        assert len(result.solutions) == 0
        standin.reset()
        vantrel.solve(vantrel.Model(vantrel.Poly(1.0) + 0 * q[0]), client, dry_run=True, num_solves=2)
        assert standin.calls("GRBwrite") == []

    def test_client_result_of_the_road(self, client, gen):
        q = gen.array("Binary", 2)
        result = vantrel.solve(vantrel.Model(q[0] - q[1]), client)
        raw = result.client_result
        assert isinstance(raw, GurobiClient.Result)
        assert raw.status == Status.Optimal and list(raw.x) == [0.0, 1.0]

    def test_pool_answers_are_all_feasible(self, client, gen):
        objective, constraints, domains, (f, cs) = binary_case(gen)
        result = vantrel.solve(vantrel.Model(objective, constraints), client, filter_solution=False)
        assert len(result.solutions) >= 2
        for solution in result.solutions:
            assert solution.feasible

    def test_infeasible_model_is_an_outcome(self, client, gen, tmp_path, recwarn):
        q = gen.array("Binary", 2)
        constraint = vantrel.equal_to(q[0] + q[1], 3)
        client.write_response_data = str(tmp_path / "out.sol")
        result = client.solve(q[0], constraint)
        assert result.status == Status.Infeasible
        assert result.x is None and result.obj_val is None
        assert result.sol_count == 0 and result.xn == [] and len(result.pool_obj_val) == 0
        assert not (tmp_path / "out.sol").exists()
        assert any("no solution file written" in str(w.message) for w in recwarn)
        solved = vantrel.solve(vantrel.Model(q[0], constraint), client)
        assert len(solved.solutions) == 0

    def test_unavailable_pool_vectors_leave_xn_empty(self, client, standin, gen):
        q = gen.array("Binary", 2)
        standin.set_unavailable("Xn")
        result = client.solve(q[0] - q[1])
        assert result.xn is None
        assert len(result.pool_obj_val) == result.sol_count == 4
        assert result.farkas_proof is None and result.bar_iter_count is None

    def test_an_unavailable_attribute_is_logged_at_debug_level(self, client, standin, gen, caplog):
        caplog.set_level(logging.DEBUG, logger="vantrel")
        q = gen.array("Binary", 2)
        standin.set_unavailable("ObjVal")
        assert client.solve(q[0] - q[1]).obj_val is None
        lines = [r.getMessage() for r in caplog.records if r.levelno == logging.DEBUG and "ObjVal" in r.getMessage()]
        assert lines == ['failed to query model attribute ObjVal; 10005: failed to call Gurobi C API '
                         'GRBgetdblattr(model_.get(), "ObjVal", &value):10005: Unable to retrieve attribute '
                         "'ObjVal'"]

    def test_progress_is_recorded_falling(self, client, gen):
        objective, constraints, _, _ = binary_case(gen)
        result = client.solve(objective, constraints)
        stamps = result.time_stamps
        assert stamps and stamps[-1][0] == pytest.approx(result.obj_val)
        assert all(a[0] > b[0] for a, b in zip(stamps, stamps[1:]))
        assert all(isinstance(t, datetime.timedelta) for _, t in stamps)

    def test_views_are_read_only_and_keep_the_result(self, client, gen):
        q = gen.array("Binary", 2)
        result = client.solve(q[0] - q[1])
        x = result.x
        first = result.xn[0]
        assert not x.flags.writeable and x.dtype == np.float64
        del result
        assert list(x) == [0.0, 1.0] and list(first) == [0.0, 1.0]

    def test_result_copies_own_their_vectors(self, client, gen):
        import copy
        result = client.solve(gen.array("Binary", 2)[0])
        twin = copy.copy(result)
        assert str(twin) == str(result) and twin.x is not None
        del result
        assert list(twin.x) == [0.0]

    def test_tune_loads_the_best_result(self, client, standin, gen):
        q = gen.array("Binary", 2)
        client.parameters.threads = 2
        before = str(client)
        standin.reset()
        assert client.tune(q[0] - q[1]) is None
        assert client.tune(vantrel.less_equal(q[0] + q[1], 1)) is None
        assert client.tune(q[0], vantrel.less_equal(q[0] + q[1], 1)) is None
        assert standin.log().count("GRBtunemodel") == 3
        assert standin.calls("GRBgettuneresult") == ["0"] * 3
        assert "GRBoptimize" not in standin.log() and standin.calls("GRBwrite") == []
        assert str(client) == before

    def test_tune_without_results_loads_none(self, client, standin, gen):
        client.parameters.tune_results = 0
        standin.reset()
        client.tune(gen.array("Binary", 1)[0])
        assert standin.calls("GRBgettuneresult") == []

    @pytest.mark.parametrize("leading", [0, 5])
    def test_matrix_objective(self, client, standin, recwarn, leading):
        gen = vantrel.VariableGenerator()
        gen.array("Binary", leading)
        m = gen.matrix("Binary", 2)
        m.quadratic[0, 1] = 2
        m.linear[1] = -3
        m.constant = 1
        standin.reset()
        result = client.solve(m)
        first_id = [str(w.message) for w in recwarn if "first variable id" in str(w.message)]
        assert first_id == (["the first variable id in the matrix is not 0, which may cause an inefficiency in "
                             "the solver."] if leading else [])
        assert standin.calls("GRBaddvars")[0].startswith(f"{leading + 2} 0 ")
        assert result.obj_val == -2.0

    def test_constant_objective_solves(self, client, standin):
        result = client.solve(vantrel.Poly(4.0))
        assert result.status == Status.Optimal and result.obj_val == 4.0 and list(result.x) == []
        assert client.solve(vantrel.Poly(4.0), True) is None


class TestFiles:
    # A solution file that cannot be written costs no result: the copy warning with the system's reason.
    @pytest.mark.parametrize("dry_run", [False, True])
    def test_unwritable_response_copy_keeps_the_result(self, client, gen, tmp_path, caplog, dry_run):
        path = tmp_path / "missing" / "s.sol"
        client.write_response_data = str(path)
        q = gen.array("Binary", 2)
        with caplog.at_level(logging.WARNING, logger="vantrel"):
            result = vantrel.solve(vantrel.Model(q[0] - q[1]), client, num_solves=2, dry_run=dry_run)
        written = 0 if dry_run else 2
        assert len(result.split) == 2 and (len(result.solutions) == 0) == dry_run
        assert [r.getMessage() for r in caplog.records if r.name == "vantrel" and r.levelno == logging.WARNING] == [
            "could not write the response to {}: No such file or directory".format(path)] * written

    # The model file goes before the optimisation: one that cannot be written
    # ends the call as GRBwrite's failure, with no result and nothing optimised.
    @pytest.mark.parametrize("dry_run", [False, True])
    def test_unwritable_request_copy_fails_before_optimising(self, client, standin, gen, tmp_path, caplog, dry_run):
        path = tmp_path / "missing" / "m.lp"
        client.write_request_data = str(path)
        q = gen.array("Binary", 2)
        standin.reset()
        with caplog.at_level(logging.WARNING, logger="vantrel"):
            with pytest.raises(RuntimeError) as raised:
                vantrel.solve(vantrel.Model(q[0] - q[1]), client, dry_run=dry_run)
        assert str(raised.value) == (
            "failed to call Gurobi C API GRBwrite(model_.get(), filename.string().c_str()):10013: "
            f"could not write the request to {path}: No such file or directory")
        assert standin.calls("GRBoptimize") == [] and len(standin.calls("GRBwrite")) == 1
        assert [r.getMessage() for r in caplog.records if r.name == "vantrel" and r.levelno == logging.WARNING] == []

    @pytest.mark.parametrize("extension", [".mps", ".rew", ".lp", ".rlp", ".dua", ".dlp"])
    @pytest.mark.parametrize("suffix", ["", ".gz", ".bz2", ".zip", ".7z"])
    def test_model_file_extensions(self, client, standin, gen, tmp_path, extension, suffix):
        path = tmp_path / f"model{extension}{suffix}"
        client.write_request_data = str(path)
        standin.reset()
        client.solve(gen.array("Binary", 1)[0], dry_run=True)
        # Gurobi picks the format and the compression by the name's ending.
        [written] = standin.calls("GRBwrite")
        assert written.endswith(f"/copy{extension}{suffix}") and not os.path.exists(written)
        assert path.read_text().startswith(f"model {extension} vars 1")

    @pytest.mark.parametrize("setting, value, message", [
        ("write_request_data", "m.txt", "invalid file extension .txt for saving the model. Valid extensions are "
         ".mps, .rew, .lp, or .rlp for writing the model itself, .dua or .dlp for writing the dualized model "
         "(only pure LP)."),
        ("write_request_data", "model", "invalid file extension  for saving the model."),
        ("write_response_data", "s.lp", "invalid file extension .lp for saving the solution. Valid extensions are "
         ".sol or .json."),
        ("write_request_data", "m.LP", "invalid file extension .LP for saving the model."),
        ("write_request_data", "m.gz.gz", "invalid file extension .gz for saving the model."),
        ("write_request_data", "dir.lp/.gz", "invalid file extension  for saving the model."),
        ("write_request_data", "m.lp.tar", "invalid file extension .tar for saving the model."),
        ("write_response_data", "dir\\s.lp.zip", "invalid file extension .lp for saving the solution."),
    ])
    def test_extensions_are_checked(self, client, setting, value, message):
        setattr(client, setting, "keep.sol" if setting == "write_response_data" else "keep.lp")
        with pytest.raises(ValueError, match=re.escape(message)):
            setattr(client, setting, value)
        assert getattr(client, setting) in ("keep.sol", "keep.lp")

    @pytest.mark.parametrize("value", [None, ""])
    def test_unset_or_empty_writes_nothing(self, client, standin, gen, value):
        client.write_request_data = value
        client.write_response_data = value
        assert client.write_request_data == value
        standin.reset()
        client.solve(gen.array("Binary", 1)[0])
        assert standin.calls("GRBwrite") == []

    @pytest.mark.parametrize("name", ["s.sol", "s.json", "s.sol.gz", "s.json.7z"])
    def test_solution_names_accepted(self, client, name):
        client.write_response_data = name
        assert client.write_response_data == name

    def test_a_copy_to_a_fifo_goes_the_road_of_every_copy(self, client, gen, tmp_path, caplog):
        # As the web clients' copies: a FIFO without a reader fails at once,
        # one with a reader takes the whole file.
        fifo = tmp_path / "request.lp"
        os.mkfifo(fifo)
        client.write_request_data = str(fifo)
        q = gen.array("Binary", 2)
        with caplog.at_level(logging.WARNING, logger="vantrel"):
            with pytest.raises(RuntimeError) as raised:
                vantrel.solve(vantrel.Model(q[0] - q[1]), client, dry_run=True)
        assert str(raised.value) == (
            "failed to call Gurobi C API GRBwrite(model_.get(), filename.string().c_str()):10013: "
            f"could not write the request to {fifo}: No such device or address")
        assert [r.getMessage() for r in caplog.records if r.name == "vantrel"] == []
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            vantrel.solve(vantrel.Model(q[0] - q[1]), client, dry_run=True)
            assert os.read(reader, 1 << 16).decode().startswith("model .lp vars 2")
        finally:
            os.close(reader)

    def test_solution_file(self, client, gen, tmp_path):
        q = gen.array("Binary", 2)
        client.write_response_data = str(tmp_path / "s.sol")
        client.solve(q[0] - q[1])
        assert (tmp_path / "s.sol").read_text().splitlines() == ["# Objective value = -1", "C0 0", "C1 1"]


def temp_candidate(tmp_path, kind):
    """A value of TMPDIR, TEMP or TMP: a usable folder by its name, or one
    that cannot take a private folder."""
    if kind == "refusing":
        # A folder in which not even root makes a folder.
        try:
            os.rmdir(tempfile.mkdtemp(dir="/sys"))
            pytest.skip("/sys takes new folders here")
        except OSError:
            return "/sys"
    if kind == "empty":
        return ""
    if kind in ("file", "under a file"):
        (tmp_path / "file").write_text("x")
        return str(tmp_path / "file" / ("under" if kind == "under a file" else ""))
    folder = tmp_path / kind
    if kind != "missing":
        folder.mkdir(exist_ok=True)
    # "./a": relative to the current folder, the test's own.
    return kind if kind.startswith("./") else str(folder)


class TestTemporaryFolder:
    # Gurobi writes each copy into a private folder first, made where
    # Python's tempfile.gettempdir() would look.
    @staticmethod
    def solve_with_copies(client, standin, gen, tmp_path, caplog):
        client.write_request_data = str(tmp_path / "out" / "m.lp")
        client.write_response_data = str(tmp_path / "out" / "s.sol")
        (tmp_path / "out").mkdir()
        q = gen.array("Binary", 2)
        standin.reset()
        with caplog.at_level(logging.WARNING, logger="vantrel"):
            client.solve(q[0] - q[1])
        assert [r.getMessage() for r in caplog.records if r.name == "vantrel"] == []
        assert (tmp_path / "out" / "m.lp").read_text().startswith("model .lp vars 2")
        assert (tmp_path / "out" / "s.sol").read_text().startswith("# Objective value = -1")
        # Where each copy went first: its private folder's parent.
        return {str(pathlib.Path(p).parent.parent) for p in standin.calls("GRBwrite")}

    @pytest.mark.parametrize("kind", ["missing", "file", "under a file", "refusing"])
    def test_an_unusable_tmpdir_still_writes_both_copies(self, client, standin, gen, tmp_path, caplog, monkeypatch,
                                                          kind):
        monkeypatch.setenv("TMPDIR", temp_candidate(tmp_path, kind))
        monkeypatch.delenv("TEMP", raising=False)
        monkeypatch.delenv("TMP", raising=False)
        assert self.solve_with_copies(client, standin, gen, tmp_path, caplog) == {"/tmp"}

    # (TMPDIR, TEMP, TMP) as kinds of temp_candidate (None: unset), and the
    # one that takes the private folders (a relative one by its absolute path).
    @pytest.mark.parametrize("tmpdir, temp, tmp, chosen", [
        ("./a", "b", "c", "a"),
        ("missing", "b", "c", "b"),
        (None, "b", "c", "b"),
        ("empty", "empty", "c", "c"),
        ("file", "refusing", "c", "c"),
        ("under a file", None, "c", "c"),
    ])
    def test_the_first_usable_variable_serves(self, client, standin, gen, tmp_path, caplog, monkeypatch, tmpdir,
                                              temp, tmp, chosen):
        monkeypatch.chdir(tmp_path)
        for name, kind in (("TMPDIR", tmpdir), ("TEMP", temp), ("TMP", tmp)):
            if kind is None:
                monkeypatch.delenv(name, raising=False)
            else:
                monkeypatch.setenv(name, temp_candidate(tmp_path, kind))
        assert self.solve_with_copies(client, standin, gen, tmp_path, caplog) == {str(tmp_path / chosen)}
        assert os.listdir(tmp_path / chosen) == []


class TestLibrary:
    def test_empty_library_path_is_refused(self, client):
        with pytest.raises(ValueError, match="^library_path must not be empty$"):
            GurobiClient("")
        with pytest.raises(ValueError, match="^library_path must not be empty$"):
            client.library_path = ""

    def test_missing_library(self, tmp_path, monkeypatch, caplog, gen):
        if list(pathlib.Path("/opt").glob("gurobi*/linux64/lib/libgurobi*.so")):
            pytest.skip("a Gurobi installation answers the default search")
        monkeypatch.setenv("GUROBI_HOME", str(tmp_path))
        client = GurobiClient(str(tmp_path / "nothing.so/"))
        with pytest.raises(RuntimeError, match="^library is not loaded$"):
            client.version
        with pytest.raises(RuntimeError, match="^could not find the Gurobi library$"):
            client.solve(gen.array("Binary", 1)[0], dry_run=True)
        assert any("could not find the Gurobi library in the specified path: " + str(tmp_path / "nothing.so") +
                   ". Trying to find the library in default paths" in r.getMessage() for r in caplog.records)

    def test_loading_is_logged(self, standin, tmp_path, monkeypatch, caplog):
        if list(pathlib.Path("/opt").glob("gurobi*/linux64/lib/libgurobi*.so")):
            pytest.skip("a Gurobi installation answers the default search")
        caplog.set_level(logging.DEBUG, logger="vantrel")
        monkeypatch.setenv("GUROBI_HOME", str(tmp_path))
        GurobiClient(standin.path).version
        assert [r.getMessage() for r in caplog.records] == [f"Gurobi library loaded: {standin.path}"]
        caplog.clear()
        missing = str(tmp_path / "nothing.so")
        with pytest.raises(RuntimeError, match="^library is not loaded$"):
            GurobiClient(missing).version
        lines = [(r.levelname, r.getMessage()) for r in caplog.records]
        assert lines[:3] == [
            ("DEBUG", f"failed to load library: {missing}"),
            ("WARNING", f"could not find the Gurobi library in the specified path: {missing}. Trying to find the "
                        "library in default paths"),
            ("DEBUG", f"failed to load library: {tmp_path}/lib/libgurobi140.so")]
        assert lines[-1] == ("DEBUG", "Gurobi library not found")
        assert all(level == "DEBUG" and text.startswith("failed to load library: ") for level, text in lines[2:-1])

    def test_the_search_takes_the_newest_release_first(self, standin, tmp_path, monkeypatch, caplog):
        caplog.set_level(logging.DEBUG, logger="vantrel")
        monkeypatch.setenv("GUROBI_HOME", str(tmp_path))
        (tmp_path / "lib").mkdir()
        for number in ("140", "130", "120"):
            (tmp_path / "lib" / f"libgurobi{number}.so").symlink_to(standin.path)
        GurobiClient(str(tmp_path / "nothing.so")).version
        assert caplog.records[-1].getMessage() == f"Gurobi library loaded: {tmp_path}/lib/libgurobi140.so"

    def test_the_search_finds_the_release_the_wheel_ships(self, tmp_path, monkeypatch, caplog):
        path = gurobi_standin.real_library()
        if path is None:
            pytest.skip("gurobipy is not installed")
        import gurobipy
        caplog.set_level(logging.DEBUG, logger="vantrel")
        monkeypatch.setenv("GUROBI_HOME", str(tmp_path))
        (tmp_path / "lib").mkdir()
        (tmp_path / "lib" / pathlib.Path(path).name).symlink_to(path)
        client = GurobiClient(str(tmp_path / "nothing.so"))
        assert client.version == ".".join(map(str, gurobipy.gurobi.version()))
        assert caplog.records[-1].getMessage() == f"Gurobi library loaded: {tmp_path}/lib/{pathlib.Path(path).name}"

    def test_two_threads_read_the_version_while_a_log_handler_runs(self, tmp_path):
        if list(pathlib.Path("/opt").glob("gurobi*/linux64/lib/libgurobi*.so")):
            pytest.skip("a Gurobi installation answers the default search")
        # The search's first message reaches a handler that waits until the
        # second reader has come in and its read has ended: the read needs
        # nothing of the call whose handler runs.
        code = f"""
            import logging, threading
            import vantrel

            reached, calling, second_read = threading.Event(), threading.Event(), threading.Event()
            met = []

            class Slow(logging.Handler):
                def emit(self, record):
                    if not reached.is_set():
                        reached.set()
                        met.append(calling.wait(30) and second_read.wait(30))

            logging.getLogger("vantrel").addHandler(Slow())
            client = vantrel.GurobiClient({str(tmp_path / "nothing.so")!r})
            errors = []

            def read(wait, call, done):
                wait()
                call()
                try:
                    client.version
                except RuntimeError as error:
                    errors.append(str(error))
                done()

            nothing = lambda: None
            second = (lambda: reached.wait(30), calling.set, second_read.set)
            threads = [threading.Thread(target=read, args=args) for args in ((nothing, nothing, nothing), second)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
            print(errors, "the second read ended while the handler ran:", met == [True])
        """
        child = run_in_child(code, timeout=120, env=dict(os.environ, GUROBI_HOME=str(tmp_path)))
        assert child.returncode == 0, child.stderr
        assert child.stdout == ("['library is not loaded', 'library is not loaded'] "
                                "the second read ended while the handler ran: True\n")

    def test_writing_library_path_reloads(self, client, standin, tmp_path):
        assert client.version == "12.0.3"
        standin.set_version(9, 1, 2)
        # Cached: GRBversion is read each time, the library is not reloaded.
        assert client.version == "9.1.2"
        client.library_path = str(tmp_path / "missing.so")
        with pytest.raises(RuntimeError, match="library is not loaded"):
            client.version
        client.library_path = standin.path + "/"
        assert client.version == "9.1.2"

    def test_a_loaded_client_reads_its_version_while_another_client_loads(self, standin_path, tmp_path):
        # The other client loads a copy of the stand-in (a file not loaded
        # yet) whose initialisers wait until the gate file exists. In a child:
        # a call that waited there with the interpreter lock would hang it.
        copy = tmp_path / "libgurobi_copy.so"
        shutil.copyfile(standin_path, copy)
        code = f"""
            import os, threading, time
            import vantrel

            client = vantrel.GurobiClient({str(standin_path)!r})
            client.version
            gate, loading = {str(tmp_path / "gate")!r}, {str(tmp_path / "loading")!r}
            os.environ["STAND_IN_LOAD_GATE"] = gate
            os.environ["STAND_IN_LOADING_FILE"] = loading
            other = vantrel.GurobiClient({str(copy)!r})
            versions = {{}}
            loader = threading.Thread(target=lambda: versions.setdefault("other", other.version))
            loader.start()
            deadline = time.monotonic() + 60
            while not os.path.exists(loading):
                assert loader.is_alive() and time.monotonic() < deadline, "the other client's load never began"
                time.sleep(0.005)
            began = []

            def read():
                began.append(os.path.exists(loading))
                versions["this"] = client.version

            reader = threading.Thread(target=read)
            reader.start()
            reader.join(30)  # only a guard: the read waits for nothing of the load
            # The load lasts until the gate exists: the read began and ended inside it.
            print("read during the load", began == [True] and "this" in versions and os.path.exists(loading),
                  flush=True)
            open(gate, "w").close()
            loader.join(60)
            reader.join(60)
            print("versions", versions["this"], versions["other"])
        """
        child = run_in_child(code, timeout=120)
        assert child.returncode == 0, child.stderr
        assert child.stdout == "read during the load True\nversions 12.0.3 12.0.3\n"

    # Solves on the client's loaded library: its own, and the solve road's,
    # whose copy of the client shares that library.
    LOADED_CLIENT_CALLS = {
        "solve": "client.solve(f)",
        "dry run": "client.solve(f, dry_run=True)",
        "vantrel.solve": "vantrel.solve(vantrel.Model(f), client).best.objective",
        "vantrel.solve dry run": "vantrel.solve(vantrel.Model(f), client, dry_run=True)",
        "parallel_solve": "len(vantrel.parallel_solve([vantrel.Model(f)] * 3, client))",
    }

    @pytest.mark.parametrize("call", list(LOADED_CLIENT_CALLS))
    def test_a_loaded_client_solves_while_another_client_loads(self, standin_path, tmp_path, call):
        # As the version read above. The other client's load holds the
        # system loader's lock through the copy's initialisers, and every
        # solve loads an environment on a thread of its own: that thread
        # takes the lock nowhere.
        copy = tmp_path / "libgurobi_copy.so"
        shutil.copyfile(standin_path, copy)
        code = f"""
            import os, threading, time
            import vantrel

            client = vantrel.GurobiClient({str(standin_path)!r})
            x = vantrel.VariableGenerator().array("Binary", 2)
            f = x[0] + x[1] - 3 * x[0] * x[1]
            client.solve(f)
            gate, loading = {str(tmp_path / "gate")!r}, {str(tmp_path / "loading")!r}
            os.environ["STAND_IN_LOAD_GATE"] = gate
            os.environ["STAND_IN_LOADING_FILE"] = loading
            other = vantrel.GurobiClient({str(copy)!r})
            done = {{}}
            loader = threading.Thread(target=lambda: done.setdefault("other", other.version))
            loader.start()
            deadline = time.monotonic() + 60
            while not os.path.exists(loading):
                assert loader.is_alive() and time.monotonic() < deadline, "the other client's load never began"
                time.sleep(0.005)
            began = []

            def solve():
                began.append(os.path.exists(loading))
                done["this"] = {self.LOADED_CLIENT_CALLS[call]}

            caller = threading.Thread(target=solve)
            caller.start()
            caller.join(30)  # only a guard: the call waits for nothing of the load
            # The load lasts until the gate exists: the call began and ended inside it.
            print("solved during the load", began == [True] and "this" in done and os.path.exists(loading),
                  flush=True)
            open(gate, "w").close()
            loader.join(60)
            caller.join(60)
            print("other", done["other"])
        """
        child = run_in_child(code, timeout=120)
        assert child.returncode == 0, child.stderr
        assert child.stdout == "solved during the load True\nother 12.0.3\n"

    def test_licence_refused(self, client, standin, gen):
        standin.fail_loadenv()
        with pytest.raises(RuntimeError, match="^No Gurobi license found \\(stand-in\\)$"):
            client.solve(gen.array("Binary", 1)[0])
        assert "GRBfreeenv" in standin.log()

    def test_real_library_version_and_licence(self, gen):
        path = gurobi_standin.real_library()
        if path is None:
            pytest.skip("gurobipy is not installed")
        import gurobipy
        client = GurobiClient(path)
        assert client.version == ".".join(map(str, gurobipy.gurobi.version()))
        if os.environ.get("GRB_LICENSE_FILE"):
            return
        with pytest.raises(RuntimeError, match="PIP license can only be used from gurobipy interface"):
            client.solve(gen.array("Binary", 1)[0], dry_run=True)

    def test_models_and_environments_are_freed(self, client, standin, gen):
        standin.reset()
        client.solve(gen.array("Binary", 1)[0])
        log = standin.log()
        assert log.count("GRBloadenv") == 1
        assert log.index("GRBfreemodel") < log.index("GRBfreeenv")


def test_ctrl_c_ends_a_slow_run_through_terminate(standin_path):
    # The run lasts ten minutes unless terminated; "running" comes from
    # another thread once the run is inside that wait, so the Ctrl+C lands in
    # it however late the child is. The time counts from the Ctrl+C.
    code = DEFAULT_SIGINT + textwrap.dedent(f"""
        import sys, threading, time, vantrel, gurobi_standin
        s = gurobi_standin.StandIn({str(standin_path)!r})
        s.set_delay_ms(600000)
        c = vantrel.GurobiClient(s.path)
        x = vantrel.VariableGenerator().array("Binary", 2)

        def tell_when_running():
            while not s.lib.standin_delay_in_progress():
                time.sleep(0.005)
            print("running", flush=True)

        try:
            threading.Thread(target=tell_when_running, daemon=True).start()
            c.solve(x[0] + x[1])
            print("returned")
        except BaseException as e:
            print(type(e).__name__, repr(str(e)), flush=True)
        print("GRBterminate" in s.log(), "GRBfreemodel" in s.log())
        s.set_delay_ms(0)
        print(c.solve(x[0] - x[1]).obj_val)
    """)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [env.get("PYTHONPATH", ""), os.path.dirname(__file__)]))
    child = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    from test_parallel_solve import communicate_or_fail
    try:
        read_line_within(child, "running", never="the run never began its wait")
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        # The next line is the call's end. Ctrl+C inside a native call
        # reaches Python as its own KeyboardInterrupt.
        read_line_within(child, "KeyboardInterrupt ''", never="the run went on after the Ctrl+C")
        seconds = time.monotonic() - sent
        out, err = communicate_or_fail(child, 60, "the child hung after its interrupted run")
    finally:
        child.kill()
    lines = out.splitlines()
    assert seconds < 5
    assert lines[0] == "True True", (lines, err)
    # The earlier Ctrl+C does not end the next call.
    assert lines[1] == "-1.0", (lines, err)


class TestPrinting:
    def test_client(self, client):
        client.write_request_data = "m.lp"
        client.parameters.threads = 2
        client.parameters.cloud_secret_key = "hidden"
        assert str(client) == json.dumps({"write_request_data": "m.lp", "library_path": client.library_path,
                                          "parameters": {"cloud_secret_key": "***", "threads": 2}},
                                         separators=(",", ":"))
        assert repr(client) == f"GurobiClient({client})"
        assert repr(GurobiClient()) == 'GurobiClient({"parameters":{}})'

    def test_worked_example_and_credentials(self, client):
        p = client.parameters
        p.log_to_console = True
        p.threads = 4
        p.time_limit = 2.5
        p.wls_secret = "s3cret"
        assert str(client) == ('{"library_path":%s,"parameters":{"log_to_console":true,"threads":4,'
                               '"time_limit":2.5,"wls_secret":"***"}}' % json.dumps(client.library_path))
        for name in ("cloud_secret_key", "cs_auth_token", "csapi_secret", "server_password", "wls_token",
                     "worker_password"):
            setattr(p, name, "hidden")
        p.wls_proxy = "http://user:pw@proxy:8080"
        p.cs_manager = "http://user:pw@manager"
        text = str(p)
        assert "hidden" not in text and "s3cret" not in text
        printed = json.loads(text)
        assert printed["wls_proxy"] == "http://user:***@proxy:8080"
        p.csapi_secret = ""
        assert json.loads(str(p))["csapi_secret"] == ""

    def test_pretty_printing(self, client, gen):
        client.parameters.threads = 4
        p = LayoutPrinter()
        assert client._repr_pretty_(p, False) is None
        assert p.calls[0] == ("group", 4, "GurobiClient({", "})")
        assert '"threads": 4' in p.rendered()
        cyclic = LayoutPrinter()
        client.parameters._repr_pretty_(cyclic, True)
        assert cyclic.rendered() == "GurobiClient.Parameters(...)"
        result = client.solve(gen.array("Binary", 1)[0])
        printer = LayoutPrinter()
        result._repr_pretty_(printer, False)
        assert printer.calls[0] == ("group", 4, "GurobiClient.Result({", "})")
        assert '"status": "Optimal"' in printer.rendered()

    @pytest.mark.parametrize("seconds", [1e300, float("nan"), float("inf")])
    def test_unrepresentable_durations_fail_on_reading(self, client, standin, gen, seconds):
        client.parameters.time_limit = seconds
        with pytest.raises(OverflowError):
            client.parameters.time_limit
        standin.reset()
        client.solve(gen.array("Binary", 1)[0], dry_run=True)
        assert any(line.startswith("GRBsetdblparam TimeLimit ") for line in standin.log())

    def test_parameters_pretty(self, client):
        client.parameters.time_limit = 1.5
        assert repr(client.parameters) == 'GurobiClient.Parameters({"time_limit":1.5})'
        assert format(client.parameters) == str(client.parameters)

    def test_result_keys_in_order(self, client, gen):
        q = gen.array("Binary", 2)
        result = client.solve(q[0] - q[1])
        keys = list(json.loads(str(result)))
        assert keys == ["status", "runtime", "x", "obj_val", "obj_bound", "obj_bound_c", "mip_gap", "int_vio",
                        "bound_vio", "constr_vio", "iter_count", "node_count", "sol_count", "pool_obj_bound",
                        "pool_obj_val", "xn", "var_names"]
        assert repr(result).startswith('GurobiClient.Result({"status":"Optimal"')

    @pytest.mark.parametrize("member, value", [("Unknown", 0), ("Optimal", 2), ("Inprogress", 14), ("MemLimit", 17)])
    def test_status_enumeration(self, member, value):
        status = getattr(Status, member)
        assert status.value == value and status != value
        assert str(status) == member
        assert repr(status) == f"OptimizationStatusCode.{member}"
        assert not hasattr(GurobiClient, "OptimizationStatusCode")

    def test_acceptable_degrees(self, client):
        d = client.acceptable_degrees
        assert "Quadratic" in str(d) and "Zero" in str(d)


def test_ctrl_c_gives_up_a_slow_licence_check(standin_path):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [env.get("PYTHONPATH", ""), os.path.dirname(__file__)]))
    # Ready once the load is in progress (another thread runs meanwhile), and
    # still loading once interrupted: the call left the load to itself.
    assert interrupted_once_ready(f"""
        import threading, time, vantrel, gurobi_standin
        s = gurobi_standin.StandIn({str(standin_path)!r})
        s.lib.standin_set_loadenv_delay_ms(20000)
        c = vantrel.GurobiClient(s.path)
        x = vantrel.VariableGenerator().array("Binary", 2)

        def tell_when_loading():
            while not s.lib.standin_loadenv_in_progress():
                time.sleep(0.01)
            print("ready", flush=True)

        threading.Thread(target=tell_when_loading, daemon=True).start()
        try:
            c.solve(x[0] + x[1])
            print("returned")
        except BaseException as e:
            print(type(e).__name__)
        print(s.lib.standin_loadenv_in_progress())
    """, env) == ("KeyboardInterrupt\n1\n", "")


def test_an_objective_changed_during_the_licence_check_is_checked_again(standin_path):
    # The model is read after the wait, so it is checked after it too: the
    # error is the one a solve of the changed objective gives. The licence
    # check lasts until the objective has changed.
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [env.get("PYTHONPATH", ""), os.path.dirname(__file__)]))
    child = run_in_child(f"""
        import threading, time, vantrel, gurobi_standin
        s = gurobi_standin.StandIn({str(standin_path)!r})
        s.lib.standin_hold_loadenv(1)
        c = vantrel.GurobiClient(s.path)
        x = vantrel.VariableGenerator().array("Binary", 3)
        obj = x[0] + x[1]
        outcome = []

        def solve():
            try:
                c.solve(obj)
                outcome.append("solved")
            except Exception as e:
                outcome.append(f"{{type(e).__name__}}: {{e}}")

        solver = threading.Thread(target=solve)
        solver.start()
        deadline = time.monotonic() + 60
        while not s.lib.standin_loadenv_in_progress():
            assert solver.is_alive() and time.monotonic() < deadline, "the licence check never began"
            time.sleep(0.01)
        obj += x[0] * x[1] * x[2]
        changed_during_the_check = s.lib.standin_loadenv_in_progress() == 1
        s.lib.standin_hold_loadenv(0)
        solver.join(60)
        print(outcome[0])
        print("changed during the check", changed_during_the_check)
    """, env=env, timeout=120)
    assert (child.returncode, child.stdout, child.stderr) == (
        0, "ValueError: the degree of the objective polynomial is too high to solve\n"
           "changed during the check True\n", "")
