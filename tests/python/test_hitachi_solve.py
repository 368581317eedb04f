"""HitachiClient against the Hitachi service on the local peer: the
exchange, its failures, the result records, and solve/parallel_solve of
small models, embedded onto the King's graph, against brute force."""

import datetime
import itertools
import json
import logging
import warnings

import numpy as np
import pytest

import vantrel
from hitachi_peer import BASE, TOKEN, client as make_client, mount, received

Client = vantrel.HitachiClient
SOLVE = BASE + "/solve"


@pytest.fixture
def client(peer, fast_retries):
    mount(peer)
    return make_client(peer)


@pytest.fixture
def s():
    return vantrel.VariableGenerator().array("Ising", 3)


def posts(peer):
    return [r for r in peer.requests() if r.method == "POST"]


def answer(**result):
    return {"json": {"status": 0, "job_id": "j", "result": result}}


class TestExchange:
    def test_request_line_headers_and_body(self, peer, client, s, tmp_path):
        client.write_request_data = tmp_path / "req"
        client.write_response_data = tmp_path / "resp"
        client.parameters.outputs.num_outputs = 2
        result = client.solve(s[0] * s[1] - s[2])
        [post] = posts(peer)
        assert post.path == SOLVE
        assert post.header("Authorization") == f"Bearer {TOKEN}"
        assert post.header("Content-Type") == "application/json"
        assert post.header("Content-Encoding") is None
        assert post.header("Accept-Encoding") is None  # no compressed answer asked for
        assert post.decoded_body() == (tmp_path / "req").read_bytes()
        assert json.loads(post.decoded_body()) == {"outputs": {"num_outputs": 2}, "parameters": {}, "type": 4,
                                                   "model": [[0, 0, 1, 0, 1.0], [2, 0, 2, 0, -1.0]]}
        assert json.loads((tmp_path / "resp").read_text())["job_id"] == result.job_id == "job-1"
        assert (result.status, result.message) == (0, None)
        r = result.result
        # Energy -2: s0 = -s1 and s2 = 1; the service lists the best two.
        assert list(r.energies) == [-2.0, -2.0]
        assert r.spins == [[(0, 0, -1), (1, 0, 1), (2, 0, 1)], [(0, 0, 1), (1, 0, -1), (2, 0, 1)]]
        assert r.execution_time == datetime.timedelta(microseconds=2500)
        assert (r.averaged_energy, r.averaged_spins) == (None, None)

    def test_empty_token_sends_no_authorization(self, peer, fast_retries, s):
        peer.script(SOLVE, answer(), method="POST")
        Client("", peer.url + BASE).solve(s[0])
        assert posts(peer)[0].header("Authorization") is None

    def test_averaged_values(self, peer, client, s):
        client.parameters.outputs.averaged_energy = True
        client.parameters.outputs.averaged_spins = True
        client.parameters.outputs.num_outputs = 2
        r = client.solve(s[0] * s[1] - s[2]).result
        assert r.averaged_energy == -2.0
        assert r.averaged_spins == [(0, 0, 0.0), (1, 0, 0.0), (2, 0, 1.0)]
        assert all(type(v) is float for *_, v in r.averaged_spins)

    @pytest.mark.parametrize("body, expected", [
        ({"status": 0, "job_id": "a", "result": {"spins": [[[0, 0, 1], [1, 0, -1]]]}},
         (0, None, "a", [[(0, 0, 1), (1, 0, -1)]], [], 0)),
        ({"status": 0, "job_id": "b"}, (0, None, "b", [], [], 0)),
        ({}, (0, None, "", [], [], 0)),
        ({"job_id": "x", "job_id": "y", "extra": [1], "result": {"energies": [1.5, -2], "execution_time": 10**15}},
         (0, None, "y", [], [1.5, -2.0], 10**15)),
    ])
    def test_answers_read(self, peer, client, s, body, expected):
        peer.script(SOLVE, {"json": body}, method="POST")
        result = client.solve(s[0])
        r = result.result
        got = (result.status, result.message, result.job_id, r.spins, list(r.energies), r.execution_time)
        assert got[:5] == expected[:5]
        assert r.execution_time == datetime.timedelta(microseconds=expected[5] // 1000)

    @pytest.mark.parametrize("text, expected", [
        # A repeated key: the later value replaces the earlier one, a whole "result" included.
        ('{"job_id":"x","job_id":"y","result":{"spins":[[[0,0,1]]]},"result":{"energies":[1]}}',
         {"job_id": "y", "spins": [], "energies": [1.0]}),
        ('{"status":2,"status":0,"message":"m","result":{"execution_time":7,"execution_time":9000}}',
         {"status": 0, "message": "m", "execution_time": datetime.timedelta(microseconds=9)}),
        # JSON integers where the record holds reals.
        ('{"result":{"energies":[3,-1],"averaged_energy":2,"averaged_spins":[[4,5,1]]}}',
         {"energies": [3.0, -1.0], "averaged_energy": 2.0, "averaged_spins": [(4, 5, 1.0)]}),
        ('{"result":{"spins":[[[0,0,-128],[4294967295,0,127]],[]]}}',
         {"spins": [[(0, 0, -128), (4294967295, 0, 127)], []]}),
    ])
    def test_reading_rules(self, peer, client, s, text, expected):
        peer.script(SOLVE, {"body": text, "headers": {"Content-Type": "application/json"}}, method="POST")
        result = client.solve(s[0])
        for name, value in expected.items():
            owner = result if name in ("status", "message", "job_id") else result.result
            got = getattr(owner, name)
            assert (list(got) if name == "energies" else got) == value
            if name in ("energies", "averaged_energy"):
                assert all(type(v) is float for v in np.atleast_1d(got).tolist())

    def test_long_malformed_answer_is_quoted_cut(self, peer, client, s):
        text = json.dumps({"pad": "x" * 5000, "result": {"spins": [[[0, 0]]]}})
        peer.script(SOLVE, {"body": text, "headers": {"Content-Type": "application/json"}}, method="POST")
        with pytest.raises(RuntimeError) as error:
            client.solve(s[0])
        assert str(error.value) == f"Failed to parse JSON response: {text[:4096]}... [cut: {len(text)} bytes in all]"

    @pytest.mark.parametrize("ns, parts", [
        (0, (0, 0, 0)), (999, (0, 0, 0)), (1500, (0, 0, 1)), (86400 * 10**9 + 1_000_001_000, (1, 1, 1)),
        (-1500, (0, 0, -1)), (-(86400 * 10**9) - 1000, (-1, 0, -1)),
    ])
    def test_execution_time_truncates_below_a_microsecond(self, peer, client, s, ns, parts):
        peer.script(SOLVE, answer(execution_time=ns), method="POST")
        days, seconds, micro = parts
        assert client.solve(s[0]).result.execution_time == datetime.timedelta(days=days, seconds=seconds,
                                                                               microseconds=micro)

    def test_absent_members_are_not_printed(self, peer, client, s):
        peer.script(SOLVE, answer(spins=[[[0, 0, 1]]]), method="POST")
        result = client.solve(s[0])
        assert str(result) == ('{"status":0,"job_id":"j","result":{"execution_time":0,"energies":[],'
                               '"spins":[[[0,0,1]]]}}')
        assert repr(result) == f"HitachiClient.Result({result})"
        assert repr(result.result) == f"HitachiClient.Result.Result({result.result})"

    def test_result_records(self, peer, client, s):
        peer.script(SOLVE, {"json": {"status": 0, "message": "ok", "job_id": "j", "result": {
            "execution_time": 5, "energies": [1.0], "spins": [[[0, 0, 1]]], "averaged_energy": 0.5,
            "averaged_spins": [[3, 4, 0.25]]}}}, method="POST")
        result = client.solve(s[0])
        assert str(result) == ('{"status":0,"message":"ok","job_id":"j","result":{"execution_time":5,"energies":[1.0],'
                               '"spins":[[[0,0,1]]],"averaged_energy":0.5,"averaged_spins":[[3,4,0.25]]}}')
        assert repr(result.result).startswith('HitachiClient.Result.Result({"execution_time":5,')
        inner = result.result
        assert inner is not result.result  # a copy on every read
        energies = inner.energies
        assert energies.dtype == np.float64 and not energies.flags.writeable
        with pytest.raises(ValueError):
            energies[0] = 2
        del inner
        assert list(energies) == [1.0]  # the view keeps its record alive

    @pytest.mark.parametrize("body", [
        {"result": {"spins": [[[0, 0, 1, 1]]]}},
        {"result": {"spins": [[[0, 0]]]}},
        {"result": {"spins": [[[0, 0, 200]]]}},
        {"result": {"spins": [[[-1, 0, 1]]]}},
        {"result": {"spins": [[0, 0, 1]]}},
        {"result": {"averaged_spins": None}},
        {"result": {"execution_time": "5"}},
        {"result": []},
        {"status": "0"},
        {"status": 2**31},
        {"message": None},
        [1, 2],
    ])
    def test_malformed_answers(self, peer, client, s, body):
        peer.script(SOLVE, {"json": body}, method="POST")
        with pytest.raises(RuntimeError) as error:
            client.solve(s[0])
        assert str(error.value) == "Failed to parse JSON response: " + json.dumps(body)

    def test_not_json_is_the_readers_error_and_still_copied(self, peer, client, s, tmp_path):
        client.write_response_data = tmp_path / "resp"
        peer.script(SOLVE, {"body": "{not json"}, method="POST")
        with pytest.raises(RuntimeError) as error:
            client.solve(s[0])
        assert not str(error.value).startswith("Failed to parse JSON response")
        assert (tmp_path / "resp").read_text() == "{not json"

    @pytest.mark.parametrize("body, message", [
        ({"status": 3, "message": "busy"}, "HitachiClient API error\nstatus: 3\nreason: busy"),
        ({"status": 3}, "HitachiClient API error\nstatus: 3"),
        ({"status": -1, "message": ""}, "HitachiClient API error\nstatus: -1\nreason: "),
    ])
    def test_service_status(self, peer, client, s, body, message):
        peer.script(SOLVE, {"json": body}, method="POST")
        with pytest.raises(RuntimeError) as error:
            client.solve(s[0])
        assert str(error.value) == message

    @pytest.mark.parametrize("reply, message", [
        ({"status": 400, "body": "bad input"}, "400: Bad Request\nbad input"),
        ({"status": 400, "body": ' {"error": "x"}'}, '400: Bad Request\n {"error": "x"}'),
        ({"status": 400, "body": "  \n"}, "400: Bad Request"),
        ({"status": 400}, "400: Bad Request"),
        ({"status": 404, "body": "gone"}, "404: Not Found\ngone"),
        ({"status": 500, "body": "boom"}, "500: Internal Server Error\nboom"),
    ])
    def test_http_errors(self, peer, client, s, reply, message):
        peer.script(SOLVE, reply, method="POST")
        with pytest.raises(RuntimeError) as error:
            client.solve(s[0])
        assert str(error.value) == message

    def test_429_is_retried(self, peer, client, s):
        peer.script(SOLVE, {"status": 429}, answer(spins=[[[0, 0, 1]]]), method="POST")
        assert client.solve(s[0]).result.spins == [[(0, 0, 1)]]
        assert len(posts(peer)) == 2

    def test_dropped_connection_fails(self, peer, client, s):
        peer.script(SOLVE, {"drop": True}, answer(), method="POST")
        with pytest.raises(RuntimeError):
            client.solve(s[0])

    def test_secrets_never_reach_error_texts(self, peer, s, fast_retries):
        c = Client("s3cret-token", peer.url + BASE)
        peer.script(SOLVE, {"status": 500, "body": "echo s3cret-token"}, method="POST")
        with pytest.raises(RuntimeError) as error:
            c.solve(s[0])
        assert "s3cret-token" not in str(error.value) and "***" in str(error.value)
        peer.script(SOLVE, {"json": {"status": 1, "message": "token s3cret-token refused"}}, method="POST")
        with pytest.raises(RuntimeError) as error:
            c.solve(s[0])
        assert "s3cret-token" not in str(error.value)

    def test_checks_before_sending(self, peer, client, s):
        with pytest.raises(ValueError, match="^HitachiClient cannot treat models with no variables$"):
            client.solve(s[0] - s[0])
        assert posts(peer) == []

    def test_malformed_url_fails_at_the_request(self, s):
        c = Client("t", "ftp://127.0.0.1/x")
        with pytest.raises(ValueError):
            c.solve(s[0])


class TestTransport:
    def test_https_with_a_trusted_ca(self, peer, s, monkeypatch, fast_retries):
        monkeypatch.setenv("SSL_CERT_FILE", peer.ca_file)
        monkeypatch.delenv("SSL_CERT_DIR", raising=False)
        mount(peer)
        assert Client(TOKEN, peer.https_url + BASE).solve(s[0]).status == 0
        assert all(r.tls for r in peer.requests())

    def test_https_refuses_an_untrusted_certificate(self, peer, s, monkeypatch, fast_retries):
        monkeypatch.delenv("SSL_CERT_FILE", raising=False)
        monkeypatch.delenv("SSL_CERT_DIR", raising=False)
        mount(peer)
        with pytest.raises(RuntimeError):
            Client(TOKEN, peer.https_url + BASE).solve(s[0])
        assert posts(peer) == []

    def test_redirect_within_the_origin_is_followed(self, peer, client, s):
        peer.script(SOLVE, {"status": 307, "headers": {"Location": SOLVE}}, answer(spins=[[[0, 0, 1]]]),
                    method="POST")
        assert client.solve(s[0]).result.spins == [[(0, 0, 1)]]

    def test_redirect_to_another_origin_is_not_followed(self, peer, client, s):
        peer.script(SOLVE, {"status": 307, "headers": {"Location": peer.proxy_url + SOLVE}}, method="POST")
        with pytest.raises(RuntimeError, match="^307: Temporary Redirect"):
            client.solve(s[0])
        assert [r.path for r in peer.requests()] == [SOLVE]
        assert peer.proxy_requests() == []


def ising_brute_force(objective, n):
    terms = objective.as_dict()
    best = None
    for values in itertools.product((-1, 1), repeat=n):
        e = sum(c * np.prod([values[i] for i in key]) for key, c in terms.items())
        best = e if best is None else min(best, e)
    return best


def binary_brute_force(objective, constraints, n):
    terms = objective.as_dict()
    best = None
    for values in itertools.product((0, 1), repeat=n):
        if not all(c(values) for c in constraints):
            continue
        e = sum(c * np.prod([values[i] for i in key]) for key, c in terms.items())
        best = e if best is None else min(best, e)
    return best


class TestSolveRoad:
    def test_ising_model_matches_brute_force(self, peer, client):
        s = vantrel.VariableGenerator().array("Ising", 4)
        objective = 2 * s[0] * s[1] - 3 * s[1] * s[2] + s[2] * s[3] + s[0] - 2 * s[3]
        result = vantrel.solve(vantrel.Model(objective), client)
        assert result.best.objective == ising_brute_force(objective, 4)
        e = result.embedding
        assert e is not None and e.dst_graph.shape == [512, 512]
        assert len(e.chains) == 4
        raw = result.client_result
        assert isinstance(raw, Client.Result) and raw.status == 0
        assert received(peer)[0]["type"] == 4

    @pytest.mark.parametrize("machine, side", [(3, 512), (5, 384)])
    def test_integer_machines_match_brute_force(self, peer, client, machine, side):
        # Two variables sit on single-node chains, so the coefficients stay integers.
        s = vantrel.VariableGenerator().array("Ising", 2)
        objective = 3 * s[0] * s[1] - 2 * s[0] + s[1]
        client.parameters.type = machine
        result = vantrel.solve(vantrel.Model(objective), client)
        assert result.best.objective == ising_brute_force(objective, 2)
        assert result.embedding.dst_graph.shape == [side, side]
        sent = received(peer)[0]
        assert sent["type"] == machine
        assert sorted(sent["model"]) == [[0, 0, 0, 0, -2.0], [0, 0, 1, 0, 3.0], [1, 0, 1, 0, 1.0]]

    def test_binary_model_with_a_constraint(self, peer, client):
        q = vantrel.VariableGenerator().array("Binary", 3)
        objective = 3 * q[0] + 2 * q[1] + 4 * q[2] - q[0] * q[2]
        model = vantrel.Model(objective, vantrel.one_hot(q))
        model.constraints *= 10
        result = vantrel.solve(model, client)
        assert result.best.feasible
        assert result.best.objective == binary_brute_force(objective, [lambda v: sum(v) == 1], 3) == 2

    def test_times_come_from_the_answer(self, peer, client, fast_retries):
        mount(peer, execution_time=7_000_000)
        s = vantrel.VariableGenerator().array("Ising", 2)
        result = vantrel.solve(vantrel.Model(s[0] * s[1]), client, num_solves=2)
        assert result.num_solves == 2
        assert result.execution_time == datetime.timedelta(milliseconds=14)
        assert all(sol.time == datetime.timedelta(milliseconds=7) for sol in result.solutions)
        assert result.response_time > datetime.timedelta(0)

    def test_several_outputs_give_several_solutions(self, peer, client):
        s = vantrel.VariableGenerator().array("Ising", 2)
        client.parameters.outputs.num_outputs = 3
        result = vantrel.solve(vantrel.Model(s[0] * s[1]), client, filter_solution=False)
        assert len(result.solutions) == 3
        assert len(result.embedding.chain_break_fractions) == 3

    def test_parallel_solve_matches_brute_force(self, peer, client):
        # Type 4 takes any model; type 5 gets two variables on single-node
        # chains, whose integer coefficients survive its rounding.
        s = vantrel.VariableGenerator().array("Ising", 3)
        rng = np.random.default_rng(3)
        models, expected = [], []
        for k in range(4):
            n = 3 if k % 2 == 0 else 2
            w = rng.integers(-3, 4, (n, n))
            objective = vantrel.sum(float(w[i, j]) * s[i] * s[j] for i in range(n) for j in range(i + 1, n)) + \
                vantrel.sum(float(w[i, i]) * s[i] for i in range(n))
            models.append(vantrel.Model(objective))
            expected.append(ising_brute_force(objective, n))
        other = make_client(peer)
        other.parameters.type = 5
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            results = vantrel.parallel_solve(models, [client, other, client, other])
        assert [r.best.objective for r in results] == expected
        assert sorted(r["type"] for r in received(peer)) == [4, 4, 5, 5]

    def test_parallel_jobs_share_a_copy_path(self, peer, client, tmp_path):
        s = vantrel.VariableGenerator().array("Ising", 3)
        client.write_request_data = tmp_path / "req"
        models = [vantrel.Model(float(k + 1) * s[0] * s[1] + s[2]) for k in range(6)]
        vantrel.parallel_solve(models, client)
        bodies = [json.dumps(r, separators=(",", ":")) for r in received(peer)]
        assert (tmp_path / "req").read_text() in bodies  # one whole request, never a mix

    def test_dry_run_sends_nothing(self, peer, client, tmp_path):
        s = vantrel.VariableGenerator().array("Ising", 3)
        client.write_request_data = tmp_path / "req"
        result = vantrel.solve(vantrel.Model(s[0] * s[1] + s[2]), client, dry_run=True, num_solves=2)
        assert len(result) == 0 and posts(peer) == []
        assert json.loads((tmp_path / "req").read_text())["model"]
        assert len(result.embedding.chain_break_fractions) == 0 and len(result.embedding.chains) == 3

    def test_zero_solves_still_embed(self, peer, client):
        s = vantrel.VariableGenerator().array("Ising", 2)
        result = vantrel.solve(vantrel.Model(s[0] * s[1]), client, num_solves=0)
        assert len(result) == 0 and posts(peer) == []
        assert len(result.embedding.chains) == 2

    def test_constant_model_sends_nothing(self, peer, client, caplog):
        s = vantrel.VariableGenerator().array("Ising", 2)
        result = vantrel.solve(vantrel.Model(s[0] - s[0] + 1), client)
        assert posts(peer) == []
        assert len(result.solutions) <= 1

    @pytest.mark.parametrize("spins, machine, message", [
        ([[5, 0, 1]], 4, "converted index is out of range;expected range : 0<= index < {d}, actual 5"),
        ([[512, 0, 1]], 4, "one of the spin exceeded client limit; expected spin is 0 <= x < 512, 0 <= y < 512, "
                           "actual x: 512 y: 0"),
        ([[0, 384, 1]], 5, "one of the spin exceeded client limit; expected spin is 0 <= x < 384, 0 <= y < 384, "
                           "actual x: 0 y: 384"),
        ([[383, 383, 1]], 5, "converted index is out of range;expected range : 0<= index < {d}, actual 147455"),
        ([[0, 0, 1]] * 40, 4, "the length of spin array in response too large; expected length is <= {d}, actual 40"),
    ])
    def test_decode_failures_end_the_solve(self, peer, client, spins, machine, message):
        s = vantrel.VariableGenerator().array("Ising", 2)
        client.parameters.type = machine
        peer.script(SOLVE, answer(spins=[spins]), method="POST")
        with pytest.raises(RuntimeError) as error:
            vantrel.solve(vantrel.Model(s[0] * s[1]), client)
        d = 2  # two chains of one node each on the King's clique
        assert str(error.value) == message.format(d=d)

    def test_exactly_d_spins_are_accepted(self, peer, client):
        s = vantrel.VariableGenerator().array("Ising", 2)
        peer.script(SOLVE, answer(spins=[[[0, 0, -1], [1, 0, 1]]]), method="POST")
        result = vantrel.solve(vantrel.Model(s[0] * s[1]), client)
        assert result.best.objective == -1

    def test_empty_spins_give_no_solution(self, peer, client):
        s = vantrel.VariableGenerator().array("Ising", 2)
        peer.script(SOLVE, answer(), method="POST")
        result = vantrel.solve(vantrel.Model(s[0] * s[1]), client)
        assert len(result) == 0

    def test_failed_attempts_are_counted(self, peer, client, caplog):
        s = vantrel.VariableGenerator().array("Ising", 2)
        peer.script(SOLVE, {"json": {"status": 5}}, answer(spins=[[[0, 0, 1], [1, 0, -1]]]), method="POST")
        with caplog.at_level(logging.ERROR, logger="vantrel"):
            result = vantrel.solve(vantrel.Model(s[0] * s[1]), client, num_solves=2)
        assert len(result) == 1 and result.best.objective == -1
        errors = [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
        assert errors[0] == "solve 0: RuntimeError: HitachiClient API error\nstatus: 5"

    def test_every_attempt_failing(self, peer, client):
        s = vantrel.VariableGenerator().array("Ising", 2)
        peer.script(SOLVE, {"status": 503}, method="POST")
        with pytest.raises(RuntimeError, match="^all solves failed$"):
            vantrel.solve(vantrel.Model(s[0] * s[1]), client, num_solves=2)

    def test_out_of_range_coefficient_ends_the_solve(self, peer, client):
        s = vantrel.VariableGenerator().array("Ising", 2)
        client.parameters.type = 5
        with pytest.raises(ValueError, match=r"^coefficient is out of the acceptable range for type 5"):
            vantrel.solve(vantrel.Model(100 * s[0] * s[1]), client)
        assert posts(peer) == []


def test_ctrl_c_during_a_request(peer, fast_retries):
    from test_interruptible import child_code, interrupt_timed, run_child
    mount(peer)
    peer.script(SOLVE, {"delay": 20, "json": {}}, method="POST")
    prelude = f"""
        c = vantrel.HitachiClient({TOKEN!r}, {peer.url + BASE!r})
        s = vantrel.VariableGenerator().array("Ising", 2)
    """
    child = run_child(child_code(prelude, "c.solve(s[0] * s[1])"))
    # Measured from the signal: "at once", not after the answer 20 s later.
    lines, _, seconds = interrupt_timed(child, lambda: peer.wait_for_requests(1))
    kind, text, _ = lines[0].split()
    assert (kind, text) == ("KeyboardInterrupt", "''") and seconds < 10
    assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]
