"""ToshibaSQBM2Client's settings, parameters and printing."""

import datetime
import math

import pytest

import vantrel

Client = vantrel.ToshibaSQBM2Client

PARAMETERS = ["steps", "loops", "timeout", "maxwait", "target", "maxout", "dt", "C", "algo", "algos", "blocks",
              "multishot", "PD3Orate", "phi", "detail_level", "detail_log", "HMCweight", "HMCsteps"]

ALGO = "algo must be in {15, 151, 154, 155, 20, 201, 204, 205, 25, 251, 254, 255, 30, 301, 304, 305}"

# (parameter, value, message or None when accepted)
RANGES = [
    ("steps", 0, None), ("steps", 100000000, None),
    ("steps", -1, "steps must be in [0, 100000000]"), ("steps", 100000001, "steps must be in [0, 100000000]"),
    ("loops", 100000001, "loops must be in [0, 100000000]"),
    ("timeout", 1e-9, None), ("timeout", 0, "timeout must be > 0"), ("timeout", -math.inf, "timeout must be > 0"),
    ("maxwait", 100000000, None), ("maxwait", 0, "maxwait must be in (0, 100000000]"),
    ("maxwait", 100000001, "maxwait must be in (0, 100000000]"),
    ("maxwait", math.inf, "maxwait must be in (0, 100000000]"),
    ("target", -1e30, None), ("maxout", 1, None), ("maxout", 0, "maxout must be >= 1"),
    ("maxout", -5, "maxout must be >= 1"),
    ("dt", 0.0, None), ("dt", 1.5, None), ("dt", -0.1, "dt must be in [0, 1.5]"), ("dt", 1.6, "dt must be in [0, 1.5]"),
    ("dt", math.inf, "dt must be in [0, 1.5]"), ("dt", math.nan, None),
    ("C", 0.0, None), ("C", -1.0, "C must be >= 0"), ("C", -math.inf, "C must be >= 0"), ("C", math.nan, None),
    ("C", math.inf, None),
    ("algo", 15, None), ("algo", 151, None), ("algo", 305, None), ("algo", 0, ALGO), ("algo", 16, ALGO),
    ("algo", 150, ALGO), ("algo", 306, ALGO),
    ("algos", "any text, even empty", None),
    ("blocks", 40, None), ("blocks", 41, "blocks must be an integer between 0 and 40"),
    ("multishot", 10, None), ("multishot", 11, "multishot must be an integer between 0 and 10"),
    ("PD3Orate", -3, None),
    ("phi", 0.0, None), ("phi", 1.0, None), ("phi", 1.01, "phi must be in [0.0, 1.0]"),
    ("phi", math.nan, "phi must be in [0.0, 1.0]"),
    ("detail_level", 0, None), ("detail_level", 1, None), ("detail_level", 2, "detail_level must be 0 or 1"),
    ("detail_log", -1, "detail_log must be 0 or 1"),
    ("HMCweight", 1, None), ("HMCweight", 0, "HMCweight must be 1"),
    ("HMCsteps", 10, None), ("HMCsteps", 100, None), ("HMCsteps", 9, "HMCsteps must be in [10, 100]"),
    ("HMCsteps", 101, "HMCsteps must be in [10, 100]"),
]


@pytest.mark.parametrize("name, value, message", RANGES)
def test_parameter_ranges(name, value, message):
    p = Client().parameters
    if message is None:
        setattr(p, name, value)
        assert getattr(p, name) is not None
        setattr(p, name, None)
        assert getattr(p, name) is None
        return
    setattr(p, name, None)
    with pytest.raises(ValueError) as error:
        setattr(p, name, value)
    assert str(error.value) == message
    assert getattr(p, name) is None


def test_refused_value_keeps_the_previous_one():
    p = Client().parameters
    p.steps = 5
    with pytest.raises(ValueError):
        p.steps = -1
    assert p.steps == 5


@pytest.mark.parametrize("name", [n for n in PARAMETERS if n not in ("timeout", "maxwait", "target", "dt", "C",
                                                                     "phi", "algos")])
@pytest.mark.parametrize("value", [1.5, 2147483648, "1"])
def test_integer_parameters_refuse_other_types(name, value):
    with pytest.raises(TypeError):
        setattr(Client().parameters, name, value)


@pytest.mark.parametrize("value, seconds", [(90, 90), (0.5, 0.5), (datetime.timedelta(seconds=90), 90),
                                            (datetime.timedelta(days=1, microseconds=500000), 86400.5)])
def test_durations_in_seconds(value, seconds):
    p = Client().parameters
    p.timeout = value
    assert p.timeout == datetime.timedelta(seconds=seconds)
    assert str(p) == f'{{"timeout":{float(seconds)!r}}}'


@pytest.mark.parametrize("name, value", [("timeout", math.nan), ("timeout", math.inf), ("maxwait", math.nan)])
def test_durations_store_what_their_test_lets_pass(name, value):
    # A NaN fails no comparison and infinity is above 0: both pass "> 0".
    p = Client().parameters
    setattr(p, name, value)
    with pytest.raises(OverflowError):
        getattr(p, name)
    with pytest.raises(RuntimeError, match="^write JSON error: "):
        str(p)
    setattr(p, name, None)
    assert str(p) == "{}"


def test_single_precision_parameters():
    p = Client().parameters
    p.dt = 0.1
    p.target = 1
    assert p.dt == 0.10000000149011612
    assert p.target == 1.0
    assert str(p) == '{"target":1.0,"dt":0.10000000149011612}'


def test_defaults_and_constructors():
    for c in (Client(), Client("", "", None)):
        assert (c.token, c.url, c.proxy, c.compression) == ("", "", None, True)
        assert c.objective_format == vantrel.ObjectiveFormat.Auto
        assert c.solver == Client.Solver.Qubo
        assert c.write_request_data is None and c.write_response_data is None
        assert all(getattr(c.parameters, n) is None for n in PARAMETERS)
    c = Client("t", "", None)
    assert c.url == ""
    c = Client("", "https://h:1", "http://p:2")
    assert (c.token, c.url, c.proxy) == ("", "https://h:1", "http://p:2")
    with pytest.raises(ValueError, match="url is empty"):
        c.url = ""
    assert c.url == "https://h:1"
    with pytest.raises(TypeError):
        c.url = None
    with pytest.raises(TypeError):
        c.compression = 1
    c.compression = False
    assert c.compression is False
    c.proxy = None
    assert c.proxy is None
    for cls in (Client.Parameters, Client.Solution, Client.Result):
        with pytest.raises(TypeError):
            cls()


@pytest.mark.parametrize("name, member", [("QPLIB", "Qplib"), ("pubo", "Pubo"), ("Qubo", "Qubo"),
                                          (Client.Solver.Pubo, "Pubo")])
def test_solver_by_member_or_name(name, member):
    c = Client()
    c.solver = name
    assert c.solver == getattr(Client.Solver, member)


def test_solver_name_refused():
    with pytest.raises(ValueError) as error:
        Client().solver = "Qubo "
    assert str(error.value) == "conversion from string Qubo  to enum type ToshibaSQBM2ClientSolver failed"


def test_objective_format_by_name():
    c = Client()
    c.objective_format = "dense"
    assert c.objective_format == vantrel.ObjectiveFormat.Dense


def test_solver_printing():
    assert str(Client.Solver.Pubo) == "Pubo"
    assert repr(Client.Solver.Pubo) == "ToshibaSQBM2ClientSolver.Pubo"


def test_client_printing_masks_secrets():
    c = Client()
    assert str(c) == ('{"token":"","url":"","compression":true,"objective_format":"Auto","solver":"Qubo",'
                      '"parameters":{}}')
    c.token = "secret-token"
    c.proxy = "http://user:pw@127.0.0.1:3128"
    c.url = "https://127.0.0.1:1/base"
    c.write_request_data = "req.h5"
    c.parameters.steps = 10
    assert str(c) == ('{"token":"***","url":"https://127.0.0.1:1/base","proxy":"http://user:***@127.0.0.1:3128",'
                      '"compression":true,"objective_format":"Auto","solver":"Qubo","write_request_data":"req.h5",'
                      '"parameters":{"steps":10}}')
    assert repr(c).startswith("ToshibaSQBM2Client({") and "secret-token" not in repr(c)
    assert repr(c.parameters) == 'ToshibaSQBM2Client.Parameters({"steps":10})'


def test_parameters_reference_keeps_client_alive():
    p = Client().parameters
    p.steps = 3
    assert p.steps == 3


def test_pretty_printing():
    from helpers import LayoutPrinter
    p = Client().parameters
    printer = LayoutPrinter()
    assert p._repr_pretty_(printer, False) is None
    assert printer.rendered() == "ToshibaSQBM2Client.Parameters({})"
    p.steps = 10
    p.loops = 3
    printer = LayoutPrinter()
    p._repr_pretty_(printer, False)
    assert printer.rendered() == 'ToshibaSQBM2Client.Parameters({"steps": 10, "loops": 3})'
    cyclic = LayoutPrinter()
    p._repr_pretty_(cyclic, True)
    assert cyclic.rendered() == "ToshibaSQBM2Client.Parameters(...)"
    with pytest.raises(TypeError):
        p._repr_pretty_(LayoutPrinter(), 1)


def test_help_texts():
    assert Client.__doc__.startswith("Client for TOSHIBA SQBM+")
    assert "URL of the service that the client sends to." in Client.url.__doc__
    assert Client.Result.__doc__.startswith("Raw response that the solver returned.")


@pytest.mark.parametrize("owner, name, shown", [
    (Client.Solution, "value", "float"),
    (Client.Solution, "result", "numpy.ndarray[dtype=float64]"),
    (Client.Solution, "param", "vantrel.ToshibaSQBM2Client.Parameters"),
    (Client.Solution, "count", "int"),
    (Client.Result, "id", "str"),
    (Client.Result, "time", "datetime.timedelta"),
    (Client.Result, "wait", "datetime.timedelta"),
    (Client.Result, "message", "str"),
    (Client.Result, "runs", "int"),
    (Client.Result, "others", "list[vantrel.ToshibaSQBM2Client.Solution]"),
])
def test_result_properties_show_their_getter_signature(owner, name, shown):
    assert getattr(owner, name).__doc__ == f"(self) -> {shown}"


@pytest.mark.parametrize("cls, names", [
    (Client, ["url", "token", "proxy", "compression", "objective_format", "solver", "write_request_data",
              "write_response_data", "parameters", "version", "acceptable_degrees", "health_check", "solve",
              "__str__", "__repr__", "_repr_pretty_"]),
    (Client.Parameters, PARAMETERS + ["__str__", "__repr__", "_repr_pretty_"]),
    (Client.Solution, ["value", "result", "param", "count", "__str__", "__repr__", "_repr_pretty_"]),
    (Client.Result, ["id", "time", "wait", "message", "runs", "others", "__str__", "__repr__", "_repr_pretty_"]),
])
def test_registration_order(cls, names):
    listed = [n for n, a in vars(cls).items()
              if not isinstance(a, type) and (not n.startswith("__") or n in ("__str__", "__repr__"))]
    assert listed == names


def test_degrees_of_qubo_and_pubo_ask_nothing():
    c = Client()  # no address: any request would fail
    d = c.acceptable_degrees
    assert str(d.objective[vantrel.VariableType.Binary]) == "Quadratic"
    c.solver = "Pubo"
    assert str(c.acceptable_degrees.objective[vantrel.VariableType.Real]) == "Quartic"
    c.solver = "Qplib"
    with pytest.raises(ValueError, match="url is empty"):
        c.acceptable_degrees
