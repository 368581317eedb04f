"""BrellwinClient against the legacy service on a real local peer: the
health-gated choice of route, the bodies it sends, the synchronous and
polled job routes with their faults, the answers it reads, and solve and
parallel_solve against brute force."""

import datetime
import itertools
import json
import logging
import os
import select
import signal
import subprocess
import time
import warnings

import numpy as np
import pytest

import vantrel
from brellwin_peer import BASE, TOKEN, bodies, client as make_client, compact, mount, paths
from helpers import FORGERIES, escaped, wait_until, wait_until_back_in_a_wait

Client = vantrel.BrellwinClient
HEALTH = BASE + "/health"
SYNC = BASE + "/solve"
ASYNC = BASE + "/v0/async/solve"
JOB = BASE + "/v0/jobs/1"

ANSWER = {
    "execution_time": {"annealing_time": 12.5, "queue_time": 0.25, "cpu_time": 1000, "time_stamps": [10, 20.5]},
    "energies": [-2.0, -1.0],
    "spins": [[1, 0, 1], [0, -1, 1]],
    "feasibilities": [True, False],
    "execution_parameters": {"num_gpus": 2, "timeout": 3000, "num_iterations": 100, "penalty_calibration": True,
                             "penalty_multipliers": [1.5, 2.0], "version": "0.9.4"},
    "message": "",
}


@pytest.fixture
def service(peer, fast_retries):
    mount(peer)
    return peer


@pytest.fixture
def client(service):
    return make_client(service)


@pytest.fixture
def q():
    return vantrel.VariableGenerator().array("Binary", 3)


def use_async(client, timeout=3000, threshold=1000):
    client.parameters.timeout = timeout
    client.async_threshold = threshold


TOO_LONG = "the length of values array in response too large; expected length is <= 3, actual 4"


def vantrel_logs(caplog, level):
    return [r.getMessage() for r in caplog.records if r.name == "vantrel" and r.levelno == level]


class TestRoute:
    def test_synchronous_by_default_after_health(self, client, service, q):
        client.solve(q[0] * q[1] - q[0])
        assert paths(service) == [("GET", HEALTH), ("POST", SYNC)]

    def test_asynchronous_job_polled_to_its_end(self, peer, fast_retries, q):
        mount(peer, states=["Waiting", "InProgress", "Completed"])
        client = make_client(peer)
        use_async(client, timeout=150, threshold=100)
        result = client.solve(q[0] * q[1] - q[0])
        assert paths(peer) == [("GET", HEALTH), ("POST", ASYNC), ("GET", JOB), ("GET", JOB), ("GET", JOB)]
        assert result.spins[0].tolist() == [1, 0]

    @pytest.mark.parametrize("version, asynchronous", [
        ("0.9.2", True), ("0.10.0", True), ("0.9a.1", True), ("0.12.3", True),
        ("0.8.9", False), ("1.0.0", False), ("0.10", False), ("0.x.1", False), ("0.9", False), ("0.-9.1", False),
        ("0.99999999999.0", False), ("", False),
    ])
    def test_version_gate(self, peer, fast_retries, q, version, asynchronous):
        mount(peer, version=version, states=["Completed"])
        client = make_client(peer)
        use_async(client, timeout=6000, threshold=5000)
        client.solve(q[0] * q[1])
        assert (("POST", ASYNC) in paths(peer)) is asynchronous
        assert (("POST", SYNC) in paths(peer)) is not asynchronous

    @pytest.mark.parametrize("timeout, threshold", [(5000, 5000), (4000, 5000), (None, 0), (5000, None)])
    def test_threshold_gate(self, client, service, q, timeout, threshold):
        client.parameters.timeout = timeout
        client.async_threshold = threshold
        client.solve(q[0] * q[1])
        assert paths(service) == [("GET", HEALTH), ("POST", SYNC)]

    def test_a_missing_health_fails_every_solve(self, client, service, q):
        service.script(HEALTH, {"status": 404, "body": "no"}, method="GET")
        with pytest.raises(RuntimeError, match="^404: Not Found$"):
            client.solve(q[0] * q[1])
        assert paths(service) == [("GET", HEALTH)]

    @pytest.mark.parametrize("health, error, message", [
        ({"body": "not json"}, RuntimeError, "Failed to parse JSON response: not json"),
        ({"json": [1]}, RuntimeError, "bad optional access"),
        ({"json": {"version": 9}}, RuntimeError, "bad optional access"),
        ({"json": {"status": "ok"}}, IndexError, "JSON object key not found: version")])
    def test_unreadable_health_fails_only_when_the_version_counts(self, client, service, q, health, error, message):
        service.script(HEALTH, health, health, method="GET")
        client.solve(q[0] * q[1])
        use_async(client)
        with pytest.raises(error) as raised:
            client.solve(q[0] * q[1])
        assert type(raised.value) is error and str(raised.value) == message


class TestVersionProperty:
    @pytest.mark.parametrize("health, version", [
        ({"status": "ok"}, ""), ({"status": "ok", "version": "0.9.1", "n": 3}, "0.9.1")])
    def test_reads(self, client, service, health, version):
        service.script(HEALTH, {"json": health}, method="GET")
        assert client.version == version

    @pytest.mark.parametrize("answer", [{"body": "not json"}, {"json": [1]}, {"json": {"version": 3}},
                                        {"json": {"status": 1}}])
    def test_unreadable(self, client, service, answer):
        service.script(HEALTH, answer, method="GET")
        text = answer["body"] if "body" in answer else json.dumps(answer["json"])
        with pytest.raises(RuntimeError) as error:
            client.version
        assert str(error.value) == f"Failed to parse JSON response: {text}"

    def test_every_read_asks(self, client, service):
        assert client.version == client.version == "0.9.4"
        assert paths(service) == [("GET", HEALTH)] * 2


class TestBody:
    @pytest.mark.parametrize("compression", [True, False])
    def test_sent_as_built(self, client, service, q, tmp_path, compression):
        client.compression = compression
        client.write_request_data = tmp_path / "request.json"
        client.solve(q[0] * q[1] - q[0], vantrel.equal_to(q[0] + q[1], 1))
        [post] = [r for r in service.requests() if r.method == "POST"]
        assert post.header("Content-Encoding") == ("gzip" if compression else None)
        assert post.header("Content-Type") == "application/json"
        assert post.header("Authorization") == "Bearer " + TOKEN
        assert post.text() == (tmp_path / "request.json").read_text() == bodies(service)[0]

    def test_no_token_no_authorization(self, peer, fast_retries, q):
        mount(peer, token="")
        client = Client("", peer.url + BASE)
        client.solve(q[0] * q[1])
        assert all(r.header("Authorization") is None for r in peer.requests())


class TestSynchronousAnswers:
    @pytest.mark.parametrize("answer, check", [
        ({}, lambda r: (r.spins, r.energies.tolist(), r.feasibilities.tolist(), r.message) == ([], [], [], "")),
        (ANSWER, lambda r: [s.tolist() for s in r.spins] == [[1, 0, 1], [0, -1, 1]]),
        ({"message": "a", "message ": "x", "MESSAGE": "y", "other": None}, lambda r: r.message == "a"),
        ({"execution_time": {}}, lambda r: r.execution_time.time_stamps == []),
        ({"execution_parameters": {"timeout": 2.9}}, lambda r: r.execution_parameters.timeout
         == datetime.timedelta(milliseconds=2)),
        ({"execution_parameters": {"timeout": -4294967291}},
         lambda r: '"timeout":-4294967291' in str(r.execution_parameters)),
        ({"feasibilities": [True, False]}, lambda r: r.feasibilities.dtype == np.bool_),
    ])
    def test_read(self, client, service, q, answer, check):
        service.script(SYNC, {"json": answer}, method="POST")
        assert check(client.solve(q[0] * q[1]))

    # The service may give a count for a list, any scalar for a flag and
    # character codes for a text.
    @pytest.mark.parametrize("answer, check", [
        ('{"energies": 3}', lambda r: r.energies.tolist() == [0.0, 0.0, 0.0]),
        ('{"energies": 2.9}', lambda r: r.energies.tolist() == [0.0, 0.0]),
        ('{"energies": true}', lambda r: r.energies.tolist() == [0.0]),
        ('{"energies": false}', lambda r: r.energies.tolist() == []),
        ('{"spins": [2, [1, -1]]}', lambda r: [s.tolist() for s in r.spins] == [[0, 0], [1, -1]]),
        ('{"spins": 2}', lambda r: [s.tolist() for s in r.spins] == [[], []]),
        ('{"feasibilities": [true, 0, null, "s", 0.5]}',
         lambda r: r.feasibilities.tolist() == [True, False, False, True, True]),
        ('{"feasibilities": 5}', lambda r: r.feasibilities.tolist() == [False] * 5),
        ('{"execution_time": {"time_stamps": 2}}', lambda r: r.execution_time.time_stamps
         == [datetime.timedelta(0)] * 2),
        ('{"execution_parameters": {"penalty_calibration": "no", "penalty_multipliers": 1}}',
         lambda r: (r.execution_parameters.penalty_calibration,
                    r.execution_parameters.penalty_multipliers.tolist()) == (True, [0.0])),
        ('{"execution_parameters": {"penalty_calibration": null, "version": [48, 46, 57]}}',
         lambda r: (r.execution_parameters.penalty_calibration, r.execution_parameters.version) == (False, "0.9")),
        ('{"message": [104, 105]}', lambda r: r.message == "hi"),
        # A row given as a count is that many zeros, however many variables the request has.
        ('{"spins": [4, 2]}', lambda r: [s.tolist() for s in r.spins] == [[0, 0, 0, 0], [0, 0]]),
    ])
    def test_read_other_kinds(self, client, service, q, answer, check):
        service.script(SYNC, {"body": answer}, method="POST")
        assert check(client.solve(q[0] * q[1]))

    # No count may exceed the answer's own size in bytes: a longer list could
    # not have been written in it.
    @pytest.mark.parametrize("answer, message", [
        ('{"energies":16}', "vector too long"),
        ('{"energies": -1}', "vector too long"),
        ('{"energies": -0.5}', "vector too long"),
        ('{"energies": 1e10}', "vector too long"),
        ('{"spins": [2, 99]}', "vector too long"),
        ('{"execution_time": {"time_stamps": 1e300}}', "vector too long"),
        ('{"feasibilities":21}', "get_next_capacity, allocator's max size reached"),
        # The counts of one answer share the bound: rows given as counts cannot multiply it.
        ('{"spins": [9, 9, 9]}', "vector too long"),
        ('{"energies": 20, "feasibilities": 20}', "get_next_capacity, allocator's max size reached"),
    ])
    def test_count_beyond_the_answer(self, client, service, q, answer, message):
        service.script(SYNC, {"body": answer}, method="POST")
        with pytest.raises(RuntimeError) as error:
            client.solve(q[0] * q[1])
        assert str(error.value) == message

    @pytest.mark.parametrize("answer, size", [('{"energies":15}', 15), ('{"feasibilities":20}', 20)])
    def test_count_up_to_the_answer_size(self, client, service, q, answer, size):
        service.script(SYNC, {"body": answer}, method="POST")
        r = client.solve(q[0] * q[1])
        assert len(r.energies) + len(r.feasibilities) == size

    @pytest.mark.parametrize("answer", [
        '{"energies": null}',
        '{"energies": "3"}',
        '{"spins": [[128]]}',
        '{"spins": [null]}',
        '{"spins": "ab"}',
        '{"feasibilities": [true, 2]}',
        '{"feasibilities": {}}',
        '{"message": 1}',
        '{"message": [65, 300]}',
        '{"execution_parameters": {"num_gpus": 4294967296}}',
        '{"energies": null, "spins": "x"}',
        '[1, 2]',
        'not json',
        '',
    ])
    def test_unreadable(self, client, service, q, answer):
        service.script(SYNC, {"body": answer}, method="POST")
        with pytest.raises(RuntimeError) as error:
            client.solve(q[0] * q[1])
        assert str(error.value) == f"Failed to parse JSON response: {answer}"

    # Character codes may spell bytes that are no UTF-8: each broken sequence
    # reads as U+FFFD, so the answer, its warning and its printing survive.
    def test_codes_that_spell_no_utf8(self, client, service, q, caplog):
        answer = dict(ANSWER, message=[104, 105, -1])
        answer["execution_parameters"] = dict(ANSWER["execution_parameters"], version=[48, 46, -61, 57])
        service.script(SYNC, {"json": answer}, method="POST")
        r = client.solve(q[0] * q[1])
        assert (r.message, r.execution_parameters.version) == ("hi\ufffd", "0.\ufffd9")
        assert vantrel_logs(caplog, logging.WARNING) == ["hi\ufffd"]
        assert repr(r.execution_parameters).endswith('"version":"0.\ufffd9"})')
        assert json.loads(str(r))["message"] == "hi\ufffd"

    def test_message_is_a_warning(self, client, service, q, caplog):
        service.script(SYNC, {"json": dict(ANSWER, message="mind the queue")}, method="POST")
        assert client.solve(q[0] * q[1]).message == "mind the queue"
        assert vantrel_logs(caplog, logging.WARNING) == ["mind the queue"]

    # A NUL is a control character like the others: written as \x00.
    @pytest.mark.parametrize("text", FORGERIES + ["nul\x00inside", "\x00", "\x00\x01\x00"])
    def test_message_warning_has_control_characters_escaped(self, client, service, q, caplog, text):
        service.script(SYNC, {"json": dict(ANSWER, message=text)}, method="POST")
        assert client.solve(q[0] * q[1]).message == text
        assert vantrel_logs(caplog, logging.WARNING) == [escaped(text)]

    def test_long_message_warning_is_cut(self, client, service, q, caplog):
        text = "\u202e" + "m" * 20000
        service.script(SYNC, {"json": dict(ANSWER, message=text)}, method="POST")
        assert client.solve(q[0] * q[1]).message == text
        assert vantrel_logs(caplog, logging.WARNING) == ["\\u202e" + "m" * 4093 + "... [cut: 20003 bytes in all]"]

    def test_retried_after_429(self, client, service, q):
        service.script(SYNC, {"status": 429, "json": {"error": "slow down"}}, {"json": ANSWER}, method="POST")
        assert client.solve(q[0] * q[1]).energies.tolist() == [-2.0, -1.0]

    @pytest.mark.parametrize("answer, message", [
        ({"status": 500, "json": {"error": "engine down"}}, "500: Internal Server Error, engine down"),
        ({"status": 503, "body": "busy"}, "503: Service Unavailable\nbusy"),
        ({"status": 400, "body": ""}, "400: Bad Request"),
    ])
    def test_service_errors(self, client, service, q, answer, message):
        service.script(SYNC, answer, method="POST")
        with pytest.raises(RuntimeError) as error:
            client.solve(q[0] * q[1])
        assert str(error.value) == message

    def test_dropped_connection(self, client, service, q):
        service.script(SYNC, *[{"drop": True}] * 5, method="POST")
        with pytest.raises(RuntimeError):
            client.solve(q[0] * q[1])

    def test_response_copy(self, client, service, q, tmp_path):
        client.write_response_data = tmp_path / "response.json"
        service.script(SYNC, {"body": compact(ANSWER)}, method="POST")
        client.solve(q[0] * q[1])
        assert (tmp_path / "response.json").read_text() == compact(ANSWER)


class TestJobAnswers:
    @pytest.fixture
    def job(self, client, service):
        use_async(client, timeout=150, threshold=100)
        return client

    def serve(self, service, *polls, submission=None):
        if submission is not None:
            service.script(ASYNC, submission, method="POST")
        service.script(JOB, *polls, method="GET")

    def test_no_status_is_the_result(self, job, service, q):
        self.serve(service, {"json": {"status": "InProgress"}}, {"json": ANSWER})
        assert job.solve(q[0] * q[1]).energies.tolist() == [-2.0, -1.0]

    @pytest.mark.parametrize("poll, message", [
        ({"json": {"status": "Error", "error": "no GPU left"}}, "no GPU left"),
        ({"json": {"status": "Error"}}, 'Failed to parse JSON response: {"status":"Error"}'),
        ({"json": {"status": "Running"}}, 'unknown job status: "Running"'),
        ({"json": {"status": 2}}, "unknown job status: 2"),
        ({"body": "not json"}, "Failed to parse JSON response: not json"),
        ({"json": [1]}, "Failed to parse JSON response: [1]"),
        ({"json": {"status": "Completed", "energies": None}},
         'Failed to parse JSON response: {"status":"Completed","energies":null}'),
        # Any failure of a polled answer's read is reported with the answer.
        ({"json": {"status": "Completed", "energies": 99}},
         'Failed to parse JSON response: {"status":"Completed","energies":99}'),
        ({"status": 404, "body": "gone"}, "404: Not Found"),
        # Server errors are tried again; the last one ends the solve.
        ({"status": 503, "body": "busy"}, "maximum retries exceeded: 503: Service Unavailable"),
    ])
    def test_poll_failures(self, job, service, q, poll, message):
        self.serve(service, poll)
        with pytest.raises(RuntimeError) as error:
            job.solve(q[0] * q[1])
        assert str(error.value) == message

    @pytest.mark.parametrize("submission, message", [
        ({"body": '{"status":"Submitted"}'}, 'Failed to parse JSON response: {"status":"Submitted"}'),
        ({"body": '{"location":3}'}, 'Failed to parse JSON response: {"location":3}'),
        ({"body": "nope"}, "Failed to parse JSON response: nope"),
        ({"json": {"location": "http://elsewhere.example/x"}},
         "the service answered an invalid job location: http://elsewhere.example/x"),
        ({"json": {"location": "//elsewhere.example/x"}},
         "the service answered an invalid job location: //elsewhere.example/x"),
        ({"status": 500, "json": {"error": "full"}}, "500: Internal Server Error, full"),
    ])
    def test_submission_failures(self, job, service, q, submission, message):
        self.serve(service, submission=submission)
        with pytest.raises(RuntimeError) as error:
            job.solve(q[0] * q[1])
        assert str(error.value) == message
        assert ("GET", JOB) not in paths(service)

    def test_a_polled_answer_may_give_counts_and_codes(self, job, service, q):
        self.serve(service, {"json": {"status": "Completed", "energies": 2, "message": [111, 107]}})
        r = job.solve(q[0] * q[1])
        assert (r.energies.tolist(), r.message) == ([0.0, 0.0], "ok")

    def test_a_submission_may_give_the_location_as_codes(self, job, service, q):
        location = [ord(c) for c in "/v0/jobs/1"]
        self.serve(service, {"json": ANSWER}, submission={"json": {"status": "Submitted", "location": location}})
        assert job.solve(q[0] * q[1]).energies.tolist() == [-2.0, -1.0]

    # Codes are signed bytes; the location is polled with its own bytes, also
    # those that spell no UTF-8.
    @pytest.mark.parametrize("raw, polled", [
        (b"\xff", "%FF"), (b"\xc3", "%C3"), (b"\xc3\xa9", "%C3%A9"), (b"a\xfeb", "a%FEb"),
    ])
    def test_a_location_given_as_codes_keeps_its_bytes(self, job, service, q, raw, polled):
        location = [ord(c) for c in "/v0/jobs/"] + [b if b < 128 else b - 256 for b in raw]
        service.script(ASYNC, {"json": {"status": "Submitted", "location": location}}, method="POST")
        service.script(BASE + "/v0/jobs/" + polled, {"json": ANSWER}, method="GET")
        assert job.solve(q[0] * q[1]).energies.tolist() == [-2.0, -1.0]
        assert paths(service)[-1] == ("GET", BASE + "/v0/jobs/" + polled)

    @pytest.mark.parametrize("failure", [{"status": 503, "body": "busy"}, {"status": 500}, {"status": 429}])
    def test_a_failed_poll_is_retried(self, job, service, q, failure):
        # The job keeps running on the service: one failed poll must not lose it.
        self.serve(service, failure, {"json": ANSWER})
        assert job.solve(q[0] * q[1]).energies.tolist() == [-2.0, -1.0]
        assert paths(service).count(("GET", JOB)) == 2

    def test_copy_sort_and_time(self, job, service, q, tmp_path, caplog):
        job.write_response_data = tmp_path / "response.json"
        job.parameters.outputs.sort = False
        self.serve(service, {"json": {"status": "Completed", **dict(ANSWER, message="note")}})
        result = job.solve(q[0] * q[1])
        assert json.loads((tmp_path / "response.json").read_text())["message"] == "note"
        assert vantrel_logs(caplog, logging.WARNING) == ["note"]


class TestSecrets:
    """Whatever the service echoes of the token or a URL password stays out
    of failure texts, log lines and result texts."""

    SECRET = "s3cr3t-token"

    @pytest.mark.parametrize("answer", [
        {"status": 401, "json": {"error": "bad token s3cr3t-token"}},
        {"status": 401, "body": "bad token s3cr3t-token"},
        {"body": "not json s3cr3t-token"},
    ])
    def test_failures(self, peer, fast_retries, q, answer):
        mount(peer, token=self.SECRET)
        client = Client(self.SECRET, peer.url + BASE)
        peer.script(SYNC, answer, method="POST")
        with pytest.raises(RuntimeError) as error:
            client.solve(q[0] * q[1])
        assert self.SECRET not in str(error.value) and "***" in str(error.value)

    def test_job_error_and_message(self, peer, fast_retries, q, caplog):
        mount(peer, token=self.SECRET)
        client = Client(self.SECRET, peer.url + BASE)
        peer.script(SYNC, {"json": dict(ANSWER, message="for s3cr3t-token")}, method="POST")
        result = client.solve(q[0] * q[1])
        assert result.message == "for ***" and vantrel_logs(caplog, logging.WARNING) == ["for ***"]
        use_async(client, timeout=150, threshold=100)
        peer.script(JOB, {"json": {"status": "Error", "error": "job of s3cr3t-token failed"}}, method="GET")
        with pytest.raises(RuntimeError, match=r"^job of \*\*\* failed$"):
            client.solve(q[0] * q[1])

    def test_url_password(self, peer, fast_retries, q):
        mount(peer, token="")
        client = Client("", peer.url.replace("http://", "http://alice:pw-in-url@") + BASE)
        peer.script(SYNC, {"status": 400, "json": {"error": "got alice:pw-in-url"}}, method="POST")
        with pytest.raises(RuntimeError) as error:
            client.solve(q[0] * q[1])
        assert str(error.value) == "400: Bad Request, got alice:***"


class TestSolveRoad:
    MODELS = [
        lambda x: (x[0] * x[1] - 2 * x[0] + x[2] - x[3], [vantrel.equal_to(x[0] + x[2], 1)]),
        lambda x: (3 * x[0] * x[3] - x[1] - x[2] - x[3], [vantrel.less_equal(x[1] + x[2], 1)]),
        lambda x: (-x[0] - x[1] - x[2] + 2 * x[0] * x[1] * x[2], [vantrel.greater_equal(x[0] + x[3], 1)]),
    ]

    @staticmethod
    def reference(objective, constraints, x):
        best = None
        for bits in itertools.product((0, 1), repeat=4):
            values = {x[i]: bits[i] for i in range(4)}
            if all(c.is_satisfied(values) for c in constraints):
                value = sum(c * np.prod([bits[i] for i in key]) for key, c in objective.as_dict().items())
                best = value if best is None else min(best, value)
        return best

    @pytest.mark.parametrize("make", MODELS)
    def test_solve_matches_brute_force(self, client, make):
        x = vantrel.VariableGenerator().array("Binary", 4)
        objective, constraints = make(x)
        client.parameters.outputs.num_outputs = 3
        result = vantrel.solve(vantrel.Model(objective, vantrel.ConstraintList(constraints)), client)
        assert result.best.feasible and result.best.objective == pytest.approx(self.reference(objective, constraints,
                                                                                               x))
        assert isinstance(result.client_result, Client.Result)

    def test_parallel_solve_matches_brute_force(self, client, service):
        x = vantrel.VariableGenerator().array("Binary", 4)
        jobs = [make(x) for make in self.MODELS]
        models = [vantrel.Model(o, vantrel.ConstraintList(c)) for o, c in jobs]
        results = vantrel.parallel_solve(models, client, num_solves=2)
        for (objective, constraints), result in zip(jobs, results):
            assert result.num_solves == 2
            assert result.best.objective == pytest.approx(self.reference(objective, constraints, x))

    def test_asynchronous_road(self, peer, fast_retries):
        mount(peer, states=["Waiting", "Completed"])
        client = make_client(peer)
        use_async(client, timeout=150, threshold=0)
        x = vantrel.VariableGenerator().array("Binary", 4)
        objective, constraints = self.MODELS[0](x)
        result = vantrel.solve(vantrel.Model(objective, vantrel.ConstraintList(constraints)), client)
        assert result.best.objective == pytest.approx(self.reference(objective, constraints, x))

    @pytest.mark.parametrize("sort, times", [(False, [20.0, 30.0]), (True, [30.0, 20.0])])
    def test_job_answers_follow_sort_too(self, client, service, sort, times):
        use_async(client, timeout=150, threshold=0)
        client.parameters.outputs.sort = sort
        x = vantrel.VariableGenerator().array("Binary", 2)
        answer = dict(ANSWER, spins=[[1, 0], [0, 1]])
        answer["execution_time"] = dict(ANSWER["execution_time"], time_stamps=[10, 20, 30])
        service.script(JOB, {"json": answer}, method="GET")
        result = vantrel.solve(x[0] + 2 * x[1], client, filter_solution=False)
        by_value = {tuple(int(s.values[v]) for v in x): s.time for s in result.solutions}
        assert [by_value[(1, 0)], by_value[(0, 1)]] == [datetime.timedelta(milliseconds=t) for t in times]

    def test_views_of_the_client_result_outlive_the_result(self, client):
        x = vantrel.VariableGenerator().array("Binary", 3)
        client.parameters.outputs.num_outputs = 2
        result = vantrel.solve(x[0] * x[1] - x[0] - x[2], client)
        raw = result.client_result
        spins, energies, time = raw.spins, raw.energies, raw.execution_time
        expected = ([s.tolist() for s in spins], energies.tolist(), time.time_stamps)
        del result, raw
        import gc
        gc.collect()
        assert ([s.tolist() for s in spins], energies.tolist(), time.time_stamps) == expected

    def test_integer_variables(self, client):
        n = vantrel.VariableGenerator().scalar("Integer", bounds=(0, 3), name="n")
        result = vantrel.solve((n - 2) ** 2, client)
        assert result.best.values[n] == 2 and result.best.objective == 0.0

    @pytest.mark.parametrize("sort, times", [(True, [30.0, 20.0, 10.0]), (False, [20.0, 30.0, 40.0]),
                                             (None, [30.0, 20.0, 10.0])])
    def test_answer_times_follow_sort(self, client, service, sort, times):
        x = vantrel.VariableGenerator().array("Binary", 3)
        client.parameters.outputs.sort = sort
        answer = dict(ANSWER, spins=[[1, 0, 0], [0, 1, 0], [0, 0, 1]])
        answer["execution_time"] = dict(ANSWER["execution_time"], time_stamps=[10, 20, 30] if sort is not False
                                        else [10, 20, 30, 40])
        service.script(SYNC, {"json": answer}, method="POST")
        result = vantrel.solve(x[0] + 2 * x[1] + 3 * x[2], client, filter_solution=False)
        by_value = {tuple(int(s.values[v]) for v in x): s.time for s in result.solutions}
        assert [by_value[k] for k in [(1, 0, 0), (0, 1, 0), (0, 0, 1)]] == [
            datetime.timedelta(milliseconds=t) for t in times]

    def test_short_and_long_answers(self, client, service):
        x = vantrel.VariableGenerator().array("Binary", 3)
        service.script(SYNC, {"json": dict(ANSWER, spins=[[1, 1]])}, method="POST")
        result = vantrel.solve(x[0] + x[1] + x[2] + x[0] * x[1], client, filter_solution=False)
        assert x[2] not in result.best.values
        service.script(SYNC, {"json": dict(ANSWER, spins=[[1, 1, 0, 1]])}, method="POST")
        with pytest.raises(RuntimeError, match=r"^the length of values array in response too large; expected length "
                                               r"is <= 3, actual 4$"):
            vantrel.solve(x[0] + x[1] + x[2] + x[0] * x[1], client)

    def test_row_count_beyond_the_variables(self, client, service):
        x = vantrel.VariableGenerator().array("Binary", 3)
        service.script(SYNC, {"body": '{"spins": [4]}'}, method="POST")
        with pytest.raises(RuntimeError, match=r"^the length of values array in response too large; expected length "
                                               r"is <= 3, actual 4$"):
            vantrel.solve(x[0] + x[1] + x[2] + x[0] * x[1], client)

    # A row of zeros longer than the variables is read, so every attempt is
    # sent; reading the answers back then refuses it, as a row written out.
    @pytest.mark.parametrize("first, second", [
        ('{"spins": [4]}', '{"spins": [4]}'), ('{"spins": [4]}', '{"spins": [[0, 0, 1]]}'),
        ('{"spins": [[0, 0, 1]]}', '{"spins": [2, 4]}'), ('{"spins": [[0, 0, 1]]}', '{"spins": [[1, 1, 1, 1]]}'),
    ])
    def test_row_count_beyond_the_variables_in_repeated_solves(self, client, service, caplog, first, second):
        x = vantrel.VariableGenerator().array("Binary", 3)
        service.script(SYNC, {"body": first}, {"body": second}, method="POST")
        with caplog.at_level(logging.INFO, logger="vantrel"):
            with pytest.raises(RuntimeError) as error:
                vantrel.solve(x[0] + x[1] + x[2] + x[0] * x[1], client, num_solves=2)
        assert str(error.value) == TOO_LONG
        assert [p for p in paths(service) if p[0] == "POST"] == [("POST", SYNC)] * 2
        assert vantrel_logs(caplog, logging.ERROR) == []

    def test_parallel_solve_keeps_answers_whose_codes_spell_no_utf8(self, client, service, caplog):
        x = vantrel.VariableGenerator().array("Binary", 2)
        answer = dict(ANSWER, spins=[[1, 0]], energies=[1.0], feasibilities=[True], message=[104, 105, -1])
        service.script(SYNC, *[{"json": answer}] * 3, method="POST")
        results = vantrel.parallel_solve([vantrel.Model(x[0] + x[1])] * 3, client)
        assert [r.best.objective for r in results] == [1.0] * 3
        assert vantrel_logs(caplog, logging.WARNING) == ["hi\ufffd"] * 3

    # A penalty build whose warning a filter turns into an error fails: every
    # call raises it, and none reaches the service.
    def test_a_warning_turned_into_an_error_fails_every_call_before_anything_is_sent(self, client, service, q):
        infeasible = vantrel.ConstraintList([vantrel.equal_to(q[0] * q[1] * q[2], 0.5)])
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            for _ in range(2):
                with pytest.raises(Warning) as raised:
                    client.solve(q[0] + q[1], infeasible)
                assert type(raised.value) is Warning
                assert str(raised.value) == ("infeasible constraint q_0 q_1 q_2 == 0.5: The LHS always takes an integer "
                                             "value, but the constraint requires to take a non-integer value. The "
                                             "penalty function will be 0")
        assert paths(service) == []

    def test_dry_run_sends_nothing(self, client, service, tmp_path):
        x = vantrel.VariableGenerator().array("Binary", 2)
        client.write_request_data = tmp_path / "request.json"
        result = vantrel.solve(x[0] * x[1] - x[0], client, dry_run=True)
        assert len(result) == 0 and paths(service) == []
        assert json.loads((tmp_path / "request.json").read_text())["outputs"] == {}


class TestResultViews:
    @pytest.fixture
    def result(self, client, service, q):
        service.script(SYNC, {"json": ANSWER}, method="POST")
        return client.solve(q[0] * q[1])

    def test_values(self, result):
        assert result.energies.dtype == np.float64 and result.energies.tolist() == [-2.0, -1.0]
        assert [s.dtype for s in result.spins] == [np.int8] * 2
        assert result.feasibilities.tolist() == [True, False]
        t = result.execution_time
        assert (t.annealing_time, t.queue_time, t.cpu_time) == (
            datetime.timedelta(microseconds=12500), datetime.timedelta(microseconds=250), datetime.timedelta(seconds=1))
        assert t.time_stamps == [datetime.timedelta(milliseconds=10), datetime.timedelta(microseconds=20500)]
        p = result.execution_parameters
        assert (p.num_gpus, p.timeout, p.num_iterations, p.penalty_calibration, p.version) == (
            2, datetime.timedelta(seconds=3), 100, True, "0.9.4")
        assert p.penalty_multipliers.tolist() == [1.5, 2.0]

    @pytest.mark.parametrize("view", ["energies", "feasibilities", "spins"])
    def test_arrays_are_read_only_views_that_keep_the_result(self, client, service, q, view):
        service.script(SYNC, {"json": ANSWER}, method="POST")
        result = client.solve(q[0] * q[1])
        array = getattr(result, view)
        array = array[0] if view == "spins" else array
        with pytest.raises(ValueError):
            array[0] = 0
        before = array.tolist()
        del result, client
        import gc
        gc.collect()
        assert array.tolist() == before

    def test_nested_records_keep_the_result(self, result):
        t = result.execution_time
        p = result.execution_parameters
        del result
        import gc
        gc.collect()
        assert t.cpu_time == datetime.timedelta(seconds=1) and p.penalty_multipliers.tolist() == [1.5, 2.0]

    def test_read_only(self, result):
        for name in ["energies", "spins", "execution_time", "message"]:
            with pytest.raises(AttributeError):
                setattr(result, name, None)

    def test_printing(self, result):
        text = json.loads(str(result))
        assert list(text) == ["execution_time", "energies", "spins", "feasibilities", "execution_parameters",
                              "message"]
        assert str(result).startswith('{"execution_time":{"annealing_time":12.5,"queue_time":0.25,'
                                      '"cpu_time":1000.0,"time_stamps":[10.0,20.5]}')
        assert text["spins"] == [[1, 0, 1], [0, -1, 1]]
        assert repr(result.execution_time).startswith("BrellwinClient.Result.ExecutionTime({")
        assert repr(result.execution_parameters) == (
            'BrellwinClient.Result.ExecutionParameters({"num_gpus":2,"timeout":3000,"num_iterations":100,'
            '"penalty_calibration":true,"penalty_multipliers":[1.5,2.0],"version":"0.9.4"})')
        assert repr(result).startswith("BrellwinClient.Result({") and repr(result).endswith("})")


# The most a held answer waits: each test lets its held answers go at its end.
HOLD = 120


def held(answer):
    return dict(answer, hold=HOLD)


def arrived(method, path, count=1):
    """Whether the peer has `count` requests of `method path`, given its requests."""
    return lambda requests: sum((r.method, r.path) == (method, path) for r in requests) >= count


def ended_after_ctrl_c(child, what):
    """The child's output once it has ended; one still running a minute after
    the Ctrl+C is killed and fails the test with `what`."""
    try:
        return child.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        child.kill()
    out, err = child.communicate()
    pytest.fail(f"{what}; the child said {out!r}: {err}")


def line_within(child, timeout=60):
    """The child's next line, read byte by byte past the buffer of
    child.stdout; None when it has said no whole line within `timeout`
    seconds."""
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([child.stdout], [], [], left)[0]:
            return None
        byte = os.read(child.stdout.fileno(), 1)
        if not byte:
            break
        line += byte
    return line.decode()


class TestCtrlC:
    """Ctrl+C in a process of its own: the solve ends at once with
    Python's KeyboardInterrupt, and the job is left on the service.

    Ctrl+C comes once the peer has the request whose answer the call then
    waits for (held until the test ends) or that begins a pause of minutes,
    and the child's main thread is back in the module's wait: only the
    Ctrl+C can end the call, and no Python code runs on that thread until
    the wait has looked at it."""

    PRELUDE = """
        q = vantrel.VariableGenerator().array("Binary", 2)
        client = vantrel.BrellwinClient("tok", {url!r})
        client.parameters.timeout = {timeout}
        client.async_threshold = {threshold}
        vantrel._testing.set_retry_wait_unit_ms({wait_unit_ms})
    """

    def run(self, peer, timeout, threshold, sign, call="client.solve(q[0] * q[1] - q[0])", wait_unit_ms=1000,
            pause=False):
        from test_interruptible import child_code, ended_at, run_child

        prelude = self.PRELUDE.format(url=peer.url + BASE, timeout=timeout, threshold=threshold,
                                      wait_unit_ms=wait_unit_ms)
        child = run_child(child_code(prelude, call))
        try:
            wait_until(lambda: sign(peer.requests()), "the request the call waits on never reached the peer",
                       child=child, step=0.01)
            # In a pause, its own thread sleeps on a futex as every other
            # does; in an exchange the worker waits in its socket.
            wait_until_back_in_a_wait(child, others_asleep=pause)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            out, err = ended_after_ctrl_c(child, "the call did not end on Ctrl+C")
        finally:
            if child.poll() is None:
                child.kill()
                child.communicate()
            peer._control("release", {})
        lines = out.splitlines()
        assert lines and lines[0].startswith("KeyboardInterrupt "), f"the call did not raise KeyboardInterrupt: {out!r}"
        assert child.returncode == 0, err
        # Each wait the call is in lasts a minute or more: measured from the
        # signal, "at once" is told apart from "after the wait".
        seconds = ended_at(err) - sent
        kind, text, _ = lines[0].split()
        assert (kind, text) == ("KeyboardInterrupt", "''") and seconds < 8
        assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]

    def test_parallel_jobs_leave_the_next_ctrl_c_to_python(self, service):
        # Both jobs wait for their answers when Ctrl+C comes; the call must not
        # leave while one of them still holds SIGINT, or the next Ctrl+C is
        # lost. On one CPU the call's thread tends to run ahead of the jobs.
        rounds = 6
        service.script(SYNC, held({"json": ANSWER}), method="POST")
        from test_interruptible import run_child
        child = run_child(f"""
            import os, signal, time, vantrel
            os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
            q = vantrel.VariableGenerator().array("Binary", 2)
            client = vantrel.BrellwinClient("tok", {service.url + BASE!r})
            m = vantrel.Model(q[0] * q[1] - q[0])
            for _ in range({rounds}):
                try:
                    vantrel.parallel_solve([m] * 2, client)
                    print("returned", flush=True)
                except KeyboardInterrupt:
                    pass
                try:
                    os.kill(os.getpid(), signal.SIGINT)
                    time.sleep(2)
                    print("next Ctrl+C lost", flush=True)
                except KeyboardInterrupt:
                    print("next Ctrl+C raised", flush=True)
        """)
        try:
            for done in range(rounds):
                # Both jobs of this round have sent their requests, whose
                # answers are held: the call waits for them.
                wait_until(lambda: arrived("POST", SYNC, 2 * (done + 1))(service.requests()),
                           f"round {done}: the jobs' requests never reached the peer", child=child, step=0.01)
                wait_until_back_in_a_wait(child)
                child.send_signal(signal.SIGINT)
                line = line_within(child)
                assert line is not None, f"round {done}: the call did not end on Ctrl+C"
                assert line == "next Ctrl+C raised\n", f"round {done}: {line!r}"
        finally:
            child.kill()
            child.communicate()
            service._control("release", {})

    @pytest.mark.parametrize("call", ["client.solve(q[0] * q[1] - q[0])",
                                      "vantrel.solve(vantrel.Model(q[0] * q[1] - q[0]), client)",
                                      "vantrel.parallel_solve([vantrel.Model(q[0] * q[1] - q[0])] * 2, client)"])
    def test_during_a_slow_synchronous_answer(self, service, call):
        service.script(SYNC, held({"json": ANSWER}), method="POST")
        jobs = 2 if "parallel_solve" in call else 1  # each job waits for its own answer
        self.run(service, "None", "None", arrived("POST", SYNC, jobs), call=call)

    @pytest.mark.parametrize("call", ["client.solve(q[0] * q[1] - q[0])", "client.version"])
    def test_during_a_slow_health_answer(self, service, call):
        service.script(HEALTH, held({"json": {"version": "0.9.4"}}), method="GET")
        self.run(service, "None", "None", arrived("GET", HEALTH), call=call)
        assert paths(service) == [("GET", HEALTH)]

    def test_during_the_first_pause_no_status_is_asked(self, service):
        # The pause ten minutes long (600 s units): only Ctrl+C ends the call
        # in time, long before the poll.
        self.run(service, 60000, 0, arrived("POST", ASYNC), wait_unit_ms=600000, pause=True)
        assert paths(service) == [("GET", HEALTH), ("POST", ASYNC)]

    def test_during_a_running_pause(self, peer, fast_retries):
        mount(peer, states=["InProgress"])
        # Nominal pauses: 1 s before the first poll, 60 s after it.
        self.run(peer, 60000, 0, arrived("GET", JOB), pause=True)
        assert paths(peer) == [("GET", HEALTH), ("POST", ASYNC), ("GET", JOB)]

    def test_during_a_slow_poll(self, service):
        service.script(JOB, held({"json": ANSWER}), method="GET")
        self.run(service, 60000, 0, arrived("GET", JOB), wait_unit_ms=5)
