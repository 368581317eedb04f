"""FujitsuDA4Client and FujitsuDA3cClient without a service: settings and
their rules, the parameters with their ranges and conversions, the
acceptable degrees, the class layout, and printing."""

import datetime
import os
import pathlib

import pytest

import vantrel

DA4 = vantrel.FujitsuDA4Client
DA3c = vantrel.FujitsuDA3cClient
SERVICE = "https://da.fujitsu-digital-annealer.com/da"
ROUTED = SERVICE + "i"

INT64_MAX = 9223372036854775807

# parameter, lowest accepted, highest accepted
RANGES = [
    ("num_run", 1, 1024),
    ("num_group", 1, 16),
    ("num_output_solution", 1, 1024),
    ("gs_level", 0, 100),
    ("gs_cutoff", 0, 1000000),
    ("one_hot_level", 0, 100),
    ("one_hot_cutoff", 0, 1000000),
    ("internal_penalty", 0, 1),
    ("penalty_auto_mode", 0, 10000),
    ("penalty_coef", 1, INT64_MAX),
    ("penalty_inc_rate", 100, 200),
    ("max_penalty_coef", 0, INT64_MAX),
]
PARAMETER_ORDER = ["time_limit_sec", "target_energy"] + [name for name, _, _ in RANGES]
SWITCHES = ["set_penalty_binary_polynomial", "set_one_way_one_hot_groups", "set_two_way_one_hot_groups",
            "set_inequalities"]


@pytest.fixture(params=[DA4, DA3c], ids=["DA4", "DA3c"])
def kind(request):
    return request.param


class TestDefaults:
    def test_new_client(self, kind):
        c = kind()
        assert (c.url, c.token, c.type_id, c.proxy) == ("", "", None, None)
        assert (c.write_request_data, c.write_response_data) == (None, None)
        assert [getattr(c, s) for s in SWITCHES] == [True, False, False, True]
        assert c.version == ("v4" if kind is DA4 else "v3c")
        assert all(getattr(c.parameters, p) is None for p in PARAMETER_ORDER)
        assert str(c.parameters) == "{}"
        assert repr(c.parameters) == "FujitsuDA4Client.Parameters({})"

    def test_classes(self):
        assert DA4.QuboResponse is DA4.Result
        assert DA3c.Result is DA4.Result
        assert isinstance(DA3c(), DA4) and isinstance(DA3c(), vantrel.BaseClient)
        assert DA4.Result.__doc__.startswith("Raw response that the solver returned.")
        for nested in ("Parameters", "Result", "Progress", "QuboSolution", "SolverTiming", "QuboSolutionList",
                       "CommonError", "JobStatusInfo"):
            with pytest.raises(TypeError):
                getattr(DA4, nested)()
        assert [m.name for m in DA4.JobStatus] == ["Done", "Running", "Waiting", "Canceled", "Error", "Deleted"]
        assert [m.value for m in DA4.JobStatus] == list(range(6))

    @pytest.mark.parametrize("name", ["parameters", "version", "acceptable_degrees"])
    def test_read_only(self, name):
        with pytest.raises(AttributeError):
            setattr(DA4(), name, None)


class TestSettings:
    def test_constructor_arguments(self, kind):
        c = kind("t", type_id="x", url="http://h", proxy="http://p:1")
        assert (c.token, c.type_id, c.url, c.proxy, c.version) == ("t", "x", "http://h", "http://p:1",
                                                                    "v4" if kind is DA4 else "v3c")
        assert kind(url="").url == ""

    @pytest.mark.parametrize("args", [{"token": None}, {"url": None}, {"type_id": 1}, {"proxy": 2}])
    def test_constructor_types(self, args):
        with pytest.raises(TypeError):
            DA4(**args)

    def test_empty_url_refused(self):
        c = DA4(url="http://h")
        with pytest.raises(ValueError, match=r"^url is empty$"):
            c.url = ""
        assert c.url == "http://h"

    @pytest.mark.parametrize("name", ["url", "token"])
    def test_texts_take_str_only(self, name):
        with pytest.raises(TypeError):
            setattr(DA4(), name, None)

    @pytest.mark.parametrize("switch", SWITCHES)
    def test_switches_take_true_and_false_only(self, switch):
        c = DA4()
        for wrong in (0, 1, None, "True"):
            with pytest.raises(TypeError):
                setattr(c, switch, wrong)
        setattr(c, switch, False)
        assert getattr(c, switch) is False

    def test_paths(self, tmp_path):
        c = DA4()
        c.write_request_data = str(tmp_path / "a.json")
        c.write_response_data = tmp_path / "b.json"
        assert c.write_request_data == pathlib.Path(tmp_path / "a.json")
        assert isinstance(c.write_response_data, pathlib.Path)
        c.write_request_data = None
        assert c.write_request_data is None

    @pytest.mark.parametrize("start, type_id, expected", [
        (SERVICE, "x", ROUTED),
        (ROUTED, None, SERVICE),
        (ROUTED, "", SERVICE),
        (ROUTED, "y", ROUTED),
        (SERVICE, None, SERVICE),
        ("http://mine/da", "x", "http://mine/da"),
        (SERVICE + "/", "x", SERVICE + "/"),
    ])
    def test_type_id_moves_only_the_default_addresses(self, start, type_id, expected):
        c = DA4(url=start)
        c.type_id = type_id
        assert c.url == expected
        assert c.type_id == type_id

    def test_type_id_never_moves_the_empty_url(self):
        c = DA4()
        c.type_id = "x"
        assert c.url == ""

    def test_constructor_writes_type_id_before_url(self):
        c = DA4(type_id="x", url=SERVICE)
        assert c.url == SERVICE
        c.type_id = "y"
        assert c.url == ROUTED

    def test_parameters_are_a_view(self):
        c = DA4()
        p = c.parameters
        p.num_run = 4
        assert c.parameters.num_run == 4
        del c
        p.num_run = 5
        assert p.num_run == 5

    @pytest.mark.parametrize("inequalities, binary", [(True, vantrel.Degree.Linear), (False, vantrel.Degree.Zero)])
    def test_acceptable_degrees(self, inequalities, binary):
        c = DA4()
        c.set_inequalities = inequalities
        d = c.acceptable_degrees
        B, I, N, R = (vantrel.VariableType.Binary, vantrel.VariableType.Ising, vantrel.VariableType.Integer,
                      vantrel.VariableType.Real)
        zero = vantrel.Degree.Zero
        assert d.objective == {B: vantrel.Degree.Quadratic, I: zero, N: zero, R: zero}
        assert d.equality_constraints == {B: zero, I: zero, N: zero, R: zero}
        assert d.inequality_constraints == {B: binary, I: zero, N: zero, R: zero}


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class TestParameters:
    @pytest.mark.parametrize("name, low, high", RANGES)
    def test_ranges_are_inclusive(self, name, low, high):
        p = DA4().parameters
        for good in (low, high):
            setattr(p, name, good)
            assert getattr(p, name) == good
        for bad in (low - 1, high + 1):
            if bad > INT64_MAX:
                with pytest.raises(TypeError):
                    setattr(p, name, bad)
            else:
                with pytest.raises(ValueError, match=rf"^{name} must be in \[{low}, {high}\]$"):
                    setattr(p, name, bad)
            assert getattr(p, name) == high
        setattr(p, name, None)
        assert getattr(p, name) is None

    def test_integers_take_index_objects(self):
        p = DA4().parameters
        p.num_group = Index(7)
        assert p.num_group == 7

    @pytest.mark.parametrize("value, seconds", [
        (10, 10),
        (datetime.timedelta(minutes=1), 60),
        (1.9, 1),
        (3600, 3600),
        (3600.99, 3600),
        (Index(12), 12),
        (datetime.timedelta(seconds=1, microseconds=999999), 1),
    ])
    def test_time_limit_sec_accepted(self, value, seconds):
        p = DA4().parameters
        p.time_limit_sec = value
        assert p.time_limit_sec == datetime.timedelta(seconds=seconds)

    @pytest.mark.parametrize("value", [
        0.5, datetime.timedelta(milliseconds=500), 3601, datetime.timedelta(days=1), 0, -1, -0.5, float("nan"),
        float("inf"), -float("inf"), 1e300, datetime.timedelta.max, datetime.timedelta.min,
        datetime.timedelta(seconds=-1, microseconds=1),
    ])
    def test_time_limit_sec_out_of_range(self, value):
        p = DA4().parameters
        p.time_limit_sec = 5
        with pytest.raises(ValueError, match=r"^time_limit_sec must be in \[1, 3600\]$"):
            p.time_limit_sec = value
        assert p.time_limit_sec == datetime.timedelta(seconds=5)

    @pytest.mark.parametrize("value", [2**31, -2**31 - 1, Index(2**31), "10", [10]])
    def test_time_limit_sec_wrong_type(self, value):
        with pytest.raises(TypeError):
            DA4().parameters.time_limit_sec = value

    def test_time_limit_sec_reads_back_as_days_and_seconds(self):
        p = DA4().parameters
        p.time_limit_sec = 3600
        assert p.time_limit_sec == datetime.timedelta(hours=1)
        p.time_limit_sec = None
        assert p.time_limit_sec is None

    def test_target_energy_takes_any_number(self):
        p = DA4().parameters
        p.target_energy = -5
        assert p.target_energy == -5.0 and isinstance(p.target_energy, float)
        assert str(p) == '{"target_energy":-5.0}'
        p.target_energy = float("inf")
        with pytest.raises(RuntimeError, match=r"^write JSON error: "):
            str(p)

    def test_printing_follows_the_table_order(self):
        p = DA4().parameters
        p.num_run = 16
        p.time_limit_sec = 10
        assert str(p) == '{"time_limit_sec":10,"num_run":16}'
        assert repr(p) == 'FujitsuDA4Client.Parameters({"time_limit_sec":10,"num_run":16})'
        assert repr(DA3c().parameters) == "FujitsuDA4Client.Parameters({})"

    def test_every_parameter_prints_in_order(self):
        p = DA4().parameters
        values = {name: high for name, _, high in RANGES}
        for name in reversed(PARAMETER_ORDER):
            setattr(p, name, {"time_limit_sec": 7, "target_energy": 1.5}.get(name, values.get(name)))
        expected = {"time_limit_sec": 7, "target_energy": 1.5, **values}
        import json
        assert list(json.loads(str(p))) == PARAMETER_ORDER
        assert json.loads(str(p)) == expected


class Printer:
    """The calls an IPython printer receives."""

    def __init__(self):
        self.calls = []

    def text(self, t):
        self.calls.append(("text", t))

    def breakable(self, sep=" "):
        self.calls.append(("breakable", sep))

    def group(self, indent, open_, close):
        self.calls.append(("group", indent, open_, close))
        printer = self

        class Group:
            def __enter__(self):
                return printer

            def __exit__(self, *args):
                printer.calls.append(("end",))

        return Group()


CLIENT_TEXT = ('{"url":"","token":"","parameters":{},"set_penalty_binary_polynomial":true,'
               '"set_one_way_one_hot_groups":false,"set_two_way_one_hot_groups":false,"set_inequalities":true}')


class TestPrinting:
    def test_worked_example(self, kind):
        assert str(kind()) == CLIENT_TEXT
        assert repr(kind()) == f"{kind.__name__}({CLIENT_TEXT})"

    def test_subclass_prints_under_its_name(self):
        class Mine(DA4):
            pass

        assert repr(Mine()).startswith("Mine({")

    def test_secrets_masked(self):
        c = DA4("secret-token", proxy="http://user:pw@proxy:8080")
        c.type_id = ""
        text = str(c)
        assert "secret-token" not in text and "pw@" not in text
        assert text.startswith('{"url":"","token":"***","type_id":"","proxy":"http://user:***@proxy:8080",')

    def test_every_member(self, tmp_path):
        c = DA4("t", type_id="r", url="http://h/da", proxy="http://p:1")
        c.write_request_data = "req.json"
        c.write_response_data = "res.json"
        c.parameters.num_run = 2
        c.set_inequalities = False
        assert str(c) == ('{"url":"http://h/da","token":"***","type_id":"r","proxy":"http://p:1",'
                          '"write_request_data":"req.json","write_response_data":"res.json",'
                          '"parameters":{"num_run":2},"set_penalty_binary_polynomial":true,'
                          '"set_one_way_one_hot_groups":false,"set_two_way_one_hot_groups":false,'
                          '"set_inequalities":false}')

    def test_pretty(self):
        printer = Printer()
        DA3c()._repr_pretty_(printer, False)
        assert printer.calls[0] == ("group", 4, "FujitsuDA3cClient({", "})")
        texts = [c[1] for c in printer.calls if c[0] == "text"]
        assert texts == ['"url": "",', '"token": "",', '"parameters": {},', '"set_penalty_binary_polynomial": true,',
                         '"set_one_way_one_hot_groups": false,', '"set_two_way_one_hot_groups": false,',
                         '"set_inequalities": true']
        cycle = Printer()
        DA4()._repr_pretty_(cycle, True)
        assert cycle.calls == [("text", "FujitsuDA4Client(...)")]
        with pytest.raises(TypeError):
            DA4()._repr_pretty_(Printer(), 1)

    @pytest.mark.parametrize("target", [DA4(), DA3c(), DA4().parameters], ids=["DA4", "DA3c", "Parameters"])
    def test_pretty_takes_printer_and_cycle_without_names(self, target):
        assert target._repr_pretty_.__doc__.startswith("_repr_pretty_(self, arg0: object, arg1: bool, /) -> None")
        with pytest.raises(TypeError):
            target._repr_pretty_(printer=Printer(), cycle=False)

    def test_parameters_pretty(self):
        p = DA4().parameters
        p.num_run = 16
        p.time_limit_sec = 10
        printer = Printer()
        p._repr_pretty_(printer, False)
        assert printer.calls == [("group", 4, "FujitsuDA4Client.Parameters({", "})"), ("breakable", ""),
                                 ("text", '"time_limit_sec": 10,'), ("breakable", " "), ("text", '"num_run": 16'),
                                 ("breakable", ""), ("end",)]

    def test_job_status_printing(self):
        assert str(DA4.JobStatus.Canceled) == "Canceled"
        assert repr(DA4.JobStatus.Canceled) == "FujitsuDA4ClientJobStatusEnum.Canceled"
