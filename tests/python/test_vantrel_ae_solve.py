"""VantrelAEClient against the engine protocol on a real local peer: the
requests it sends (byte for byte against Python's json), the synchronous and
asynchronous roads, the answers it reads, and solve/parallel_solve."""

import base64
import datetime
import gzip
import json
import logging
import random
import threading
import warnings

import numpy as np
import pytest

import vantrel
from engine_peer import (ASYNC, HEALTH, JOB, RESULT, SOLUTION, SYNC, compact, paths, serve_async, serve_health,
                         serve_sync)
from helpers import FORGERIES, escaped

Client = vantrel.VantrelAEClient


@pytest.fixture
def client(peer, fast_retries):
    return Client("tok", peer.url)


@pytest.fixture
def q():
    return vantrel.VariableGenerator().array("Binary", 10)


def vantrel_logs(caplog, level):
    return [r.getMessage() for r in caplog.records if r.name == "vantrel" and r.levelno == level]


def sent_body(peer):
    """The JSON text of the one solve request the peer received."""
    posts = [r for r in peer.requests() if r.method == "POST"]
    assert len(posts) == 1
    return posts[0].text()


def terms(poly):
    """The term list of a polynomial in its own term order."""
    return [[float(c), *key] for key, c in poly.as_dict().items()]


class TestRequestBody:
    def test_dense_objective_with_constraint_bounds(self, peer, client, q):
        serve_sync(peer)
        client.parameters.time_limit_ms = 1000
        client.solve(2 * q[0] * q[1] - q[0] + 1, vantrel.equal_to(q[0] + q[1], 1))
        assert sent_body(peer) == compact({
            "time_limit_ms": 1000.0,
            "dense_objective": {"matrix": [[-1.0, 2.0], [0.0]], "constant": 1.0},
            "constraints": [{"expression": [[1.0, 0], [1.0, 1]], "lower": 1.0, "upper": 1.0}],
        })

    def test_sparse_objective(self, peer, client, q):
        serve_sync(peer)
        client.objective_format = "Sparse"
        client.solve(2 * q[0] * q[1] - q[0] + 1, vantrel.equal_to(q[0] + q[1], 1))
        assert sent_body(peer) == compact({
            "sparse_objective": [[2.0, 0, 1], [-1.0, 0], [1.0]],
            "constraints": [{"expression": [[1.0, 0], [1.0, 1]], "lower": 1.0, "upper": 1.0}],
        })
        # A sparse request needs no version: health is asked once, by the solve itself.
        assert paths(peer) == [("GET", HEALTH), ("POST", SYNC)]

    @pytest.mark.parametrize("objective_format, warned", [("Auto", False), ("Dense", True)])
    def test_services_before_1_1_get_sparse_objectives(self, peer, client, q, objective_format, warned):
        serve_sync(peer, version="1.0.5")
        client.objective_format = objective_format
        if warned:
            with pytest.warns(Warning, match=r"^the objective function is sent in a sparse format because this "
                                             r"version of Vantrel AE does not accept a dense objective function\.$"):
                client.solve(2 * q[0] * q[1] - q[0] + 1)
        else:
            client.solve(2 * q[0] * q[1] - q[0] + 1)
        assert json.loads(sent_body(peer))["sparse_objective"] == [[2.0, 0, 1], [-1.0, 0], [1.0]]

    def test_penalties_for_pubo(self, peer, client, q):
        serve_sync(peer)
        client.solver = "Pubo"
        client.parameters.penalty_weight_calibration = True
        constraint = vantrel.equal_to(q[0] + q[1], 1)
        client.solve(2 * q[0] * q[1] - q[0] + 1, constraint)
        body = json.loads(sent_body(peer))
        assert list(body) == ["penalty_weight_calibration", "dense_objective", "penalties"]
        assert body["penalties"] == [{"expression": terms(constraint.penalty), "threshold": 0.0, "weight": 1.0}]

    def test_dense_triangle_covers_the_constraints_variables(self, peer, client, q):
        serve_sync(peer)
        client.objective_format = "Dense"
        objective = q[0] * q[3] + 2 * q[1] - 3
        client.solve(objective, vantrel.less_equal(q[2] + q[9], 1))
        dense = json.loads(sent_body(peer))["dense_objective"]
        expected = [[0.0] * (10 - i) for i in range(10)]
        expected[0][3] = 1.0
        expected[1][0] = 2.0
        assert dense == {"matrix": expected, "constant": -3.0}
        # With Auto the same objective is below 0.3 of the triangle: sparse.
        peer.reset()
        serve_sync(peer)
        client.objective_format = "Auto"
        client.solve(objective, vantrel.less_equal(q[2] + q[9], 1))
        assert "sparse_objective" in json.loads(sent_body(peer))

    def test_large_objective_bytes_match_python_json(self, peer, client):
        rng = random.Random(7)
        x = vantrel.VariableGenerator().array("Binary", 300)
        objective = vantrel.Poly()
        for _ in range(3000):
            i, j = rng.randrange(300), rng.randrange(300)
            c = rng.choice([rng.uniform(-1, 1), rng.uniform(-1e20, 1e20), rng.uniform(-1e-6, 1e-6),
                            float(rng.randrange(-100, 100)), 1e16, 0.1])
            objective += c * x[i] * x[j]
        serve_sync(peer)
        client.objective_format = "Sparse"
        client.parameters.time_limit_ms = 12.5
        client.parameters.num_gpus = 3
        client.parameters.duplicate_solutions = False
        client.solve(objective)
        assert sent_body(peer) == compact({"time_limit_ms": 12.5, "num_gpus": 3, "duplicate_solutions": False,
                                           "sparse_objective": terms(objective), "constraints": []})

    def test_only_a_constraint_sends_the_zero_objective(self, peer, client, q):
        serve_sync(peer)
        client.solve(vantrel.equal_to(q[0] + q[1], 1))
        assert json.loads(sent_body(peer)) == {
            "sparse_objective": [], "constraints": [{"expression": [[1.0, 0], [1.0, 1]], "lower": 1.0, "upper": 1.0}]}

    @pytest.mark.parametrize("leading", [0, 3])
    @pytest.mark.parametrize("dry_run", [False, True])
    def test_matrix_objective(self, peer, client, tmp_path, recwarn, leading, dry_run):
        gen = vantrel.VariableGenerator()
        gen.array("Binary", leading)
        m = gen.matrix("Binary", 2)
        m.quadratic[0, 1] = 2
        m.linear[1] = 3
        m.constant = 1
        serve_sync(peer)
        client.objective_format = "Sparse"
        client.write_request_data = tmp_path / "request.json"
        client.solve(m, dry_run=dry_run)
        first_id = [str(w.message) for w in recwarn if "first variable id" in str(w.message)]
        assert first_id == (["the first variable id in the matrix is not 0, which may cause an inefficiency in "
                             "the solver."] if leading else [])
        sent = json.loads((tmp_path / "request.json").read_text())
        assert sent["sparse_objective"] == terms(m.to_poly())

    def test_headers(self, peer, client, q):
        serve_sync(peer)
        client.solve(q[0] + q[1])
        for request in peer.requests():
            assert request.header("Authorization") == "Bearer tok"
            assert request.header("User-Agent") == f"BrellwinVantrel/{vantrel.__version__}"
        post = peer.requests()[-1]
        assert post.header("Content-Type") == "application/json"
        assert post.header("Content-Encoding") == "gzip"
        assert json.loads(gzip.decompress(post.body)) == json.loads(post.text())

    def test_uncompressed_and_without_token(self, peer, q, fast_retries):
        serve_sync(peer)
        client = Client("", peer.url)
        client.compression = False
        client.solve(q[0] + q[1])
        post = peer.requests()[-1]
        assert post.header("Content-Encoding") is None and post.header("Authorization") is None
        assert json.loads(post.body) == {"sparse_objective": [[1.0, 0], [1.0, 1]], "constraints": []}

    @pytest.mark.parametrize("objective, message", [
        (lambda q: vantrel.Poly(5), "No variable appears in the objective function or in the constraints. Give "
                                    "VantrelAEClient a model that has a variable with a coefficient that is not 0"),
        (lambda q: q[0] * q[1] * q[2], "the degree of the objective polynomial is too high to solve."),
    ])
    @pytest.mark.parametrize("dry_run", [False, True])
    def test_checks_refuse_before_anything_is_sent(self, peer, client, q, objective, message, dry_run):
        client.solver = "Qubo"
        with pytest.raises(ValueError, match=f"^{message}$"):
            client.solve(objective(q), dry_run=dry_run)
        assert peer.requests() == []

    def test_different_generators_are_refused(self, peer, client, q):
        other = vantrel.VariableGenerator().array("Binary", 1)
        with pytest.raises(ValueError, match="^arithmetic operation between polynomials with different variable "
                                             "allocator is invalid$"):
            client.solve(q[0], vantrel.equal_to(other[0], 1))


SPARSE_BECAUSE = "the objective function is sent in a sparse format because "


class TestModelChangedDuringTheVersionQuery:
    """A dense objective needs the service's version, a wait that lets other
    threads run: the model is read again after it. Here the peer answers the
    version query only once another thread has added a cubic term to the
    objective (or has left it as it was). The request holds the model as it
    is after the wait, and the warnings describe that request, each given
    once, with its class and text."""

    CALIBRATION = "Only PUBO or QUBO solvers support penalty_weight_calibration. Ignored."
    WEIGHT = ("Vantrel AE adjusts the weight of each constraint by itself, so the Constraint solver ignores the "
              "weight that you set")
    QUADRATIC_ONLY = SPARSE_BECAUSE + "the dense format holds quadratic terms only."
    OLD_SERVICE = SPARSE_BECAUSE + "this version of Vantrel AE does not accept a dense objective function."

    @pytest.mark.parametrize("version, cubic, sent, warned", [
        ("1.1.0", False, "dense_objective", [CALIBRATION, WEIGHT]),
        ("1.0.5", False, "sparse_objective", [CALIBRATION, OLD_SERVICE, WEIGHT]),
        ("1.1.0", True, "sparse_objective", [CALIBRATION, QUADRATIC_ONLY, WEIGHT]),
        ("1.0.5", True, "sparse_objective", [CALIBRATION, QUADRATIC_ONLY, WEIGHT]),
    ])
    def test_the_warnings_describe_the_request_sent(self, peer, client, q, version, cubic, sent, warned):
        peer.script(HEALTH, {"json": {"status": "ok", "version": version}, "hold": 60}, method="GET")
        peer.script(SYNC, {"json": RESULT}, method="POST")
        client.objective_format = "Dense"
        client.parameters.penalty_weight_calibration = True
        objective = 2 * q[0] * q[1] - q[0]
        constraint = vantrel.equal_to(q[0] + q[1], 1)
        constraint.weight = 2

        def change_during_the_wait():
            nonlocal objective
            try:
                # The version query has arrived: the first reading is over.
                peer.wait_for_requests(1)
                if cubic:
                    objective += 3 * q[0] * q[1] * q[2]  # in place: the call holds this object
            finally:
                peer._control("release")

        changer = threading.Thread(target=change_during_the_wait)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            changer.start()
            try:
                client.solve(objective, constraint)
            finally:
                changer.join()
        assert [(type(w.message), str(w.message)) for w in caught] == [(Warning, text) for text in warned]
        body = json.loads(sent_body(peer))
        assert list(body) == ["penalty_weight_calibration", sent, "constraints"]
        if sent == "dense_objective":
            assert body[sent] == {"matrix": [[-1.0, 2.0], [0.0]], "constant": 0.0}
        else:
            assert body[sent] == terms(2 * q[0] * q[1] - q[0] + (3 * q[0] * q[1] * q[2] if cubic else 0))
            assert body[sent] == terms(objective)


class TestDryRun:
    def test_writes_the_request_and_sends_no_solve(self, peer, client, q, tmp_path):
        serve_health(peer)
        client.write_request_data = tmp_path / "request.json"
        assert client.solve(2 * q[0] * q[1] - q[0], dry_run=True) is None
        assert (tmp_path / "request.json").read_text() == compact(
            {"dense_objective": {"matrix": [[-1.0, 2.0], [0.0]], "constant": 0.0}, "constraints": []})
        assert paths(peer) == [("GET", HEALTH)]

    def test_sparse_dry_run_needs_no_service(self, peer, client, q, tmp_path):
        client.objective_format = "Sparse"
        client.solve(q[0], dry_run=True)
        client.write_request_data = ""
        client.solve(q[0], vantrel.equal_to(q[0], 1), True)
        assert peer.requests() == [] and list(tmp_path.iterdir()) == []

    @pytest.mark.parametrize("dry_run", [1, 0, None, np.bool_(True)])
    def test_dry_run_must_be_a_bool_object(self, client, q, dry_run):
        with pytest.raises(TypeError):
            client.solve(q[0], dry_run=dry_run)


class TestVersion:
    def test_property_asks_every_time(self, peer, client):
        serve_health(peer, "2.3.4-rc1")
        assert client.version == "2.3.4-rc1" and client.version == "2.3.4-rc1"
        assert paths(peer) == [("GET", HEALTH)] * 2

    def test_cache_of_the_request_builder(self, peer, client, q):
        serve_health(peer)
        objective = 2 * q[0] * q[1] - q[0]
        client.solve(objective, dry_run=True)
        client.solve(objective, dry_run=True)
        assert len(peer.requests()) == 1
        client.proxy = peer.proxy_url
        client.solve(objective, dry_run=True)
        assert len(peer.requests()) == 1
        client.proxy = None
        client.token = "other"
        client.solve(objective, dry_run=True)
        assert len(peer.requests()) == 2

    def test_bad_health_answers(self, peer, client, q):
        peer.script(HEALTH, {"json": {"status": "ok"}})
        with pytest.raises(ValueError, match="^invalid version string: $"):
            client.solve(2 * q[0] * q[1] - q[0], dry_run=True)
        peer.script(HEALTH, {"body": "up"})
        with pytest.raises(RuntimeError, match="^Failed to parse JSON response: up$"):
            client.version
        peer.script(HEALTH, {"json": ["1.1.0"]})
        with pytest.raises(RuntimeError, match=r'^Failed to parse JSON response: \["1.1.0"\]$'):
            client.version


class TestSynchronous:
    def test_result_records(self, peer, client, q):
        answer = dict(RESULT, num_samplings=2**63 + 5, warnings=["first", "second"])
        serve_sync(peer, answer)
        result = client.solve(q[0] + q[1] + q[2])
        assert isinstance(result, Client.Result)
        assert result.execution_time_ms == datetime.timedelta(seconds=1)
        assert result.queue_time_ms == datetime.timedelta(microseconds=12250)
        tz = datetime.timezone(datetime.timedelta(hours=9))
        assert result.submitted_at == datetime.datetime(2024, 5, 1, 9, 0, 0, 123456, tzinfo=tz)
        assert result.started_at.utcoffset() == datetime.timedelta(hours=9)
        assert (result.num_gpus, result.num_samplings, result.num_flips) == (1, 2**63 + 5, 123456)
        assert result.warnings == ["first", "second"] and result.version == "1.2.3"
        [solution] = result.solutions
        assert solution.time_stamp_ms == datetime.timedelta(microseconds=812500)
        assert solution.objective == -3.0 and solution.status is Client.Result.Solution.Status.Feasible
        assert str(solution) == '{"time_stamp_ms":812.5,"objective":-3.0,"values":[1,0,1],"status":"Feasible"}'
        assert repr(result).startswith('VantrelAEClient.Result({"solutions":[{"time_stamp_ms":812.5')

    def test_solution_values_are_a_read_only_view(self, peer, client, q):
        serve_sync(peer)
        result = client.solve(q[0] + q[1] + q[2])
        first, again = result.solutions[0], result.solutions[0]
        assert first is not again and str(first) == str(again)
        values = first.values
        assert values.dtype == np.int8 and values.shape == (3,) and not values.flags.writeable
        with pytest.raises(ValueError):
            values[0] = 5
        del first, result
        assert values.tolist() == [1, 0, 1]

    def test_empty_result(self, peer, client, q):
        serve_sync(peer, {})
        result = client.solve(q[0])
        assert result.solutions == [] and result.version == "" and result.num_gpus == 0
        with pytest.raises(ValueError):
            result.submitted_at

    @pytest.mark.parametrize("text, expected", [
        ("2024-05-01T09:00:00.5Z", datetime.datetime(2024, 5, 1, 9, 0, 0, 500000, tzinfo=datetime.timezone.utc)),
        ("2024-05-01T09:00:00.123456+0900",
         datetime.datetime(2024, 5, 1, 9, 0, 0, 123456, tzinfo=datetime.timezone(datetime.timedelta(hours=9)))),
        ("2024-05-01T09:00:00Z", ValueError),
        ("2024-05-01T09:00:00.1234567+09:00", ValueError),
        ("2024-05-01T09:00:00.5", ValueError),
    ])
    def test_time_stamps(self, peer, client, q, text, expected):
        serve_sync(peer, dict(RESULT, submitted_at=text))
        result = client.solve(q[0])
        if expected is ValueError:
            for _ in range(2):
                with pytest.raises(ValueError):
                    result.submitted_at
            assert result.started_at.year == 2024
        else:
            assert result.submitted_at == expected and result.submitted_at.utcoffset() == expected.utcoffset()

    def test_solution_without_values(self, peer, client, q):
        serve_sync(peer, {"solutions": [{}]})
        [solution] = client.solve(q[0]).solutions
        assert solution.values.shape == (0,) and solution.values.dtype == np.int8
        assert solution.status is Client.Result.Solution.Status.Infeasible
        assert solution.time_stamp_ms == datetime.timedelta(0)

    def test_warnings_are_logged_in_order(self, peer, client, q, caplog):
        serve_sync(peer, dict(RESULT, warnings=["first", "second"]))
        client.solve(q[0])
        assert vantrel_logs(caplog, logging.WARNING) == ["first", "second"]

    def test_warnings_are_logged_with_control_characters_escaped(self, peer, client, q, caplog):
        warnings = FORGERIES + ["nul\x00inside"]
        serve_sync(peer, dict(RESULT, warnings=warnings))
        result = client.solve(q[0])
        assert vantrel_logs(caplog, logging.WARNING) == [escaped(w) for w in warnings]
        # The record keeps the service's text as it came.
        assert result.warnings == warnings

    def test_long_warning_is_cut(self, peer, client, q, caplog):
        serve_sync(peer, dict(RESULT, warnings=["w" * 10000]))
        client.solve(q[0])
        assert vantrel_logs(caplog, logging.WARNING) == ["w" * 4096 + "... [cut: 10000 bytes in all]"]

    def test_copies_of_request_and_response(self, peer, client, q, tmp_path):
        raw = '{"solutions": [ ], "version" : "9.9.9"}'
        serve_sync(peer, {"body": raw, "headers": {"Content-Type": "application/json"}})
        client.write_request_data = tmp_path / "request.json"
        client.write_response_data = tmp_path / "response.json"
        assert client.solve(q[0] + q[1]).version == "9.9.9"
        assert (tmp_path / "request.json").read_text() == sent_body(peer)
        assert (tmp_path / "response.json").read_text() == raw

    def test_answer_that_is_no_json(self, peer, client, q, tmp_path):
        serve_sync(peer, {"body": "not json"})
        client.write_response_data = tmp_path / "response.json"
        with pytest.raises(RuntimeError, match="^Failed to parse JSON response: not json$"):
            client.solve(q[0])
        assert (tmp_path / "response.json").read_text() == "not json"

    @pytest.mark.parametrize("raw", [b'{"version": "1.\xff"}', b"\x1f\x8b\x08\x00 gzip bytes"])
    def test_answer_that_is_no_utf8(self, peer, client, q, tmp_path, raw):
        serve_sync(peer, {"body_b64": base64.b64encode(raw).decode()})
        client.write_response_data = tmp_path / "response.json"
        with pytest.raises(RuntimeError) as error:
            client.solve(q[0])
        shown = escaped(raw.decode("utf-8", "replace").replace("\x00", "\ufffd"))
        assert str(error.value) == "Failed to parse JSON response: " + shown
        # The copy keeps the bytes as they came.
        assert (tmp_path / "response.json").read_bytes() == raw

    @pytest.mark.parametrize("answer, message", [
        ({"num_gpus": 4294967296}, "{answer}"),
        ({"solutions": [{"status": "optimal"}]}, "{answer}"),
        ([], "{answer}"),
    ])
    def test_answer_of_the_wrong_shape(self, peer, client, q, answer, message):
        serve_sync(peer, {"body": json.dumps(answer)})
        with pytest.raises(RuntimeError) as error:
            client.solve(q[0])
        assert str(error.value) == "Failed to parse JSON response: " + message.format(answer=json.dumps(answer))

    def test_request_copy_exists_when_the_service_is_out_of_reach(self, q, tmp_path, fast_retries):
        client = Client("tok", "http://127.0.0.1:1")
        client.write_request_data = tmp_path / "request.json"
        with pytest.raises(RuntimeError):
            client.solve(q[0])
        assert json.loads((tmp_path / "request.json").read_text()) == {"sparse_objective": [[1.0, 0]],
                                                                       "constraints": []}

    def test_a_request_copy_that_cannot_be_written_ends_the_solve(self, peer, client, q, tmp_path, caplog):
        serve_sync(peer)
        client.write_request_data = tmp_path
        with pytest.raises(RuntimeError, match="^ios_base::failbit set: iostream error$"):
            client.solve(q[0])
        assert paths(peer) == []
        assert vantrel_logs(caplog, logging.WARNING) == []

    def test_retry_after_429(self, peer, client, q, caplog):
        serve_sync(peer, {"status": 429, "headers": {"Retry-After": "1"}}, RESULT)
        assert client.solve(q[0]).version == "1.2.3"
        assert paths(peer) == [("GET", HEALTH), ("POST", SYNC), ("POST", SYNC)]
        assert len([m for m in vantrel_logs(caplog, logging.WARNING) if "retrying" in m]) == 1

    def test_service_errors(self, peer, client, q):
        serve_sync(peer, {"status": 503, "json": {"error": "engine is busy"}})
        with pytest.raises(RuntimeError, match="^503: Service Unavailable, engine is busy$"):
            client.solve(q[0])
        assert paths(peer)[-1] == ("POST", SYNC) and len(paths(peer)) == 2
        peer.reset()
        peer.script(HEALTH, {"status": 404, "body": "gone"})
        with pytest.raises(RuntimeError, match="^404: Not Found$"):
            client.solve(q[0])
        assert paths(peer) == [("GET", HEALTH)]

    def test_service_error_text_with_a_nul_is_shown_whole(self, peer, client, q):
        serve_sync(peer, {"status": 500, "json": {"error": "out of\u0000 GPU memory"}})
        with pytest.raises(RuntimeError) as error:
            client.solve(q[0])
        assert str(error.value) == "500: Internal Server Error, out of\ufffd GPU memory"

    def test_dropped_connection_is_an_error(self, peer, client, q):
        serve_sync(peer, {"drop": True})
        with pytest.raises(RuntimeError):
            client.solve(q[0])

    @pytest.mark.parametrize("answer", [{"status": 200}, {"status": 502}])
    def test_long_answers_are_cut_in_error_texts(self, peer, client, q, answer):
        body = "n" * (1 << 20)
        serve_sync(peer, dict(answer, body=body))
        with pytest.raises(RuntimeError) as error:
            client.solve(q[0])
        head = "Failed to parse JSON response: " if answer["status"] == 200 else "502: Bad Gateway\n"
        assert str(error.value) == head + "n" * 4096 + "... [cut: 1048576 bytes in all]"

    def test_long_version_string_is_cut(self, peer, client, q):
        serve_sync(peer, version="v" * 10000)
        client.objective_format = "Dense"
        with pytest.raises(ValueError) as error:
            client.solve(q[0] + q[1])
        assert str(error.value) == "invalid version string: " + "v" * 4096 + "... [cut: 10000 bytes in all]"

    def test_response_time_covers_a_slow_answer(self, peer, client, q):
        serve_sync(peer, {"json": RESULT, "delay": 0.3})
        result = vantrel.solve(q[0] + q[1] + q[2], client)
        assert result.response_time >= datetime.timedelta(milliseconds=300)
        assert result.execution_time == datetime.timedelta(seconds=1)


class TestTransport:
    def test_https_with_a_trusted_ca(self, peer, q, monkeypatch, fast_retries):
        monkeypatch.setenv("SSL_CERT_FILE", peer.ca_file)
        monkeypatch.delenv("SSL_CERT_DIR", raising=False)
        serve_sync(peer)
        client = Client("tok", peer.https_url)
        assert client.solve(q[0]).version == "1.2.3"
        assert all(r.tls for r in peer.requests())

    def test_https_refuses_an_untrusted_certificate(self, peer, q, monkeypatch, fast_retries):
        monkeypatch.delenv("SSL_CERT_FILE", raising=False)
        monkeypatch.delenv("SSL_CERT_DIR", raising=False)
        serve_sync(peer)
        with pytest.raises(RuntimeError):
            Client("tok", peer.https_url).solve(q[0])
        assert [p for p in paths(peer) if p[0] == "POST"] == []

    def test_proxy_credentials_stay_with_the_proxy(self, peer, q, monkeypatch, fast_retries):
        monkeypatch.setenv("SSL_CERT_FILE", peer.ca_file)
        monkeypatch.delenv("SSL_CERT_DIR", raising=False)
        serve_sync(peer)
        client = Client("tok", peer.https_url, peer.proxy_auth_url_with(peer.PROXY_USER, peer.PROXY_PASSWORD))
        assert client.solve(q[0]).version == "1.2.3"
        assert [(r.path, r.header("Proxy-Authorization")) for r in peer.requests()] == [(HEALTH, None), (SYNC, None)]
        seen = peer.proxy_requests()
        assert seen and all(s["method"] == "CONNECT" and s["proxy_authorization"] for s in seen)

    def test_through_a_proxy(self, peer, q, fast_retries):
        serve_sync(peer)
        client = Client("tok", peer.url, peer.proxy_url)
        assert client.solve(q[0]).version == "1.2.3"
        assert len(peer.proxy_requests()) >= 2


class TestRouteChoice:
    @pytest.mark.parametrize("limit, threshold, road", [
        (1000, 1000, SYNC), (1000, None, SYNC), (None, 0, SYNC), (1000, 999.5, ASYNC), (30, 0, ASYNC)])
    def test_limit_above_threshold_goes_async(self, peer, client, q, limit, threshold, road):
        serve_sync(peer)
        serve_async(peer, RESULT)
        client.parameters.time_limit_ms = limit
        client.async_threshold_ms = threshold
        client.solve(q[0])
        assert ("POST", road) in paths(peer)


class TestAsynchronous:
    @pytest.fixture
    def async_client(self, client):
        client.parameters.time_limit_ms = 40
        client.async_threshold_ms = 0
        return client

    def test_job_through_its_states(self, peer, async_client, q, tmp_path, caplog):
        caplog.set_level(logging.DEBUG, logger="vantrel")
        final = dict(RESULT, warnings=["late"])
        serve_async(peer, {"status": "Submitted"}, {"status": "Waiting"}, {"status": "InProgress"}, final)
        async_client.write_response_data = tmp_path / "response.json"
        result = async_client.solve(q[0] + q[1])
        assert result.version == "1.2.3" and len(result.solutions) == 1
        assert paths(peer) == [("GET", HEALTH), ("POST", ASYNC)] + [("GET", JOB)] * 4
        assert json.loads(peer.requests()[1].text())["time_limit_ms"] == 40.0
        assert all(r.header("Authorization") == "Bearer tok" for r in peer.requests())
        assert (tmp_path / "response.json").read_text() == compact(final)
        debug = vantrel_logs(caplog, logging.DEBUG)
        assert debug.count("async job is waiting to run") == 2
        assert any(m.startswith("async job is running and estimated remaining time is ") for m in debug)
        assert vantrel_logs(caplog, logging.WARNING) == ["late"]

    def test_response_time_spans_submission_to_completion(self, peer, async_client, q):
        serve_async(peer, {"status": "InProgress"}, RESULT)
        result = vantrel.solve(q[0] + q[1] + q[2], async_client)
        # The first wait (40 ms) and one running wait (at least 100 ms).
        assert result.response_time >= datetime.timedelta(milliseconds=140)

    @pytest.mark.parametrize("answer", [{}, {"solutions": []}])
    def test_answer_without_status_is_the_result(self, peer, async_client, q, answer):
        serve_async(peer, answer)
        assert async_client.solve(q[0]).solutions == []

    def test_failed_job(self, peer, async_client, q, tmp_path):
        failed = {"status": "Error", "error": "out of GPU memory"}
        serve_async(peer, {"status": "InProgress"}, failed)
        async_client.write_response_data = tmp_path / "response.json"
        with pytest.raises(RuntimeError, match="^out of GPU memory$"):
            async_client.solve(q[0])
        assert (tmp_path / "response.json").read_text() == compact(failed)

    @pytest.mark.parametrize("text", FORGERIES)
    def test_error_text_with_control_characters_is_escaped(self, peer, async_client, q, text):
        serve_async(peer, {"status": "Error", "error": text})
        with pytest.raises(RuntimeError) as error:
            async_client.solve(q[0])
        assert str(error.value) == escaped(text)

    def test_error_text_with_a_nul_is_shown_whole(self, peer, async_client, q):
        # A C string would end at the NUL and hide the rest of the service's text.
        serve_async(peer, {"status": "Error", "error": "out of\u0000 GPU memory"})
        with pytest.raises(RuntimeError) as error:
            async_client.solve(q[0])
        assert str(error.value) == "out of\ufffd GPU memory"

    @pytest.mark.parametrize("answer", [{"status": "Error"}, {"status": "Error", "error": 3}])
    def test_failed_job_without_a_text(self, peer, async_client, q, answer):
        serve_async(peer, answer)
        with pytest.raises(RuntimeError) as error:
            async_client.solve(q[0])
        assert str(error.value) == "Failed to parse JSON response: " + compact(answer)

    @pytest.mark.parametrize("answer, message", [
        ({"status": "Cancelled"}, 'unknown job status: "Cancelled"'),
        ({"status": "completed"}, 'unknown job status: "completed"'),
        ({"status": 4}, "unknown job status: 4"),
        ({"status": "Cancel\x7fled\x1b"}, 'unknown job status: "Cancel\\x7fled\\u001B"'),
        ([], "Failed to parse JSON response: []"),
        ({"status": "Completed", "num_flips": -1},
         'Failed to parse JSON response: {"status":"Completed","num_flips":-1}'),
    ])
    def test_bad_status_answers(self, peer, async_client, q, answer, message):
        serve_async(peer, {"body": json.dumps(answer)})
        with pytest.raises(RuntimeError) as error:
            async_client.solve(q[0])
        assert str(error.value) == message

    @pytest.mark.parametrize("job", [{"status": "Submitted"}, {"location": None}, "not json"])
    def test_submission_without_a_location(self, peer, async_client, q, job):
        body = job if isinstance(job, str) else json.dumps(job)
        serve_health(peer)
        peer.script(ASYNC, {"body": body}, method="POST")
        with pytest.raises(RuntimeError) as error:
            async_client.solve(q[0])
        assert str(error.value) == "Failed to parse JSON response: " + body

    @pytest.mark.parametrize("location", ["http://127.0.0.1:1/v1/jobs/7", "//127.0.0.1:1/v1/jobs/7", "v1/jobs/7",
                                          "/v1/jobs/7 HTTP/1.1\r\nX-Evil: 1", "/v1/jobs/7\x00/other"])
    def test_locations_off_the_service_are_refused(self, peer, async_client, q, location):
        serve_async(peer, RESULT, location=JOB)
        peer.script(ASYNC, {"json": {"location": location}}, method="POST")
        with pytest.raises(RuntimeError) as error:
            async_client.solve(q[0])
        shown = escaped(location.replace("\x00", "\ufffd"))
        assert str(error.value) == "the service answered an invalid job location: " + shown
        assert paths(peer) == [("GET", HEALTH), ("POST", ASYNC)]

    @pytest.mark.parametrize("failure", [
        {"status": 500, "body": "busy"}, {"status": 503}, {"status": 502, "body": "x" * 100}, {"drop": True},
        {"status": 429}])
    def test_a_failed_status_poll_is_tried_again(self, peer, async_client, q, caplog, failure):
        # The job keeps running on the service: one failed poll must not lose it.
        serve_async(peer, failure, failure, RESULT)
        result = async_client.solve(q[0])
        assert result.version == "1.2.3"
        assert paths(peer) == [("GET", HEALTH), ("POST", ASYNC)] + [("GET", JOB)] * 3
        retries = [m for m in vantrel_logs(caplog, logging.WARNING) if "retrying" in m]
        assert len(retries) == 2 and retries[1].endswith("(2/3)")

    @pytest.mark.parametrize("failure, message, polls", [
        ({"status": 500, "body": "boom"}, "maximum retries exceeded: 500: Internal Server Error", 4),
        ({"status": 503}, "maximum retries exceeded: 503: Service Unavailable", 4),
        ({"drop": True}, "maximum retries exceeded: Response error", 4),
        ({"status": 404}, "404: Not Found", 1),
        ({"status": 401, "body": "boom"}, "401: Unauthorized, boom", 1),
    ])
    def test_status_request_errors_end_the_solve(self, peer, async_client, q, failure, message, polls):
        serve_async(peer, failure)
        with pytest.raises(RuntimeError) as error:
            async_client.solve(q[0])
        assert str(error.value) == message
        assert paths(peer).count(("GET", JOB)) == polls


class TestEchoedSecrets:
    """A service that repeats the token back: no exception, log line,
    warning or printed record shows it."""

    TOKEN = "tok-Zr81q"
    ECHO = f"invalid token {TOKEN} (Authorization: Bearer {TOKEN})"

    def serve(self, peer, client, case):
        echo = self.ECHO
        if case in ("async_error", "async_location", "async_poll", "async_submission", "async_poll_status"):
            client.parameters.time_limit_ms = 20
            client.async_threshold_ms = 0
        if case == "sync_body":
            serve_sync(peer, {"status": 401, "body": echo})
        elif case == "sync_json":
            serve_sync(peer, {"status": 401, "json": {"error": echo}})
        elif case == "health":
            peer.script(HEALTH, {"status": 401, "body": echo}, method="GET")
        elif case == "not_json":
            serve_sync(peer, {"status": 200, "body": echo})
        elif case == "version":
            client.objective_format = "Dense"  # the dense form asks for the version
            serve_sync(peer, version="1.x." + self.TOKEN)
        elif case == "async_error":
            serve_async(peer, {"status": "Error", "error": echo})
        elif case == "async_location":
            serve_async(peer, RESULT, location="/v1/jobs/" + self.TOKEN + " x")
        elif case == "async_poll":
            serve_async(peer, {"body": echo})
        elif case == "async_poll_status":
            serve_async(peer, {"status": 403, "body": echo})
        elif case == "async_submission":
            serve_health(peer)
            peer.script(ASYNC, {"body": echo}, method="POST")

    @pytest.mark.parametrize("run", ["solve", "parallel_solve"])
    @pytest.mark.parametrize("case", ["sync_body", "sync_json", "health", "not_json", "version", "async_error",
                                      "async_location", "async_poll", "async_poll_status", "async_submission"])
    def test_failures(self, peer, fast_retries, q, caplog, run, case):
        client = Client(self.TOKEN, peer.url)
        self.serve(peer, client, case)
        model = vantrel.Model(q[0] + q[1] + q[2])
        texts = []
        try:
            if run == "solve":
                vantrel.solve(model, client, num_solves=2)
            else:
                assert vantrel.parallel_solve([model, model], client, num_solves=2) == [None, None]
        except (RuntimeError, ValueError) as error:
            texts.append(str(error))
        texts += [r.getMessage() for r in caplog.records]
        assert texts and not any(self.TOKEN in t for t in texts)
        assert any("***" in t for t in texts)

    def test_results_warnings_and_version(self, peer, fast_retries, q, caplog):
        client = Client(self.TOKEN, peer.url)
        serve_sync(peer, dict(RESULT, warnings=[self.ECHO], version="1.2.3+" + self.TOKEN))
        result = vantrel.solve(vantrel.Model(q[0] + q[1] + q[2]), client, num_solves=2)
        shown = [repr(result.client_result), str(result.client_result), result.client_result.version,
                 *result.client_result.warnings, *(r.getMessage() for r in caplog.records)]
        assert not any(self.TOKEN in t for t in shown)
        assert result.client_result.warnings == ["invalid token *** (Authorization: Bearer ***)"]
        assert result.client_result.version == "1.2.3+***"
        assert vantrel_logs(caplog, logging.WARNING).count("invalid token *** (Authorization: Bearer ***)") == 2

    def test_version_property(self, peer, fast_retries):
        client = Client(self.TOKEN, peer.url)
        serve_health(peer, version="9.9.9-" + self.TOKEN)
        assert client.version == "9.9.9-***"
        peer.script(HEALTH, {"status": 500, "body": self.ECHO}, method="GET")
        with pytest.raises(RuntimeError) as error:
            client.version
        assert str(error.value) == "500: Internal Server Error, invalid token *** (Authorization: Bearer ***)"

    def test_url_and_proxy_passwords(self, peer, fast_retries, q):
        url = peer.url.replace("http://", "http://alice:url-pw-1@")
        proxy = peer.proxy_url.replace("http://", "http://bob:proxy-pw-2@")
        client = Client("", url, proxy)
        serve_sync(peer, {"status": 400, "json": {"error": "got alice:url-pw-1 via bob:proxy-pw-2"}})
        with pytest.raises(RuntimeError) as error:
            client.solve(q[0] + q[1] + q[2])
        assert str(error.value) == "400: Bad Request, got alice:*** via bob:***"


class TestSolveDriver:
    def test_solve_maps_answers_back(self, peer, client):
        gen = vantrel.VariableGenerator()
        x = gen.array("Binary", 3)
        model = vantrel.Model(x[0] + 2 * x[1] - x[2], vantrel.equal_to(x[0] + x[1], 1))
        serve_sync(peer, dict(RESULT, solutions=[
            {"time_stamp_ms": 5, "objective": 0, "values": [1, 0, 1], "status": "Feasible"},
            {"time_stamp_ms": 9, "objective": 1, "values": [0, 0, 0], "status": "Infeasible"}]))
        result = vantrel.solve(model, client, filter_solution=False)
        assert [s.objective for s in result.solutions] == [0.0, 0.0]
        assert [s.feasible for s in result.solutions] == [True, False]
        assert result.best.values[x[0]] == 1 and result.best.values[x[2]] == 1
        assert result.solutions[0].time == datetime.timedelta(milliseconds=5)
        assert isinstance(result.client_result, Client.Result) and result.client_result.version == "1.2.3"
        body = json.loads(sent_body(peer))
        assert body["constraints"] == [{"expression": [[1.0, 0], [1.0, 1]], "lower": 1.0, "upper": 1.0}]

    def test_integer_variables_are_encoded(self, peer, client):
        gen = vantrel.VariableGenerator()
        n = gen.scalar("Integer", bounds=(0, 3), name="n")
        serve_sync(peer, dict(RESULT, solutions=[
            {"time_stamp_ms": 1, "objective": 0, "values": [0, 1], "status": "Feasible"},
            {"time_stamp_ms": 2, "objective": 1, "values": [1, 1], "status": "Feasible"}]))
        result = vantrel.solve((n - 2) ** 2, client)
        mapping = result.intermediate.mapping[n]
        assert [v.type for v in mapping.variables] == [vantrel.VariableType.Binary] * 2
        # The engine sees the two binaries of n's encoding, n = q0 + 2 q1.
        assert str(mapping) == "q_0 + 2 q_1"
        assert [(s.values[n], s.objective) for s in result.solutions] == [(2, 0.0), (3, 1.0)]
        assert json.loads(sent_body(peer))["dense_objective"] == {"matrix": [[-3.0, 4.0], [-4.0]], "constant": 4.0}

    def test_short_answers_leave_values_out_and_long_ones_end_the_solve(self, peer, client):
        x = vantrel.VariableGenerator().array("Binary", 3)
        serve_sync(peer, dict(RESULT, solutions=[{"values": [1, 1], "status": "Feasible"}]))
        result = vantrel.solve(x[0] + x[1] + x[2], client, filter_solution=False)
        assert result.best.values[x[0]] == 1 and x[2] not in result.best.values
        peer.reset()
        serve_sync(peer, dict(RESULT, solutions=[{"values": [1, 1, 0, 1]}]))
        with pytest.raises(RuntimeError, match=r"^the length of values array in response too large; expected length "
                                               r"is <= 3, actual 4$"):
            vantrel.solve(x[0] + x[1] + x[2], client, num_solves=2)

    def test_failed_attempts_are_counted(self, peer, client, q, caplog):
        serve_sync(peer, {"status": 500, "json": {"error": "flaky"}}, RESULT)
        result = vantrel.solve(q[0] + q[1] + q[2], client, num_solves=2)
        assert result.num_solves == 1
        assert "1 cases out of 2 solves failed" in vantrel_logs(caplog, logging.ERROR)

    def test_dry_run_sends_no_solve(self, peer, client, q):
        result = vantrel.solve(q[0] + q[1], client, dry_run=True)
        assert len(result) == 0 and not [p for p in paths(peer) if p[0] == "POST"]

    def test_parallel_solve_runs_every_job(self, peer, client):
        gen = vantrel.VariableGenerator()
        x = gen.array("Binary", 3)
        models = [vantrel.Model(x[0] + x[1] + c * x[2]) for c in (1, 2, 3, 4)]
        serve_sync(peer, {"json": RESULT, "delay": 0.05})
        other = Client("other", peer.url)
        results = vantrel.parallel_solve(models, [client, other, client, other])
        assert all(r is not None and r.client_result.version == "1.2.3" for r in results)
        posts = [r for r in peer.requests() if r.method == "POST"]
        assert len(posts) == 4
        assert sorted(r.header("Authorization") for r in posts) == ["Bearer other"] * 2 + ["Bearer tok"] * 2
        sent = sorted(json.loads(r.text())["sparse_objective"][2][0] for r in posts)
        assert sent == [1.0, 2.0, 3.0, 4.0]

    def test_parallel_dry_runs_and_a_failing_job(self, peer, client, q, caplog):
        model = vantrel.Model(q[0] + q[1] + q[2])
        results = vantrel.parallel_solve(model, client, dry_run=True, num_solves=2)
        assert [len(r) for r in results] == [0] and not [p for p in paths(peer) if p[0] == "POST"]
        broken = Client("tok", "http://127.0.0.1:1")
        serve_sync(peer)
        results = vantrel.parallel_solve([model, model], [client, broken])
        assert results[0] is not None and results[1] is None
        assert "parallel 1: all solves failed. None will be put in the result." in vantrel_logs(caplog, logging.ERROR)

    def test_parallel_asynchronous_jobs(self, peer, client, q):
        client.parameters.time_limit_ms = 20
        client.async_threshold_ms = 0
        serve_async(peer, {"status": "InProgress"}, RESULT)
        results = vantrel.parallel_solve([vantrel.Model(q[0] + q[1] + q[2])] * 3, client)
        assert all(r is not None for r in results)
        assert len([p for p in paths(peer) if p == ("POST", ASYNC)]) == 3


class TestCtrlC:
    """Ctrl+C in a process of its own: the solve ends at once with
    Python's KeyboardInterrupt, and the job is left on the service."""

    PRELUDE = """
        import datetime
        q = vantrel.VariableGenerator().array("Binary", 2)
        client = vantrel.VantrelAEClient("tok", {url!r})
        client.parameters.time_limit_ms = {limit}
        client.async_threshold_ms = {threshold}
    """

    def run(self, peer, limit, threshold, after, call="client.solve(q[0] + q[1])"):
        from test_interruptible import child_code, interrupt_timed, run_child

        prelude = self.PRELUDE.format(url=peer.url, limit=limit, threshold=threshold)
        child = run_child(child_code(prelude, call))
        # Measured from the signal, not from the call's start.
        lines, _, seconds = interrupt_timed(child, after)
        kind, text, _ = lines[0].split()
        assert (kind, text) == ("KeyboardInterrupt", "''") and seconds < 8
        assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]

    def test_during_a_slow_synchronous_answer(self, peer):
        serve_sync(peer, {"json": RESULT, "delay": 20})
        self.run(peer, 1000, "None", lambda: peer.wait_for_requests(2))

    # The version query: asked by the property, and by every request that
    # takes the dense objective.
    @pytest.mark.parametrize("call", [
        "client.version",
        "client.objective_format = 'Dense'; client.solve(q[0] + q[1])",
        "vantrel.solve(vantrel.Model(q[0] * q[1] + q[0]), client)",
        "vantrel.parallel_solve([vantrel.Model(q[0] * q[1] + q[0])] * 2, client)",
    ])
    def test_during_a_slow_version_query(self, peer, call):
        peer.script(HEALTH, {"json": {"status": "ok", "version": "1.1.0"}, "delay": 20}, method="GET")
        self.run(peer, 1000, "None", lambda: peer.wait_for_requests(1), call=call)
        assert paths(peer)[0] == ("GET", HEALTH) and ("POST", SYNC) not in paths(peer)

    def test_during_the_first_wait_no_status_is_asked(self, peer):
        serve_async(peer, RESULT)
        self.run(peer, 60000, 0, lambda: peer.wait_for_requests(2))
        assert paths(peer) == [("GET", HEALTH), ("POST", ASYNC)]

    # Running with a budget of 60 s: the next poll would come a minute later.
    # A budget of millions of years must wait too, not poll in a busy loop.
    @pytest.mark.parametrize("limit", [60000, "datetime.timedelta(days=999_999_000)"])
    def test_during_a_long_running_wait(self, peer, limit):
        serve_async(peer, {"status": "InProgress"})
        self.run(peer, limit, 0, lambda: peer.wait_for_requests(3))
        assert paths(peer) == [("GET", HEALTH), ("POST", ASYNC), ("GET", JOB)]
