"""BrellwinClient in Python: construction, settings and their validators,
the Parameters and Outputs views, durations, printing and help texts.
Requests are in test_brellwin_request.py, solving in test_brellwin_solve.py."""

import datetime
import gc
import json

import pytest

import vantrel
from helpers import LayoutPrinter

Client = vantrel.BrellwinClient
DEFAULT_URL = Client().url
FLAGS = ["spins", "energies", "sort", "duplicate", "feasibilities"]


class TestConstruction:
    def test_defaults(self):
        c = Client()
        assert c.token == "" and c.url == DEFAULT_URL and DEFAULT_URL.startswith("https://")
        assert c.proxy is None and c.compression is True
        assert c.objective_format is vantrel.ObjectiveFormat.Auto
        assert (c.write_request_data, c.write_response_data, c.async_threshold) == (None, None, None)
        p = c.parameters
        assert (p.timeout, p.num_gpus, p.penalty_calibration) == (None, None, None)
        assert [getattr(p.outputs, name) for name in FLAGS + ["num_outputs"]] == [None] * 6

    @pytest.mark.parametrize("args, kwargs, token, url, proxy", [
        (("tok",), {}, "tok", DEFAULT_URL, None),
        (("tok", ""), {}, "tok", DEFAULT_URL, None),
        (("", "http://127.0.0.1:1"), {}, "", "http://127.0.0.1:1", None),
        ((), {"proxy": ""}, "", DEFAULT_URL, ""),
        ((), {"token": "t", "url": "http://h", "proxy": "http://p:3128"}, "t", "http://h", "http://p:3128"),
    ])
    def test_constructor(self, args, kwargs, token, url, proxy):
        c = Client(*args, **kwargs)
        assert (c.token, c.url, c.proxy) == (token, url, proxy)

    @pytest.mark.parametrize("kwargs", [{"token": None}, {"url": None}, {"proxy": 3}])
    def test_constructor_refuses_other_types(self, kwargs):
        with pytest.raises(TypeError):
            Client(**kwargs)

    def test_is_a_base_client(self):
        assert isinstance(Client(), vantrel.BaseClient)

    @pytest.mark.parametrize("cls", [Client.Parameters, Client.Parameters.Outputs, Client.Result,
                                     Client.Result.ExecutionTime, Client.Result.ExecutionParameters])
    def test_nested_classes_have_no_constructor(self, cls):
        with pytest.raises(TypeError):
            cls()

    def test_class_docstrings(self):
        assert Client.__doc__.startswith("Client for Brellwin Vantrel Annealing Engine (Vantrel AE) v0")
        assert "This engine is deprecated." in Client.__doc__
        assert Client.Parameters.__doc__ == "Parameters that the client sends with every request."
        assert Client.Result.__doc__ == "Raw response that the solver returned."


# Properties without help text show the binding's signature and nothing else.
ND = "numpy.ndarray[dtype={}, writable=False]"
UNDOCUMENTED = [
    (Client, "async_threshold", "datetime.timedelta | None", "int | datetime.timedelta"),
    (Client.Parameters, "timeout", "datetime.timedelta | None", "int | datetime.timedelta"),
    (Client.Parameters, "num_gpus", "int | None", "int"),
    (Client.Parameters, "penalty_calibration", "bool | None", "bool"),
    (Client.Parameters, "outputs", "vantrel.BrellwinClient.Parameters.Outputs", None),
    *[(Client.Parameters.Outputs, name, "bool | None", "bool") for name in FLAGS],
    (Client.Parameters.Outputs, "num_outputs", "int | None", "int"),
    *[(Client.Result.ExecutionTime, name, "datetime.timedelta", None)
      for name in ("annealing_time", "queue_time", "cpu_time")],
    (Client.Result.ExecutionTime, "time_stamps", "list[datetime.timedelta]", None),
    (Client.Result.ExecutionParameters, "num_gpus", "int", None),
    (Client.Result.ExecutionParameters, "timeout", "datetime.timedelta", None),
    (Client.Result.ExecutionParameters, "penalty_multipliers", ND.format("float64"), None),
    (Client.Result.ExecutionParameters, "version", "str", None),
    (Client.Result, "execution_time", "vantrel.BrellwinClient.Result.ExecutionTime", None),
    (Client.Result, "energies", ND.format("float64"), None),
    (Client.Result, "spins", f"list[{ND.format('int8')}]", None),
    (Client.Result, "feasibilities", ND.format("bool"), None),
    (Client.Result, "message", "str", None),
]


@pytest.mark.parametrize("cls, name, result, argument", UNDOCUMENTED,
                         ids=[f"{c.__qualname__}.{n}" for c, n, *_ in UNDOCUMENTED])
def test_undocumented_properties_show_their_signature_alone(cls, name, result, argument):
    prop = vars(cls)[name]
    assert prop.__doc__ == prop.fget.__doc__ == f"(self) -> {result}"
    if argument is None:
        assert prop.fset is None
    else:
        assert prop.fset.__doc__ == f"(self, arg: {argument}, /) -> None"


class TestSettings:
    def test_url_is_never_empty(self):
        c = Client()
        c.url = "http://127.0.0.1:1"
        with pytest.raises(ValueError, match="^url is empty$"):
            c.url = ""
        assert c.url == "http://127.0.0.1:1"

    @pytest.mark.parametrize("name, value", [("token", None), ("url", None), ("compression", 1),
                                             ("write_request_data", 3)])
    def test_values_of_the_wrong_kind(self, name, value):
        with pytest.raises(TypeError):
            setattr(Client(), name, value)

    @pytest.mark.parametrize("name, value", [("proxy", "http://127.0.0.1:1"), ("async_threshold", 5),
                                             ("write_request_data", "req.json"), ("write_response_data", "res.json")])
    def test_none_unsets(self, name, value):
        c = Client()
        setattr(c, name, value)
        assert getattr(c, name) is not None
        setattr(c, name, None)
        assert getattr(c, name) is None

    @pytest.mark.parametrize("name", ["token", "url", "proxy"])
    def test_constructor_refuses_control_characters(self, name):
        with pytest.raises(ValueError, match=f"^{name} must not contain control characters$"):
            Client(**{name: "http://a\r\nX-Evil: 1"})
        assert getattr(Client(**{name: "http://127.0.0.1:1"}), name) == "http://127.0.0.1:1"

    @pytest.mark.parametrize("name", ["token", "url", "proxy"])
    def test_control_characters_are_refused(self, name):
        c = Client()
        with pytest.raises(ValueError, match=f"^{name} must not contain control characters$"):
            setattr(c, name, "http://a\r\nX-Evil: 1")

    def test_paths_come_back_as_pathlib(self, tmp_path):
        c = Client()
        c.write_request_data = "req.json"
        c.write_response_data = tmp_path / "res.json"
        assert c.write_request_data == type(tmp_path)("req.json")
        assert c.write_response_data == tmp_path / "res.json"

    @pytest.mark.parametrize("name, member", [("dense", "Dense"), ("DENSE", "Dense"), ("Sparse", "Sparse"),
                                              ("auto", "Auto")])
    def test_objective_format_by_name(self, name, member):
        c = Client()
        c.objective_format = name
        assert c.objective_format is getattr(vantrel.ObjectiveFormat, member)

    def test_unknown_objective_format(self):
        c = Client()
        with pytest.raises(ValueError, match="^conversion from string dense  to enum type ObjectiveFormat failed$"):
            c.objective_format = "dense "
        assert c.objective_format is vantrel.ObjectiveFormat.Auto

    @pytest.mark.parametrize("name", ["parameters", "version", "acceptable_degrees"])
    def test_read_only(self, name):
        with pytest.raises(AttributeError):
            setattr(Client(), name, None)

    def test_acceptable_degrees(self):
        shown = str(Client().acceptable_degrees)
        assert '"objective": {Binary: Quadratic, Ising: Zero, Integer: Zero, Real: Zero}' in shown
        assert '"equality_constraints": {Binary: Zero, Ising: Zero, Integer: Zero, Real: Zero}' in shown
        assert '"inequality_constraints": {Binary: Zero, Ising: Zero, Integer: Zero, Real: Zero}' in shown


class TestParameters:
    def test_views_share_the_client_storage(self):
        c = Client()
        outputs = c.parameters.outputs
        c.parameters.num_gpus = 2
        outputs.num_outputs = -5
        assert c.parameters.num_gpus == 2 and c.parameters.outputs.num_outputs == -5
        del c
        gc.collect()
        assert outputs.num_outputs == -5

    @pytest.mark.parametrize("name", FLAGS + ["penalty_calibration"])
    def test_flags(self, name):
        record = Client().parameters
        owner = record if name == "penalty_calibration" else record.outputs
        setattr(owner, name, True)
        assert getattr(owner, name) is True
        setattr(owner, name, False)
        assert getattr(owner, name) is False
        with pytest.raises(TypeError):
            setattr(owner, name, 0)
        setattr(owner, name, None)
        assert getattr(owner, name) is None

    @pytest.mark.parametrize("value", [2 ** 31, -2 ** 31 - 1, 1.5, "2"])
    @pytest.mark.parametrize("name", ["num_gpus", "num_outputs"])
    def test_counts_of_the_wrong_kind(self, name, value):
        record = Client().parameters
        owner = record if name == "num_gpus" else record.outputs
        with pytest.raises(TypeError):
            setattr(owner, name, value)

    def test_num_gpus(self):
        p = Client().parameters
        p.num_gpus = 0
        with pytest.raises(ValueError, match="^num_gpus must be >= 0$"):
            p.num_gpus = -1
        assert p.num_gpus == 0

    def test_outputs_is_read_only(self):
        with pytest.raises(AttributeError):
            Client().parameters.outputs = None


# The two whole-millisecond settings take the same forms.
DURATION_SETTINGS = [("parameters", "timeout"), ("client", "async_threshold")]


def owner_of(client, where):
    return client.parameters if where == "parameters" else client


class TestDurations:
    @pytest.mark.parametrize("where, name", DURATION_SETTINGS)
    @pytest.mark.parametrize("value, milliseconds", [
        (1500, 1500),
        (0, 0),
        (True, 1),
        (2.5, 2500),
        (0.0019, 1),
        (datetime.timedelta(microseconds=1999), 1),
        (datetime.timedelta(microseconds=-1), 0),
        (datetime.timedelta(days=2, seconds=3), 2 * 86400000 + 3000),
        (datetime.timedelta.max, 999999999 * 86400000 + 86399999),
        (2 ** 31 - 1, 2 ** 31 - 1),
    ])
    def test_accepted(self, where, name, value, milliseconds):
        owner = owner_of(Client(), where)
        setattr(owner, name, value)
        assert getattr(owner, name) == datetime.timedelta(milliseconds=milliseconds)
        text = json.loads(str(owner))
        assert text[name] == milliseconds

    @pytest.mark.parametrize("where, name", DURATION_SETTINGS)
    @pytest.mark.parametrize("value, message", [
        (-1, "{} must be >= 0"),
        (-0.001, "{} must be >= 0"),
        (datetime.timedelta(milliseconds=-1), "{} must be >= 0"),
        (datetime.timedelta.min, "{} must be >= 0"),
        (float("nan"), "{} must be finite"),
        (float("inf"), "{} is too large"),
        (1e300, "{} is too large"),
        (-1e300, "{} must be >= 0"),
        (float("-inf"), "{} must be >= 0"),
    ])
    def test_refused_with_the_setting_message(self, where, name, value, message):
        owner = owner_of(Client(), where)
        setattr(owner, name, 7)
        with pytest.raises(ValueError) as error:
            setattr(owner, name, value)
        assert str(error.value) == message.format(name)
        assert getattr(owner, name) == datetime.timedelta(milliseconds=7)

    @pytest.mark.parametrize("where, name", DURATION_SETTINGS)
    @pytest.mark.parametrize("value", [2 ** 31, -2 ** 31 - 1, "5", [1]])
    def test_refused_as_the_wrong_kind(self, where, name, value):
        owner = owner_of(Client(), where)
        with pytest.raises(TypeError):
            setattr(owner, name, value)
        assert getattr(owner, name) is None

    def test_huge_counts_read_as_overflow(self):
        # 1e18 ms is a valid count, but more days than a timedelta holds.
        c = Client()
        c.parameters.timeout = 1e15
        with pytest.raises(OverflowError):
            c.parameters.timeout
        assert json.loads(str(c.parameters))["timeout"] == 10 ** 18


class TestPrinting:
    def test_fresh_client(self):
        assert str(Client()) == ('{"url":"%s","token":"","compression":true,"objective_format":"Auto",'
                                 '"parameters":{"outputs":{}}}' % DEFAULT_URL)

    def test_every_setting_in_order(self):
        c = Client("secret", "https://u:pw@legacy.example.com/base", "http://user:pass@proxy:3128")
        c.compression = False
        c.objective_format = "Sparse"
        c.write_request_data = "req.json"
        c.write_response_data = "res.json"
        c.async_threshold = 1500
        c.parameters.timeout = datetime.timedelta(seconds=1.5)
        assert json.loads(str(c)) == {
            "url": "https://u:***@legacy.example.com/base", "token": "***", "proxy": "http://user:***@proxy:3128",
            "compression": False, "objective_format": "Sparse", "write_request_data": "req.json",
            "write_response_data": "res.json", "async_threshold": 1500,
            "parameters": {"outputs": {}, "timeout": 1500}}
        assert list(json.loads(str(c))) == ["url", "token", "proxy", "compression", "objective_format",
                                            "write_request_data", "write_response_data", "async_threshold",
                                            "parameters"]
        assert (c.token, c.proxy) == ("secret", "http://user:pass@proxy:3128")

    def test_proxy_without_password(self):
        c = Client(proxy="http://proxy:3128")
        assert json.loads(str(c))["proxy"] == "http://proxy:3128"

    def test_parameters_compact_and_pretty(self):
        p = Client().parameters
        p.outputs.energies = True
        p.timeout = 1000
        p.num_gpus = 1
        assert str(p) == '{"outputs":{"energies":true},"timeout":1000,"num_gpus":1}'
        assert repr(p) == 'BrellwinClient.Parameters({"outputs":{"energies":true},"timeout":1000,"num_gpus":1})'
        printer = LayoutPrinter()
        p._repr_pretty_(printer, False)
        assert printer.calls[0] == ("group", 4, "BrellwinClient.Parameters({", "})")
        # The pretty JSON less its braces, one line per breakable, four spaces of indentation less.
        assert printer.rendered() == ('BrellwinClient.Parameters({"outputs": {     "energies": true }, '
                                      '"timeout": 1000, "num_gpus": 1})')

    def test_outputs_in_order(self):
        o = Client().parameters.outputs
        printer = LayoutPrinter()
        o._repr_pretty_(printer, False)
        assert printer.rendered() == "BrellwinClient.Parameters.Outputs({})"
        o.num_outputs = 3
        assert str(o) == '{"num_outputs":3}'
        o.feasibilities, o.duplicate, o.sort, o.energies, o.spins = True, False, True, False, True
        assert list(json.loads(str(o))) == FLAGS + ["num_outputs"]
        assert repr(o).startswith("BrellwinClient.Parameters.Outputs({") and repr(o).endswith("})")

    @pytest.mark.parametrize("record", ["client", "parameters", "outputs"])
    def test_repr_pretty_on_a_cycle(self, record):
        c = Client()
        target = {"client": c, "parameters": c.parameters, "outputs": c.parameters.outputs}[record]
        name = {"client": "BrellwinClient", "parameters": "BrellwinClient.Parameters",
                "outputs": "BrellwinClient.Parameters.Outputs"}[record]
        printer = LayoutPrinter()
        assert target._repr_pretty_(printer, True) is None
        assert printer.rendered() == name + "(...)"
        with pytest.raises(TypeError):
            target._repr_pretty_(LayoutPrinter(), 1)
