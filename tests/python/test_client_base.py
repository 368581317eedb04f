"""What every client shares: BaseClient and its type variables, ObjectiveFormat,
settings with their conversions and validators, the request/response copies,
and the printing of client records with secrets masked."""

import copy
import enum
import json
import logging
import os
import pathlib
import typing

import pytest

import vantrel
from helpers import LayoutPrinter

t = vantrel._testing
Record = t.SettingsRecord


class TestBaseClient:
    def test_class(self):
        assert vantrel.BaseClient.__doc__ == "Base class of all clients in the Vantrel SDK"
        assert issubclass(Record, vantrel.BaseClient)
        with pytest.raises(TypeError):
            vantrel.BaseClient()

    def test_type_variables(self):
        base, base_co, any_t = vantrel._BaseClient, vantrel._BaseClient_co, vantrel._T
        assert all(isinstance(v, typing.TypeVar) for v in (base, base_co, any_t))
        assert (base.__name__, base_co.__name__, any_t.__name__) == ("_BaseClient", "_BaseClient_co", "_T")
        assert base.__bound__ is vantrel.BaseClient and base_co.__bound__ is vantrel.BaseClient
        assert base_co.__covariant__ and not base.__covariant__
        assert any_t.__bound__ is None and not any_t.__covariant__ and not any_t.__contravariant__


class TestObjectiveFormat:
    def test_members(self):
        F = vantrel.ObjectiveFormat
        assert issubclass(F, enum.Enum) and not issubclass(F, int)
        assert [(m.name, m.value) for m in F] == [("Auto", 0), ("Dense", 1), ("Sparse", 2)]
        assert str(F.Dense) == "Dense" and repr(F.Dense) == "ObjectiveFormat.Dense"
        assert F.__doc__.startswith("Format of the objective function that a client sends to a solver.")
        assert F.Auto.__doc__ == "Send the smaller of the two formats. This is the default."
        assert F.Sparse.__doc__ == "Send a list of the terms."

    @pytest.mark.parametrize("value", ["dense", "DENSE", "Dense", "dEnSe", vantrel.ObjectiveFormat.Dense])
    def test_setting_by_member_or_name(self, value):
        r = Record()
        assert r.objective_format == vantrel.ObjectiveFormat.Auto
        r.objective_format = value
        assert r.objective_format is vantrel.ObjectiveFormat.Dense

    @pytest.mark.parametrize("name", ["Dens", "Densee", "Foo", "", "auto "])
    def test_unknown_name(self, name):
        r = Record()
        r.objective_format = "Sparse"
        with pytest.raises(ValueError) as error:
            r.objective_format = name
        assert str(error.value) == f"conversion from string {name} to enum type ObjectiveFormat failed"
        assert r.objective_format is vantrel.ObjectiveFormat.Sparse

    def test_other_types_refused(self):
        r = Record()
        r.objective_format = 2  # a member's value stands for the member
        assert r.objective_format is vantrel.ObjectiveFormat.Sparse
        r.objective_format = "auto"
        with pytest.raises(TypeError):
            r.objective_format = 1.5
        assert r.objective_format is vantrel.ObjectiveFormat.Auto

    def test_printed_by_name(self):
        r = Record()
        r.objective_format = "sparse"
        assert json.loads(str(r))["objective_format"] == "Sparse"

    # Every enumeration setting: its owner, the Literal of member names and the
    # class as the setter's signature names them (after the module's name).
    ENUM_SETTINGS = [
        (Record, "objective_format", "'Auto', 'Dense', 'Sparse'", "ObjectiveFormat"),
        (vantrel.BrellwinClient, "objective_format", "'Auto', 'Dense', 'Sparse'", "ObjectiveFormat"),
        (vantrel.VantrelAEClient, "objective_format", "'Auto', 'Dense', 'Sparse'", "ObjectiveFormat"),
        (vantrel.VantrelAEClient, "solver", "'Constraint', 'Pubo', 'Qubo'", "VantrelAEClient.Solver"),
    ]

    @pytest.mark.parametrize("owner, name, literal, type_name", ENUM_SETTINGS)
    def test_setter_signature_names_members_and_class(self, owner, name, literal, type_name):
        o = owner()
        with pytest.raises(TypeError) as error:
            setattr(o, name, None)
        assert f"    1. (self, arg: typing.Literal[{literal}] | vantrel.{type_name}, /) -> None\n" in str(error.value)
        # The last member by its value, then the first by its name in upper case.
        members = list(type(getattr(o, name)))
        setattr(o, name, members[-1].value)
        assert getattr(o, name) is members[-1]
        setattr(o, name, members[0].name.upper())
        assert getattr(o, name) is members[0]


class TestSettings:
    def test_path_setting(self, tmp_path):
        r = Record()
        assert r.write_request_data is None
        r.write_request_data = tmp_path / "a.json"
        assert r.write_request_data == tmp_path / "a.json" and isinstance(r.write_request_data, pathlib.Path)
        r.write_request_data = str(tmp_path / "b.json")
        assert r.write_request_data == tmp_path / "b.json" and isinstance(r.write_request_data, pathlib.Path)
        r.write_request_data = None
        assert r.write_request_data is None
        with pytest.raises(TypeError):
            r.write_request_data = 3

    def test_optional_string_setting(self):
        r = Record()
        r.proxy = None
        assert r.proxy is None
        r.proxy = "http://proxy:3128"
        assert r.proxy == "http://proxy:3128"
        with pytest.raises(TypeError):
            r.proxy = 3128
        assert r.proxy == "http://proxy:3128"

    def test_validator_refuses_and_keeps_the_old_value(self):
        r = Record()
        r.url = "https://one.invalid"
        with pytest.raises(ValueError, match=r"^url is empty$"):
            r.url = ""
        assert r.url == "https://one.invalid"
        with pytest.raises(TypeError):
            r.url = None

    def test_copy_validates_into_itself(self):
        r = Record()
        r.url, r.token = "https://one.invalid", "a"
        c = copy.copy(r)
        c.url, c.token = "https://two.invalid", "b"
        assert (r.url, r.token) == ("https://one.invalid", "a")
        assert (c.url, c.token) == ("https://two.invalid", "b")
        with pytest.raises(ValueError, match=r"^url is empty$"):
            c.url = ""
        assert c.url == "https://two.invalid" and r.url == "https://one.invalid"

    def test_shared_docs(self):
        assert Record.url.__doc__.startswith("URL of the service that the client sends to.")
        token_doc = Record.token.__doc__
        assert "API token of the user." in token_doc and "never appears in the output of ``repr()``" in token_doc
        assert "Path of the file that receives a copy of the request" in Record.write_request_data.__doc__
        assert "See :class:`~vantrel.ObjectiveFormat`." in Record.objective_format.__doc__


def test_shared_solve_docs():
    doc = Record.solve.__doc__
    assert "Send the objective function and the constraints to the solver." in doc
    assert ("This method takes the polynomial that the solver accepts, so it runs no conversion of the model. Use "
            ":func:`~vantrel.solve` to solve a model that needs a conversion. It returns the raw response of the "
            "solver.") in doc
    assert "objective (object): The objective function that the solver minimizes." in doc
    assert "dry_run (bool): When ``True``, ask the service to check the request, and return ``None``." in doc
    assert "constraint (object): The constraints that the solution must satisfy." in Record.solve_constraint.__doc__
    fujitsu = Record.fujitsu_solve.__doc__
    # The Fujitsu form reads like the others, with its two own parameters.
    assert fujitsu.split("\n\n")[1:3] == doc.split("\n\n")[1:3]
    assert "retry_after_delete (bool): When ``True``, delete a job that already finished" in fujitsu
    assert "delete_after_solve (bool): When ``True``, delete the job from the service after" in fujitsu


class TestWriteDataFile:
    def test_writes_and_replaces(self, tmp_path):
        path = tmp_path / "request.json"
        assert t.write_data_file(path, '{"first": "a much longer text"}', "the request")
        assert t.write_data_file(str(path), '{"b": 2}', "the request")
        assert path.read_text() == '{"b": 2}'

    # A failed copy is a warning naming the path and the system's reason,
    # also when the failure shows only as the bytes reach the device.
    @pytest.mark.parametrize("where, reason", [
        (lambda tmp: tmp / "missing" / "request.json", "No such file or directory"),
        (lambda tmp: tmp, "Is a directory"),
        (lambda tmp: pathlib.Path("/dev/full"), "No space left on device"),
    ], ids=["missing folder", "directory", "full device"])
    def test_failure_is_a_warning(self, tmp_path, caplog, where, reason):
        path = where(tmp_path)
        with caplog.at_level(logging.WARNING, logger="vantrel"):
            assert not t.write_data_file(path, '{"a": 1}', "the response")
        assert [r.getMessage() for r in caplog.records if r.name == "vantrel"] == [
            f"could not write the response to {path}: {reason}"]


class TestPrinting:
    def test_token_masked_everywhere(self):
        r = Record()
        r.token = "tok-secret"
        r.url = "https://user:pw@engine.invalid/v1"
        expected = {"url": "https://user:***@engine.invalid/v1", "token": "***", "objective_format": "Auto"}
        assert json.loads(str(r)) == expected
        assert str(r) == json.dumps(expected, separators=(",", ":"))
        assert repr(r) == f"SettingsRecord({str(r)})"
        p = LayoutPrinter()
        assert r._repr_pretty_(p, False) is None
        assert "tok-secret" not in p.rendered() and '"token": "***",' in p.rendered()

    def test_empty_token_and_unset_options(self):
        r = Record()
        assert str(r) == '{"url":"https://engine.invalid","token":"","objective_format":"Auto"}'

    def test_pretty_layout(self, tmp_path):
        r = Record()
        r.proxy = "http://u:pw@proxy:8080"
        r.write_request_data = tmp_path / "q.json"
        p = LayoutPrinter()
        r._repr_pretty_(p, False)
        lines = [c[1] for c in p.calls if c[0] == "text"]
        assert lines == ['"url": "https://engine.invalid",', '"token": "",', '"proxy": "http://u:***@proxy:8080",',
                         f'"write_request_data": "{tmp_path / "q.json"}",', '"objective_format": "Auto"']
        assert p.calls[0] == ("group", 4, "SettingsRecord({", "})")
        assert p.calls[2] == ("breakable", "") and p.calls[-2] == ("breakable", "")
        assert p.calls.count(("breakable",)) == len(lines) - 1
        assert p.calls[-1] == ("exit", None, None, None)

    def test_cycle_and_bad_cycle(self):
        r = Record()
        p = LayoutPrinter()
        r._repr_pretty_(p, True)
        assert p.calls == [("text", "SettingsRecord(...)")]
        with pytest.raises(TypeError):
            r._repr_pretty_(p, 1)

    @pytest.mark.parametrize("url, masked", [
        ("http://user:pass@proxy.example:8080", "http://user:***@proxy.example:8080"),
        ("user:pass@proxy.example:8080", "user:***@proxy.example:8080"),
        ("http://user@proxy.example:8080", "http://user@proxy.example:8080"),
        ("http://user:@proxy.example:8080", "http://user:@proxy.example:8080"),
        ("http://proxy.example:8080", "http://proxy.example:8080"),
        # The whole password, whatever it holds; a user name may hold an "@".
        ("http://a:b:c@h", "http://a:***@h"),
        ("http://u:p@ss:w@rd@h:1", "http://u:***@h:1"),
        ("http://us@r:pa:ss@h:1/base", "http://us@r:***@h:1/base"),
        ("u:p://x@h", "u:***@h"),
        ("HTTP://u:p:q@h", "HTTP://u:***@h"),
        # Any RFC 3986 scheme; "@" in a path; an IPv6 host.
        ("socks5://user@host:1080", "socks5://user@host:1080"),
        ("socks5://user:pw@host:1080", "socks5://user:***@host:1080"),
        ("svn+ssh.x-y://u:p@h", "svn+ssh.x-y://u:***@h"),
        ("http://u@h:1/a@b", "http://u@h:1/a@b"),
        ("http://u:p@h:1/a@b", "http://u:***@h:1/a@b"),
        ("http://[::1]:8080", "http://[::1]:8080"),
        ("http://u:p@[::1]:8080", "http://u:***@[::1]:8080"),
        ("http://u@h:8080", "http://u@h:8080"),
        ("", ""),
    ])
    def test_mask_proxy_password(self, url, masked):
        assert t.mask_proxy_password(url) == masked

    @pytest.mark.parametrize("proxy, shown", [
        ("socks5://user@host:1080", "socks5://user@host:1080"),
        ("socks5://user:pw@host:1080", "socks5://user:***@host:1080"),
        ("socks5h://u:p@h:1/a@b", "socks5h://u:***@h:1/a@b"),
        ("http://user@h:8080/x@y", "http://user@h:8080/x@y"),
    ])
    @pytest.mark.parametrize("kind", [
        getattr(vantrel, name) for name in dir(vantrel)
        if isinstance(getattr(vantrel, name), type) and isinstance(getattr(getattr(vantrel, name), "proxy", None),
                                                                  property)] + ["GurobiClient.Parameters"],
        ids=lambda kind: getattr(kind, "__name__", kind))
    def test_every_clients_proxy_prints_its_password_alone_masked(self, kind, proxy, shown):
        if kind == "GurobiClient.Parameters":
            record, key = vantrel.GurobiClient().parameters, "wls_proxy"
        else:
            record, key = kind(), "proxy"
        setattr(record, key, proxy)
        assert json.loads(str(record))[key] == shown
        assert f'"{key}":"{shown}"' in repr(record)

    @pytest.mark.parametrize("record, printed", [
        ({"token": "x"}, {"token": "***"}),
        ({"Token": "x", "TOKEN": 1, "tokens": "x"}, {"Token": "***", "TOKEN": "***", "tokens": "x"}),
        ({"cs_auth_token": {"a": 1}, "wls_secret": [1, 2], "worker_password": True, "csapi_secret": 2.5},
         {"cs_auth_token": "***", "wls_secret": "***", "worker_password": "***", "csapi_secret": "***"}),
        ({"server_password": None, "cloud_secret_key": "", "wls_token": False},
         {"server_password": None, "cloud_secret_key": "", "wls_token": "***"}),
        ({"proxy": "http://u:p@h:1", "wls_proxy": "http://u:p@h:2", "url": "https://u:p@h"},
         {"proxy": "http://u:***@h:1", "wls_proxy": "http://u:***@h:2", "url": "https://u:***@h"}),
        ({"proxy": {"token": "x"}, "PROXY": ["http://u:p@h"]}, {"proxy": {"token": "x"}, "PROXY": ["http://u:p@h"]}),
        ({"parameters": {"inner": {"token": "x", "n": 1}}}, {"parameters": {"inner": {"token": "***", "n": 1}}}),
        ({"jobs": [{"token": "x"}, [{"wls_token": "y"}], "token", 3]},
         {"jobs": [{"token": "***"}, [{"wls_token": "***"}], "token", 3]}),
        ({}, {}),
    ])
    def test_redaction(self, record, printed):
        text = json.dumps(record, separators=(",", ":"))
        assert json.loads(t.redact_json(text, False)) == printed
        pretty = t.redact_json(text, True)
        assert json.loads(pretty) == printed
        if record:
            assert pretty.splitlines()[1].startswith("    ")


# A path is any bytes: a client that holds one prints it with U+FFFD for each
# byte that is not UTF-8, and gives it back as it was set.
@pytest.mark.parametrize("make", [vantrel.VantrelAEClient, vantrel.BrellwinClient, vantrel.FujitsuDA4Client,
                                  vantrel.ToshibaSQBM2Client, vantrel.HitachiClient, vantrel.DWaveSamplerClient],
                         ids=lambda make: make.__name__)
def test_a_copy_path_of_any_bytes_prints(make):
    client = make()
    path = os.fsdecode(b"/tmp/caf\xe9.json")
    client.write_request_data = path
    assert str(client.write_request_data) == path
    assert json.loads(str(client))["write_request_data"] == "/tmp/caf\ufffd.json"


def test_a_gurobi_path_parameter_of_any_bytes_prints():
    client = vantrel.GurobiClient()
    client.parameters.log_file = b"/tmp/log\xff"
    assert json.loads(str(client.parameters))["log_file"] == "/tmp/log\ufffd"
