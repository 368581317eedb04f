"""ToshibaSQBM2Client against the SQBM+ service on the local peer: the
exchange, its failures, the result records, and solve/parallel_solve of
small models against brute force."""

import datetime
import itertools
import json
import logging
import math

import h5py
import io
import numpy as np
import pytest

import vantrel
from sqbm_peer import BASE, TOKEN, client as make_client, mount, paths, uploads

Client = vantrel.ToshibaSQBM2Client
NO_FEASIBLE = ('ToshibaSQBM2Client returns an empty resultbecause no feasible solution was found, instead of '
               '"400 Bad Request".')


@pytest.fixture
def client(peer, fast_retries):
    mount(peer)
    return make_client(peer)


@pytest.fixture
def x():
    return vantrel.VariableGenerator().array("Binary", 3)


def logs(caplog, level):
    return [r.getMessage() for r in caplog.records if r.name == "vantrel" and r.levelno == level]


class TestExchange:
    def test_health_check_then_upload_with_query_and_token(self, peer, client, x):
        client.parameters.steps = 100
        client.parameters.dt = 0.1
        client.solver = "Pubo"
        result = client.solve(x[0] * x[1] * x[2] - x[0] - x[1] - x[2] + 5)
        assert paths(peer) == [("GET", "/sqbm/healthcheck"), ("POST", "/sqbm/solver/pubo?steps=100&dt=0.1")]
        post = peer.requests()[1]
        assert post.header("Authorization") == f"Bearer {TOKEN}"
        assert post.header("Content-Type") == "application/octet-stream"
        assert post.header("Content-Encoding") is None
        assert result.value == 3.0  # -2 from the service, +5 kept by the client
        assert result.result.tolist() == [0, 1, 1]  # the first of the ties the service met
        assert result.param.steps == 100 and result.param.dt == pytest.approx(0.1)

    def test_upload_the_service_received_is_the_request_copy(self, peer, client, x, tmp_path):
        client.write_request_data = tmp_path / "req"
        client.write_response_data = tmp_path / "resp"
        client.solve(2 * x[0] * x[2] + x[1] - 5)
        [upload] = uploads(peer)
        assert upload["solver"] == "qubo" and upload["query"] == ""
        assert (tmp_path / "req").read_bytes() == upload["body"]
        with h5py.File(io.BytesIO(upload["body"]), "r") as f:
            assert f["qubo/data"][:].tolist() == [1, 2]
        # The copy is the answer as received: without the constant the client adds.
        assert json.loads((tmp_path / "resp").read_text())["value"] == 0.0

    def test_answer_records(self, peer, client, x):
        peer.script(BASE + "/solver/qubo", {"json": {
            "value": -3, "result": [1, 0], "others": [{"value": -2, "result": [0, 1], "count": 2}],
            "id": "abc", "time": 90061.5, "wait": -1.5, "message": "done", "runs": 4, "count": 1,
            "param": {"steps": 0, "dt": 2, "unknown": 1}, "extra": True}}, method="POST")
        result = client.solve(x[0] * x[1] + 5)
        assert result.value == 2 and result.others[0].value == 3
        assert (result.id, result.message, result.runs, result.count) == ("abc", "done", 4, 1)
        assert result.time == datetime.timedelta(days=1, hours=1, minutes=1, seconds=1, microseconds=500000)
        assert result.wait == datetime.timedelta(seconds=-1.5)
        # An echoed parameter outside its range is kept as the service reported it.
        assert result.param.dt == 2.0 and result.param.steps == 0
        assert str(result.param) == '{"steps":0,"dt":2.0}'
        assert repr(result).startswith('ToshibaSQBM2Client.Result({"id":"abc","time":90061.5,"wait":-1.5,')
        assert '"others":[{"value":3.0,"result":[0.0,1.0],"param":{},"count":2}]' in str(result)

    def test_echoed_parameters_outside_their_range_keep_every_answer(self, peer, client, x):
        # The setters refuse dt 2 and HMCsteps 9; an answer that echoes them is still a valid answer.
        peer.script(BASE + "/solver/qubo", {"json": {
            "value": -2, "result": [1, 1, 1], "param": {"steps": 0, "dt": 2},
            "others": [{"value": 0, "result": [0, 0, 0], "param": {"HMCsteps": 9}}]}}, method="POST")
        r = vantrel.solve(vantrel.Model(-x[0] * x[1] - x[2]), client, num_solves=2)
        assert r.num_solves == 2 and len(r.split) == 2
        assert r.best.objective == -2.0
        for answer in (part.client_result for part in r.split):
            assert answer.param.dt == 2.0 and answer.param.steps == 0
            assert answer.others[0].param.HMCsteps == 9

    def test_result_view_is_writable_and_others_are_copies(self, peer, client, x):
        result = client.solve(x[0] * x[1] - x[2])
        view = result.result
        view[0] = 7
        assert result.result[0] == 7
        first = result.others
        assert first is not result.others
        first[0].param.steps = 5
        assert result.others[0].param.steps is None

    @pytest.mark.parametrize("seconds, days, secs, micros", [
        (0.0000019, 0, 0, 1), (-1.5, -1, 86398, 500000), (90061.5, 1, 3661, 500000)])
    def test_times_as_timedelta(self, peer, client, x, seconds, days, secs, micros):
        peer.script(BASE + "/solver/qubo", {"json": {"time": seconds}}, method="POST")
        t = client.solve(x[0] * x[1]).time
        assert (t.days, t.seconds, t.microseconds) == (days, secs, micros)

    @pytest.mark.parametrize("seconds", [1e300, -1e20, 1e14])
    def test_times_beyond_timedelta_raise_overflow(self, peer, client, x, seconds):
        peer.script(BASE + "/solver/qubo", {"json": {"time": seconds}}, method="POST")
        result = client.solve(x[0] * x[1])
        with pytest.raises(OverflowError):
            result.time

    def test_no_result_answer(self, peer, client, x, tmp_path, caplog):
        peer.script(BASE + "/solver/qubo", {"status": 400, "body": "no result"}, method="POST")
        client.write_response_data = tmp_path / "resp"
        with caplog.at_level(logging.WARNING, logger="vantrel"):
            result = client.solve(x[0] * x[1] + 4)
        assert logs(caplog, logging.WARNING) == [NO_FEASIBLE]
        assert result.value == 4 and len(result.result) == 0 and result.others == []
        assert (tmp_path / "resp").read_text() == "{}"
        assert len(vantrel.solve(x[0] * x[1] + 4, client)) == 0

    def test_detailed_qplib_report(self, peer, client, x, caplog):
        peer.script(BASE + "/solver/qplib", {"status": 400, "json": {"reason": "infeasible"}}, method="POST")
        client.solver = "Qplib"
        client.parameters.detail_level = 1
        with caplog.at_level(logging.INFO, logger="vantrel"):
            result = client.solve(x[0] * x[1], vantrel.less_equal(x[0] + x[1], 1))
        assert len(result.result) == 0
        assert logs(caplog, logging.INFO)[-1] == ('Details of the execution result are as follows:\n'
                                                  '{\n    "reason": "infeasible"\n}')
        peer.script(BASE + "/solver/qplib", {"status": 400, "body": "no result"}, method="POST")
        with pytest.raises(RuntimeError, match="^failed to parse error message: no result$"):
            client.solve(x[0] * x[1], vantrel.less_equal(x[0] + x[1], 1))

    def test_detailed_report_keeps_its_layout_with_control_characters_escaped(self, peer, client, x, caplog):
        # JSON escapes the other control characters itself; DEL it leaves as it is.
        report = {"reason": "in\x7ffeasible\n\x1b[2J"}
        peer.script(BASE + "/solver/qplib", {"status": 400, "json": report}, method="POST")
        client.solver = "Qplib"
        client.parameters.detail_level = 1
        with caplog.at_level(logging.INFO, logger="vantrel"):
            client.solve(x[0] * x[1], vantrel.less_equal(x[0] + x[1], 1))
        assert logs(caplog, logging.INFO)[-1] == ('Details of the execution result are as follows:\n'
                                                  '{\n    "reason": "in\\x7ffeasible\\n\\u001B[2J"\n}')

    @pytest.mark.parametrize("answer, message", [
        ({"status": 400, "body": "bad input"}, "^400: Bad Request, bad input$"),
        ({"status": 404, "body": "x"}, "^404: Not Found$"),
        ({"status": 500, "body": "boom"}, "^500: Internal Server Error, boom$"),
        ({"json": [1, 2]}, r"^Failed to parse JSON response: \[1, 2\]$"),
        ({"body": "{not json"}, "^Failed to parse JSON response: {not json$"),
        ({"json": {"count": 1.5e30}}, "^Failed to parse JSON response: "),
        ({"json": {"others": [[1]]}}, "^Failed to parse JSON response: "),
        ({"json": {"param": {"steps": "ten"}}}, "^Failed to parse JSON response: "),
        ({"json": {"result": [1, "a"]}}, "^Failed to parse JSON response: "),
    ])
    def test_upload_failures(self, peer, client, x, answer, message):
        peer.script(BASE + "/solver/qubo", answer, method="POST")
        with pytest.raises(RuntimeError, match=message):
            client.solve(x[0] * x[1])

    def test_429_is_retried(self, peer, client, x):
        peer.script(BASE + "/solver/qubo", {"status": 429}, {"json": {"value": 1, "result": [1, 1]}}, method="POST")
        assert client.solve(x[0] * x[1]).value == 1
        assert [p for p in paths(peer) if p[0] == "POST"] == [("POST", "/sqbm/solver/qubo")] * 2

    def test_unhealthy_service_gets_no_upload(self, peer, client, x):
        peer.script(BASE + "/healthcheck", {"status": 503}, method="GET")
        with pytest.raises(RuntimeError, match="^GET /healthcheck failed: 503: Service Unavailable$"):
            client.solve(x[0] * x[1])
        assert paths(peer) == [("GET", "/sqbm/healthcheck")]

    def test_dropped_health_check_is_retried(self, peer, client, x):
        peer.script(BASE + "/healthcheck", {"drop": True}, {"status": 200}, method="GET")
        peer.script(BASE + "/solver/qubo", {"json": {"value": 2}}, method="POST")
        assert client.solve(x[0] * x[1]).value == 2

    def test_dropped_upload_is_not_sent_twice(self, peer, client, x):
        peer.script(BASE + "/solver/qubo", {"drop": True}, {"json": {"value": 2}}, method="POST")
        with pytest.raises(RuntimeError, match="not retried"):
            client.solve(x[0] * x[1])
        assert len([p for p in paths(peer) if p[0] == "POST"]) == 1

    def test_secrets_never_reach_error_texts(self, peer, x, fast_retries):
        mount(peer, token="s3cret-token")
        c = Client("s3cret-token", peer.url + BASE)
        peer.script(BASE + "/solver/qubo", {"status": 500, "body": "echo s3cret-token"}, method="POST")
        with pytest.raises(RuntimeError) as error:
            c.solve(x[0] * x[1])
        assert "s3cret-token" not in str(error.value) and "***" in str(error.value)

    @pytest.mark.parametrize("token", ["t", "e", "GE", "failed", "500", "healthcheck", "Error"])
    def test_short_tokens_leave_the_clients_words_whole(self, peer, x, fast_retries, caplog, tmp_path, token):
        mount(peer, token=token)
        c = Client(token, peer.url + BASE)
        peer.script(BASE + "/healthcheck", {"status": 503}, method="GET")
        with pytest.raises(RuntimeError) as error:
            c.solve(x[0] * x[1])
        assert str(error.value) == "GET /healthcheck failed: 503: Service Unavailable"
        peer.script(BASE + "/healthcheck", {"status": 200}, method="GET")
        peer.script(BASE + "/solver/qubo", {"status": 500, "body": f"echo {token}"}, method="POST")
        with pytest.raises(RuntimeError) as error:
            c.solve(x[0] * x[1])
        assert str(error.value) == "500: Internal Server Error, " + f"echo {token}".replace(token, "***")
        peer.script(BASE + "/solver/qubo", {"json": {"value": f"{token}!"}}, method="POST")
        with pytest.raises(RuntimeError) as error:
            c.solve(x[0] * x[1])
        assert str(error.value) == "Failed to parse JSON response: " + json.dumps(
            {"value": f"{token}!"}).replace(token, "***")
        with pytest.raises(RuntimeError) as error:
            Client(token, "http://127.0.0.1:1").solve(x[0] * x[1])
        assert str(error.value) == "maximum retries exceeded: Connection failed"
        folder = tmp_path / f"{token}-copy"
        folder.mkdir()
        c.write_response_data = folder
        peer.script(BASE + "/solver/qubo", {"json": {"value": 2}}, method="POST")
        caplog.clear()
        c.solve(x[0] * x[1])
        [warning] = logs(caplog, logging.WARNING)
        assert warning.startswith(f"could not write the response to {folder}: ")

    def test_no_address(self, x):
        with pytest.raises(ValueError, match="^url is empty$"):
            Client().solve(x[0] * x[1])


class TestVersion:
    def test_version_is_cached_per_url_and_token(self, peer, client):
        assert client.version == "2.1.0"
        assert client.version == "2.1.0"
        assert '"version":"2.1.0"' in str(client)
        assert paths(peer) == [("GET", "/sqbm/version")]
        client.url = peer.url + BASE + "/"
        assert '"version"' not in str(client)
        client.version
        assert len(paths(peer)) == 2

    @pytest.mark.parametrize("version, rows", [("2.0.0", "Linear"), ("2.0.0-rc1", "Linear"), ("2.1.0", "Linear")])
    def test_qplib_degrees_follow_the_version(self, peer, fast_retries, version, rows):
        mount(peer, version=version)
        c = make_client(peer, solver="Qplib")
        d = c.acceptable_degrees
        real = str(d.objective[vantrel.VariableType.Real])
        assert real == ("Quadratic" if version == "2.1.0" else "Zero")
        c.acceptable_degrees
        assert paths(peer) == [("GET", "/sqbm/version")]

    @pytest.mark.parametrize("answer, error, text", [
        ({"json": [1]}, RuntimeError, "bad optional access"),
        ({"json": {"v": 1}}, IndexError, "JSON object key not found: version"),
        ({"json": {"version": 2}}, RuntimeError, "bad optional access"),
        ({"body": "oops"}, RuntimeError, "Failed to parse JSON response: oops")])
    def test_bad_version_answers(self, peer, client, answer, error, text):
        peer.script(BASE + "/version", answer, method="GET")
        with pytest.raises(error) as e:
            client.version
        assert type(e.value) is error and str(e.value) == text

    def test_version_failures(self, peer, client):
        peer.script(BASE + "/version", {"status": 429}, method="GET")
        with pytest.raises(RuntimeError, match="^GET /version failed: 429: Too Many Requests$"):
            client.version
        peer.script(BASE + "/version", {"json": {"version": "2.x"}}, method="GET")
        client.solver = "Qplib"
        with pytest.raises(ValueError, match="^invalid version string: 2.x$"):
            client.acceptable_degrees


class TestHealthCheck:
    def test_healthy(self, peer, client):
        peer.script(BASE + "/healthcheck", {"status": 204}, method="GET")
        assert client.health_check() is True

    @pytest.mark.parametrize("status, reason", [(503, "Service Unavailable"), (429, "Too Many Requests")])
    def test_status_is_never_retried(self, peer, client, caplog, status, reason):
        peer.script(BASE + "/healthcheck", {"status": status}, method="GET")
        with caplog.at_level(logging.ERROR, logger="vantrel"):
            assert client.health_check() is False
        assert logs(caplog, logging.ERROR) == [f"GET /healthcheck failed: {status}: {reason}"]
        assert len(peer.requests()) == 1

    def test_unreachable(self, fast_retries, caplog):
        c = Client("t", "http://127.0.0.1:1")
        with caplog.at_level(logging.WARNING, logger="vantrel"):
            assert c.health_check() is False
        warnings = [m for m in logs(caplog, logging.WARNING) if "retrying" in m]
        assert [w[-5:] for w in warnings] == ["(1/3)", "(2/3)", "(3/3)"]

    def test_without_address_raises(self):
        with pytest.raises(ValueError, match="^url is empty$"):
            Client().health_check()


def brute_force(objective, constraints, xs):
    best = None
    for values in itertools.product([0, 1], repeat=len(xs)):
        assignment = dict(zip(xs, values))
        if not all(c(assignment) for c in constraints):
            continue
        e = objective(assignment)
        if best is None or e < best:
            best = e
    return best


class TestSolveRoad:
    @pytest.mark.parametrize("solver", ["Qubo", "Qplib", "Pubo"])
    def test_assignment_model_matches_brute_force(self, peer, client, solver):
        cost = np.array([[4.0, 1.0, 3.0], [2.0, 0.0, 5.0], [3.0, 2.0, 2.0]])
        q = vantrel.VariableGenerator().array("Binary", (3, 3))
        model = vantrel.Model((q * cost).sum())
        for w in range(3):
            model += vantrel.one_hot(q[w, :])
            model += vantrel.one_hot(q[:, w])
        model.constraints *= 10  # penalties outweigh any saving in cost
        client.solver = solver
        result = vantrel.solve(model, client)
        assert result.best is not None and result.best.feasible
        assert result.best.objective == 5.0  # 1 + 2 + 2, the brute-force optimum

    def test_parallel_solve_matches_brute_force(self, peer, client):
        gen = vantrel.VariableGenerator()
        x = gen.array("Binary", 4)
        rng = np.random.default_rng(1)
        models, expected = [], []
        for _ in range(4):
            w = rng.integers(-3, 4, (4, 4))
            objective = vantrel.sum(float(w[i, j]) * x[i] * x[j] for i in range(4) for j in range(i, 4))
            models.append(vantrel.Model(objective))
            expected.append(brute_force(lambda a, w=w: sum(w[i, j] * a[i] * a[j] for i in range(4)
                                                          for j in range(i, 4)), [], list(range(4))))
        other = make_client(peer)
        other.solver = "Pubo"
        results = vantrel.parallel_solve(models, [client, other, client, other])
        assert [r.best.objective for r in results] == expected
        assert len(uploads(peer)) == 4

    def test_parallel_jobs_share_a_copy_path(self, peer, client, tmp_path):
        x = vantrel.VariableGenerator().array("Binary", 12)
        client.write_request_data = tmp_path / "req"
        models = [vantrel.Model(vantrel.sum(float(k + i) * x[i] * x[(i + 1) % 12] for i in range(12)))
                  for k in range(6)]
        results = vantrel.parallel_solve(models, client)
        assert all(r is not None for r in results)
        bodies = [u["body"] for u in uploads(peer)]
        assert len(set(bodies)) == 6
        assert (tmp_path / "req").read_bytes() in bodies  # one whole upload, never a mix

    def test_integer_model_is_converted(self, peer, client):
        k = vantrel.VariableGenerator().scalar("Integer", bounds=(0, 5))
        result = vantrel.solve(vantrel.Model((k - 3) ** 2), client)
        assert result.best.objective == 0 and result.best.values[k] == 3

    def test_dry_run_uploads_nothing(self, peer, client, x):
        result = vantrel.solve(vantrel.Model(x[0] * x[1]), client, dry_run=True)
        assert len(result) == 0 and uploads(peer) == []

    def test_empty_answer_gives_no_solution(self, peer, client, x):
        peer.script(BASE + "/solver/qubo", {"status": 400, "body": "no result"}, method="POST")
        result = vantrel.solve(vantrel.Model(x[0] * x[1] - x[2]), client)
        assert len(result) == 0


def test_ctrl_c_during_an_upload(peer, fast_retries):
    from test_interruptible import child_code, interrupt_timed, run_child
    mount(peer)
    peer.script(BASE + "/solver/qubo", {"delay": 20, "json": {}}, method="POST")
    prelude = f"""
        c = vantrel.ToshibaSQBM2Client({TOKEN!r}, {peer.url + BASE!r})
        x = vantrel.VariableGenerator().array("Binary", 2)
    """
    child = run_child(child_code(prelude, "c.solve(x[0] * x[1])"))
    # Measured from the signal: "at once", not after the answer 20 s later.
    lines, _, seconds = interrupt_timed(child, lambda: peer.wait_for_requests(2))
    kind, text, _ = lines[0].split()
    assert (kind, text) == ("KeyboardInterrupt", "''") and seconds < 10
    assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]


@pytest.mark.parametrize("settings, query", [
    ({}, ""),
    ({"steps": 100, "dt": 0.1}, "?steps=100&dt=0.1"),
    ({"timeout": 10}, "?timeout=10"),
    ({"timeout": 0.25, "maxwait": datetime.timedelta(minutes=1)}, "?timeout=0.25&maxwait=60"),
    ({"algos": "a,b"}, "?algos=a%2cb"),
    ({"algos": ""}, "?algos="),
    # The request line carries "+" as %2B: a service reading the query as a form would see a blank.
    ({"target": 1234567.0, "C": 0.00001, "phi": 0.5}, "?target=1.23457e%2B06&C=1e-05&phi=0.5"),
    ({"HMCsteps": 10, "PD3Orate": -3, "algo": 15}, "?algo=15&PD3Orate=-3&HMCsteps=10"),
])
def test_query_strings(peer, client, x, settings, query):
    for name, value in settings.items():
        setattr(client.parameters, name, value)
    client.solve(x[0] * x[1])
    assert [p for m, p in paths(peer) if m == "POST"] == ["/sqbm/solver/qubo" + query]
