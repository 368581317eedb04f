"""VantrelAEClient in Python: construction, settings and their validators,
nested classes, enumerations, printing and help texts. Solving against the
service is in test_vantrel_ae_solve.py."""

import datetime
import gc
import math
import weakref

import numpy as np
import pytest

import vantrel
from helpers import LayoutPrinter

Client = vantrel.VantrelAEClient
DEFAULT_URL = Client().url


class TestConstruction:
    def test_defaults(self):
        for c in (Client(), Client("tok")):
            assert c.url.startswith("https://") and c.proxy is None and c.compression is True
            assert c.objective_format == vantrel.ObjectiveFormat.Auto
            assert c.solver == Client.Solver.Constraint
            assert c.write_request_data is None and c.write_response_data is None
            assert c.async_threshold_ms is None
            p = c.parameters
            assert (p.time_limit_ms, p.num_gpus, p.penalty_weight_calibration, p.duplicate_solutions) == (None,) * 4
        assert Client().token == "" and Client("tok").token == "tok"

    def test_keyword_constructor(self):
        c = Client(token="t", url="http://127.0.0.1:8080", proxy="http://127.0.0.1:3128")
        assert (c.token, c.url, c.proxy) == ("t", "http://127.0.0.1:8080", "http://127.0.0.1:3128")
        assert Client("t", "").url == DEFAULT_URL
        assert Client("t", proxy=None).proxy is None
        with pytest.raises(TypeError):
            Client(token=None)

    @pytest.mark.parametrize("name", ["token", "url", "proxy"])
    def test_constructor_refuses_control_characters(self, name):
        with pytest.raises(ValueError, match=f"^{name} must not contain control characters$"):
            Client(**{name: "http://a\r\nX-Evil: 1"})
        assert getattr(Client(**{name: "http://127.0.0.1:1"}), name) == "http://127.0.0.1:1"

    def test_is_a_base_client(self):
        assert isinstance(Client(), vantrel.BaseClient)

    @pytest.mark.parametrize("cls", [Client.Parameters, Client.Result, Client.Result.Solution])
    def test_nested_classes_have_no_constructor(self, cls):
        with pytest.raises(TypeError):
            cls()

    def test_no_new_attributes(self):
        with pytest.raises(AttributeError):
            Client().nonexistent = 1
        with pytest.raises(AttributeError):
            Client().parameters.nonexistent = 1


class TestSettings:
    def test_url(self):
        c = Client()
        c.url = "http://127.0.0.1:1"
        with pytest.raises(ValueError, match="^url is empty$"):
            c.url = ""
        assert c.url == "http://127.0.0.1:1"

    @pytest.mark.parametrize("name", ["url", "token", "compression", "objective_format", "solver"])
    def test_none_refused(self, name):
        with pytest.raises(TypeError):
            setattr(Client(), name, None)

    @pytest.mark.parametrize("name", ["proxy", "write_request_data", "write_response_data", "async_threshold_ms"])
    def test_none_unsets(self, name, tmp_path):
        c = Client()
        value = {"proxy": "http://127.0.0.1:1", "async_threshold_ms": 5.0}.get(name, tmp_path / "copy.json")
        setattr(c, name, value)
        assert getattr(c, name) is not None
        setattr(c, name, None)
        assert getattr(c, name) is None

    @pytest.mark.parametrize("name, value", [
        ("token", "secret-token"), ("url", "https://engine.example.com/base"), ("proxy", "http://u:p@proxy:3128")])
    @pytest.mark.parametrize("bad", ["\n", "\r\nX-Evil: 1", "\x00tail", "\x7f", "\t", "\x1b"])
    def test_control_characters_are_refused(self, name, value, bad):
        # A token read from a file keeps its line break: it would end the header block early.
        c = Client()
        setattr(c, name, value)
        with pytest.raises(ValueError) as error:
            setattr(c, name, value + bad)
        assert str(error.value) == f"{name} must not contain control characters"
        assert getattr(c, name) == value
        with pytest.raises(ValueError, match=f"^{name} must not contain control characters$"):
            Client(**{name: value + bad})

    def test_paths_come_back_as_pathlib(self, tmp_path):
        c = Client()
        c.write_request_data = str(tmp_path / "req.json")
        c.write_response_data = tmp_path / "res.json"
        assert c.write_request_data == tmp_path / "req.json"
        assert c.write_response_data == tmp_path / "res.json"

    def test_compression_takes_bools_only(self):
        c = Client()
        c.compression = False
        assert c.compression is False
        with pytest.raises(TypeError):
            c.compression = 1

    @pytest.mark.parametrize("name, member", [("Qubo", "Qubo"), ("qUBO", "Qubo"), ("PUBO", "Pubo"),
                                              ("constraint", "Constraint")])
    def test_solver_by_name(self, name, member):
        c = Client()
        c.solver = name
        assert c.solver is getattr(Client.Solver, member)
        c.solver = Client.Solver.Pubo
        assert c.solver is Client.Solver.Pubo

    def test_enumeration_names_that_match_none(self):
        c = Client()
        with pytest.raises(ValueError, match=r"^conversion from string Qub to enum type VantrelAEClientSolver failed$"):
            c.solver = "Qub"
        with pytest.raises(ValueError, match=r"^conversion from string Dens to enum type ObjectiveFormat failed$"):
            c.objective_format = "Dens"
        assert c.solver is Client.Solver.Constraint and c.objective_format is vantrel.ObjectiveFormat.Auto
        c.objective_format = "dense"
        assert c.objective_format is vantrel.ObjectiveFormat.Dense

    @pytest.mark.parametrize("solver, objective, constraints", [
        ("Qubo", "Quadratic", "Zero"), ("Pubo", "Quartic", "Zero"), ("Constraint", "Quartic", "Quartic")])
    def test_acceptable_degrees(self, solver, objective, constraints):
        c = Client()
        c.solver = solver
        d = c.acceptable_degrees
        assert isinstance(d, vantrel.AcceptableDegrees)
        shown = str(d)
        assert f'"objective": {{Binary: {objective}, Ising: Zero, Integer: Zero, Real: Zero}}' in shown
        assert f'"equality_constraints": {{Binary: {constraints}, Ising: Zero' in shown
        assert f'"inequality_constraints": {{Binary: {constraints}, Ising: Zero' in shown


class TestDurations:
    @pytest.mark.parametrize("value, expected", [
        (1000, datetime.timedelta(seconds=1)),
        (1000.0, datetime.timedelta(seconds=1)),
        (True, datetime.timedelta(milliseconds=1)),
        (np.float32(2.5), datetime.timedelta(microseconds=2500)),
        (np.int64(7), datetime.timedelta(milliseconds=7)),
        (datetime.timedelta(microseconds=1500), datetime.timedelta(microseconds=1500)),
        (datetime.timedelta(days=1, seconds=1), datetime.timedelta(days=1, seconds=1)),
        (0.0004, datetime.timedelta(0)),
        (90061001.5, datetime.timedelta(days=1, seconds=3661, microseconds=1500)),
        (0, datetime.timedelta(0)),
        # Microseconds beyond 64 bits: never wrapped to a negative duration.
        (datetime.timedelta(days=999_999_000), datetime.timedelta(days=999_999_000)),
    ])
    @pytest.mark.parametrize("owner, name", [("parameters", "time_limit_ms"), ("client", "async_threshold_ms")])
    def test_set_and_read(self, owner, name, value, expected):
        c = Client()
        target = c.parameters if owner == "parameters" else c
        setattr(target, name, value)
        assert getattr(target, name) == expected

    @pytest.mark.parametrize("owner, name", [("parameters", "time_limit_ms"), ("client", "async_threshold_ms")])
    def test_refused_values_keep_the_previous_one(self, owner, name):
        c = Client()
        target = c.parameters if owner == "parameters" else c
        setattr(target, name, 5)
        for bad, message in ((-1, f"{name} must be >= 0"),
                             (datetime.timedelta(microseconds=-1), f"{name} must be >= 0"),
                             (datetime.timedelta(days=-999_999_000), f"{name} must be >= 0"),
                             (-math.inf, f"{name} must be >= 0"),
                             (math.inf, f"{name} must be finite"), (math.nan, f"{name} must be finite")):
            with pytest.raises(ValueError, match=f"^{message}$"):
                setattr(target, name, bad)
            assert getattr(target, name) == datetime.timedelta(milliseconds=5)
        # Every finite value from 0 up is kept.
        for good in (0.0, 1e12):
            setattr(target, name, good)
            assert getattr(target, name) == datetime.timedelta(milliseconds=good)
        setattr(target, name, 5)
        with pytest.raises(TypeError):
            setattr(target, name, "5")
        setattr(target, name, None)
        assert getattr(target, name) is None


class TestParameters:
    def test_num_gpus(self):
        p = Client().parameters
        p.num_gpus = 0
        assert p.num_gpus == 0
        with pytest.raises(ValueError, match="^num_gpus must be >= 0$"):
            p.num_gpus = -1
        for bad in (1.5, 2**31, "2"):
            with pytest.raises(TypeError):
                p.num_gpus = bad
        assert p.num_gpus == 0
        p.num_gpus = None
        assert p.num_gpus is None

    @pytest.mark.parametrize("name", ["penalty_weight_calibration", "duplicate_solutions"])
    def test_flags(self, name):
        p = Client().parameters
        setattr(p, name, False)
        assert getattr(p, name) is False
        with pytest.raises(TypeError):
            setattr(p, name, 1)
        setattr(p, name, None)
        assert getattr(p, name) is None

    def test_parameters_are_the_clients_own(self):
        c = Client()
        p = c.parameters
        p.num_gpus = 2
        assert c.parameters.num_gpus == 2
        ref = weakref.ref(c) if hasattr(c, "__weakref__") else None
        del c
        gc.collect()
        p.time_limit_ms = 10
        assert p.time_limit_ms == datetime.timedelta(milliseconds=10)
        assert ref is None or ref() is not None
        with pytest.raises(AttributeError):
            Client().parameters = p


class TestPrinting:
    def test_client_and_parameters(self):
        c = Client("secret-token")
        c.solver = "Qubo"
        c.parameters.time_limit_ms = datetime.timedelta(seconds=1)
        body = f'{{"url":"{DEFAULT_URL}","token":"***","compression":true,"objective_format":"Auto","solver":"Qubo",' \
               '"parameters":{"time_limit_ms":1000.0}}'
        assert str(c) == body and repr(c) == f"VantrelAEClient({body})"
        assert str(c.parameters) == '{"time_limit_ms":1000.0}'
        assert repr(c.parameters) == 'VantrelAEClient.Parameters({"time_limit_ms":1000.0})'
        assert "secret-token" not in str(c) + repr(c)

    def test_every_member_in_order(self, tmp_path):
        c = Client("", "http://user:pw@127.0.0.1:9", "http://pu:pp@127.0.0.1:3128")
        c.compression = False
        c.objective_format = "Sparse"
        c.write_request_data = tmp_path / "a.json"
        c.write_response_data = tmp_path / "b.json"
        c.async_threshold_ms = 2.5
        p = c.parameters
        p.time_limit_ms, p.num_gpus, p.penalty_weight_calibration, p.duplicate_solutions = 1, 2, True, False
        assert str(c) == (
            '{"url":"http://user:***@127.0.0.1:9","token":"","proxy":"http://pu:***@127.0.0.1:3128",'
            '"compression":false,"objective_format":"Sparse","solver":"Constraint",'
            f'"write_request_data":"{tmp_path / "a.json"}","write_response_data":"{tmp_path / "b.json"}",'
            '"async_threshold_ms":2.5,"parameters":{"time_limit_ms":1.0,"num_gpus":2,'
            '"penalty_weight_calibration":true,"duplicate_solutions":false}}')

    @pytest.mark.parametrize("url, proxy, url_shown, proxy_shown", [
        ("http://user:p:w@127.0.0.1:9", "http://pu:pa:ss@127.0.0.1:3128",
         "http://user:***@127.0.0.1:9", "http://pu:***@127.0.0.1:3128"),
        ("http://us@r:p@ss@h", "pu:p@s:s@proxy:8", "http://us@r:***@h", "pu:***@proxy:8"),
    ])
    def test_passwords_are_hidden_whole(self, url, proxy, url_shown, proxy_shown):
        c = Client("tok", url, proxy)
        for shown in (str(c), repr(c)):
            assert url_shown in shown and proxy_shown in shown
            assert not any(part in shown for part in ("p:w", "pa:ss", "p@ss", "p@s:s"))

    def test_pretty_printing(self):
        c = Client("tok")
        c.parameters.num_gpus = 2
        p = LayoutPrinter()
        assert c._repr_pretty_(p, False) is None
        assert p.calls[0] == ("group", 4, "VantrelAEClient({", "})")
        assert '"token": "***",' in p.rendered() and "tok" not in p.rendered().replace('"token"', "")
        assert '"num_gpus": 2' in p.rendered()
        cyclic = LayoutPrinter()
        c.parameters._repr_pretty_(cyclic, True)
        assert cyclic.rendered() == "VantrelAEClient.Parameters(...)"
        with pytest.raises(TypeError):
            c._repr_pretty_(LayoutPrinter(), 1)

    @pytest.mark.parametrize("member, text, shown", [
        (Client.Solver.Pubo, "Pubo", "VantrelAEClientSolver.Pubo"),
        (Client.Solver.Qubo, "Qubo", "VantrelAEClientSolver.Qubo"),
        (Client.Result.Solution.Status.Optimal, "Optimal", "VantrelAEClientSolutionStatus.Optimal"),
        (Client.Result.Solution.Status.Infeasible, "Infeasible", "VantrelAEClientSolutionStatus.Infeasible"),
    ])
    def test_enumerations(self, member, text, shown):
        assert str(member) == text and repr(member) == shown


class TestEnumerations:
    def test_members_and_values(self):
        import enum
        Status = Client.Result.Solution.Status
        assert [(m.name, m.value) for m in Status] == [("Infeasible", 0), ("Feasible", 1), ("Optimal", 2)]
        assert [(m.name, m.value) for m in Client.Solver] == [("Constraint", 0), ("Pubo", 1), ("Qubo", 2)]
        assert issubclass(Status, enum.Enum) and not issubclass(Status, enum.IntEnum)
        assert Status.Optimal != 2
        assert not hasattr(Client, "Status") and not hasattr(Client.Result, "Status")


class TestHelpTexts:
    def test_class_texts(self):
        assert Client.__doc__.startswith("Client of the Vantrel Annealing Engine.")
        assert Client.Parameters.__doc__ == "Parameters that the client sends with every request."
        assert Client.Result.__doc__ == "Raw response of the Vantrel Annealing Engine."
        assert Client.Result.Solution.__doc__ == "One solution in the response."

    def test_properties(self):
        assert "never appears in the output of ``repr()``" in Client.token.__doc__
        assert "Reading this property sends a request to the service." in Client.version.__doc__
        assert "The value is negative." in Client.Parameters.time_limit_ms.__doc__
        assert "The engine drops the duplicates by default." in Client.Parameters.duplicate_solutions.__doc__
        assert "numpy.ndarray[dtype=int8, writable=False]" in Client.Result.Solution.values.__doc__

    def test_solve_shows_six_overloads_with_one_summary(self):
        text = Client.solve.__doc__
        signatures = [line for line in text.splitlines() if line.startswith("solve(")]
        assert len(signatures) == 6
        assert text.count("Send the objective function and the constraints to the engine.") == 1
        assert "The objective function that the engine minimizes." in text
        assert "self (" not in text
