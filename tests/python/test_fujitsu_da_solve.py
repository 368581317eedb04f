"""The Fujitsu clients against the job API on a real local peer: paths and
headers, the polling through every job state, the request-limit recovery,
the failure texts, the direct job methods, the record views, Ctrl+C, and
solve/parallel_solve of small models against brute force."""

import datetime
import itertools
import json
import logging
import signal
import textwrap
import time

import pytest

import vantrel
from fujitsu_peer import BASE, TOKEN, bodies, call, client, compact, mount, paths
from helpers import FORGERIES, escaped

DA4 = vantrel.FujitsuDA4Client
DA3c = vantrel.FujitsuDA3cClient
SOLVE = BASE + "/v4/async/qubo/solve"
JOBS = BASE + "/v4/async/jobs"
HEALTH = BASE + "/v1/healthcheck"
LIMIT_TIME = "2024-05-01T09:00:00+09:00"
REFUSAL = {"status": 429, "json": {"message": [{"message": "Exceed limit of number of requests",
                                                "time": LIMIT_TIME}]}}


@pytest.fixture
def unit(fast_retries):
    """The waits of the flow in units of 5 ms instead of seconds."""
    return 0.005


@pytest.fixture
def q():
    return vantrel.VariableGenerator().array("Binary", 4)


def logs(caplog, level):
    return [r.getMessage() for r in caplog.records if r.name == "vantrel" and r.levelno == level]


def result(job=None):
    return f"{BASE}/v4/async/jobs/result/{job}"


class TestRequests:
    @pytest.mark.parametrize("kind, type_id, api", [
        (DA4, None, "/v4"), (DA3c, None, "/v3c"), (DA4, "", "/v4"), (DA4, "abc", "/v1/abc"),
        (DA3c, "abc", "/v1/abc"), (DA4, "a/b", "/v1/a%2Fb"),
    ])
    def test_paths(self, peer, unit, q, kind, type_id, api):
        mount(peer, version="v3c" if kind is DA3c else "v4", type_id=type_id or None)
        c = client(peer, kind, type_id=type_id)
        c.solve(q[0] - q[1])
        health = f"{BASE}/v1/{type_id.replace('/', '%2F')}/healthcheck" if type_id else HEALTH
        assert paths(peer) == [("GET", health), ("POST", BASE + api + "/async/qubo/solve"),
                               ("DELETE", BASE + api + "/async/jobs/result/j1")]
        call(peer, "add_job", job_id="k", states=["Running"], start_time="x")
        assert c.cancel_job("k") is DA4.JobStatus.Canceled
        assert paths(peer)[-2:] == [("GET", health), ("POST", BASE + api + "/async/jobs/cancel")]

    def test_headers_and_body(self, peer, unit, q):
        mount(peer)
        c = client(peer, set_inequalities=False)
        c.solve(2 * q[0] * q[1] - q[2])
        for r in peer.requests():
            assert r.header("Accept") == "application/json"
            assert r.header("X-Api-Key") == TOKEN
            assert r.header("Accept-Encoding") is None and r.header("Content-Encoding") is None
        post = [r for r in peer.requests() if r.method == "POST"][0]
        assert post.header("Content-Type") == "application/json"
        assert post.text() == compact({"fujitsuDA3": {}, "binary_polynomial": {"terms": [
            {"c": 2.0, "p": [0, 1]}, {"c": -1.0, "p": [2]}, {"c": 0.0, "p": []}]}})

    @pytest.mark.parametrize("job_id, segment", [("a/b", "a%2Fb"), ("../x", "..%2Fx"), ("?", "%3F"), ("#", "%23"),
                                                 ("..", "%2E%2E"), ("j.1", "j.1")])
    def test_job_ids_are_one_path_segment(self, peer, unit, job_id, segment):
        mount(peer)
        call(peer, "add_job", job_id=job_id, states=["Running"], start_time="x")
        running = client(peer).get_job_result(job_id)
        assert running.status == DA4.JobStatus.Running
        assert paths(peer)[-1] == ("GET", result(segment))
        client(peer).delete_job_result(job_id)
        assert paths(peer)[-1] == ("DELETE", result(segment))

    def test_empty_url_uses_the_default_address(self):
        # No request is sent by a dry run, so only the printed url shows.
        assert DA4("x" * 35).url == ""

    def test_bad_url_fails_before_anything_is_sent(self, q):
        c = DA4("t", url="ftp://h")
        with pytest.raises(ValueError, match=r"^Invalid URL: "):
            c.get_job_result("")


STATE_CASES = [
    # states, delete_after_solve, method, warning, debug lines
    (["Deleted"], True, "DELETE", [], []),
    (["Done"], True, "DELETE", ["jobid j1 completed but not deleted for unknown reason"], []),
    ([None], True, "DELETE", ["jobid j1 completed but not deleted for unknown reason"], []),
    (["Done"], False, "GET", [], []),
    (["Waiting", "Deleted"], True, "DELETE", [], ["jobid j1 is waiting to run"]),
    (["Running", "Running", "Deleted"], True, "DELETE", [],
     ["jobid j1 is running and estimated remaining time is 1 seconds"] * 2),
]


class TestPolling:
    @pytest.mark.parametrize("states, delete, method, warnings, debug", STATE_CASES)
    def test_states(self, peer, unit, q, caplog, states, delete, method, warnings, debug):
        caplog.set_level(logging.DEBUG, logger="vantrel")
        mount(peer, states=states)
        r = client(peer).solve(q[0] - q[1], delete_after_solve=delete)
        # q0 - q1 is least at q0 = 0, q1 = 1.
        assert r.qubo_solution.result_status and r.qubo_solution.solutions[0].configuration == {"0": False, "1": True}
        fetches = [p for p in paths(peer) if p[1] == result("j1")]
        assert fetches == [(method, result("j1"))] * len(states)
        assert logs(caplog, logging.WARNING) == warnings
        assert logs(caplog, logging.DEBUG) == debug

    @pytest.mark.parametrize("states, message, text", [
        (["Error"], "x", "jobid: j1 failed: x"),
        (["Canceled"], "", "jobid: j1 failed: canceled"),
        (["Running", "Error"], "broken", "jobid: j1 failed: broken"),
        (["Finished"], "", "JSON string, Finished, is not convertible to FujitsuDA4ClientJobStatusEnum"),
    ])
    def test_failed_jobs(self, peer, unit, q, states, message, text):
        mount(peer, states=states, message=message)
        with pytest.raises(RuntimeError, match="^" + text.replace(".", r"\.") + "$"):
            client(peer).solve(q[0] - q[1])

    @pytest.mark.parametrize("state", ["Done", "Deleted"])
    def test_finished_without_result(self, peer, unit, q, state):
        mount(peer, states=[state], result_status=False, message="no result")
        with pytest.raises(RuntimeError, match=r"^jobid: j1 failed: no result$"):
            client(peer).solve(q[0] - q[1])

    @pytest.mark.parametrize("delete, method, state", [(True, "DELETE", "Deleted"), (False, "GET", "Done")])
    @pytest.mark.parametrize("failure", [{"status": 500, "body": "busy"}, {"status": 503, "json": {}},
                                         {"status": 502}, {"status": 429, "json": {}}, {"drop": True}])
    def test_a_failed_poll_is_tried_again(self, peer, unit, q, caplog, delete, method, state, failure):
        # The job keeps running on the service: one failed poll must not lose it.
        mount(peer)
        done = {"json": response([{"energy": -1, "configuration": {"0": False, "1": True}}], status=state)}
        peer.script(result("j1"), failure, failure, done, method=method)
        r = client(peer).solve(q[0] - q[1], delete_after_solve=delete)
        assert r.status.name == state and r.qubo_solution.solutions[0].energy == -1
        assert [p for p in paths(peer) if p[1] == result("j1")] == [(method, result("j1"))] * 3
        retries = [m for m in logs(caplog, logging.WARNING) if "retrying" in m]
        assert len(retries) == 2 and retries[1].endswith("(2/3)")

    @pytest.mark.parametrize("failure, text, polls", [
        ({"status": 503, "json": {}}, "jobid: j1 failed: maximum retries exceeded: 503: Service Unavailable", 4),
        ({"status": 500, "body": "boom"}, "jobid: j1 failed: maximum retries exceeded: 500: Internal Server Error",
         4),
        ({"status": 429, "json": {}}, "jobid: j1 failed: maximum retries exceeded: 429: Too Many Requests", 4),
        ({"drop": True}, "jobid: j1 failed: maximum retries exceeded: Response error", 4),
        ({"status": 404, "json": {}}, "DELETE /v4/async/jobs/result/j1 failed: 404: Not Found, ", 1),
        ({"status": 401, "json": {"error": {"message": "denied"}}},
         "DELETE /v4/async/jobs/result/j1 failed: 401: Unauthorized, denied", 1),
    ])
    def test_a_poll_that_keeps_failing_names_the_job(self, peer, unit, q, failure, text, polls):
        mount(peer)
        peer.script(result("j1"), failure, method="DELETE")
        with pytest.raises(RuntimeError) as error:
            client(peer).solve(q[0] - q[1])
        assert str(error.value) == text
        assert paths(peer).count(("DELETE", result("j1"))) == polls

    @pytest.mark.parametrize("failure, text, polls", [
        ({"status": 502, "json": {}}, "jobid: j1 failed: maximum retries exceeded: 502: Bad Gateway", 4),
        ({"status": 404, "json": {}}, "GET /v4/async/jobs/result/j1 failed: 404: Not Found, ", 1),
    ])
    def test_a_failed_get_poll_names_its_method_or_the_job(self, peer, unit, q, failure, text, polls):
        mount(peer)
        peer.script(result("j1"), failure, method="GET")
        with pytest.raises(RuntimeError) as error:
            client(peer).solve(q[0] - q[1], delete_after_solve=False)
        assert str(error.value) == text
        assert paths(peer).count(("GET", result("j1"))) == polls

    @pytest.mark.parametrize("text", FORGERIES)
    @pytest.mark.parametrize("state", ["Error", "Deleted"])
    def test_job_messages_have_control_characters_escaped(self, peer, unit, q, state, text):
        mount(peer, states=[state], message=text, result_status=False)
        with pytest.raises(RuntimeError) as error:
            client(peer).solve(q[0] - q[1])
        assert str(error.value) == "jobid: j1 failed: " + escaped(text)

    @pytest.mark.parametrize("state", ["Error", "Deleted"])
    def test_long_job_message_is_cut(self, peer, unit, q, state):
        mount(peer, states=[state], message="\x9b" + "m" * 10000, result_status=False)
        with pytest.raises(RuntimeError) as error:
            client(peer).solve(q[0] - q[1])
        assert str(error.value) == "jobid: j1 failed: \\x9b" + "m" * 4094 + "... [cut: 10002 bytes in all]"

    def test_unknown_state_is_quoted_escaped(self, peer, unit, q):
        state = "Fin\nished\x1b[0m"
        mount(peer, states=[state])
        with pytest.raises(RuntimeError) as error:
            client(peer).solve(q[0] - q[1])
        assert str(error.value) == f"JSON string, {escaped(state)}, is not convertible to FujitsuDA4ClientJobStatusEnum"

    @pytest.mark.parametrize("job_id", ["j1\n2026-12-14 10:00:00 [vantrel:WARNING] forged", "\x1b[2Jj1", "j\x7f1",
                                        "j1\t", "\x9b2Jj1", "j1\u202e", "j\u20281", "\u2066j1"])
    def test_job_id_with_control_characters_is_refused(self, peer, unit, q, job_id):
        mount(peer)
        peer.script(SOLVE, {"json": {"job_id": job_id}}, method="POST")
        c = client(peer)
        for action in (lambda: c.solve(q[0] - q[1]), lambda: c.async_solve(q[0])):
            with pytest.raises(RuntimeError) as error:
                action()
            assert str(error.value) == "the service answered an invalid job id: " + escaped(job_id)
        assert [p[0] for p in paths(peer)] == ["GET", "POST"] * 2

    def test_answer_without_job_id(self, peer, unit, q):
        mount(peer)
        peer.script(SOLVE, {"json": {}}, method="POST")
        with pytest.raises(ValueError, match=r"^job_id is empty$"):
            client(peer).solve(q[0] - q[1])
        assert [p[0] for p in paths(peer)] == ["GET", "POST"]

    @pytest.mark.parametrize("limit, waits", [(None, 12), (10, 12), (60, 62)])
    def test_first_fetch_waits_the_time_limit_and_two(self, peer, hooks, q, limit, waits):
        hooks.set_retry_wait_unit_ms(20)
        try:
            mount(peer)
            c = client(peer)
            c.parameters.time_limit_sec = limit
            start = time.monotonic()
            c.solve(q[0] - q[1])
            assert time.monotonic() - start >= waits * 0.02
        finally:
            hooks.set_retry_wait_unit_ms(1000)

    def test_copies(self, peer, unit, q, tmp_path):
        mount(peer, states=["Running", "Deleted"])
        c = client(peer, write_request_data=tmp_path / "req.json", write_response_data=tmp_path / "res.json")
        c.solve(q[0] - q[1])
        assert (tmp_path / "req.json").read_text() == bodies(peer)[0]
        answer = json.loads((tmp_path / "res.json").read_text())
        assert answer["status"] == "Deleted"

    def test_request_copy_stays_when_the_submission_fails(self, peer, unit, q, tmp_path):
        mount(peer)
        peer.script(SOLVE, {"status": 500, "body": "oops"}, method="POST")
        c = client(peer, write_request_data=tmp_path / "req.json")
        with pytest.raises(RuntimeError, match=r"^500: Internal Server Error, oops$"):
            c.solve(q[0] - q[1])
        assert json.loads((tmp_path / "req.json").read_text())["binary_polynomial"]

    def test_a_failing_response_copy_keeps_the_result(self, peer, unit, q, tmp_path, caplog):
        mount(peer)
        c = client(peer, write_response_data=tmp_path / "missing" / "res.json")
        r = c.solve(q[0] - q[1])
        assert r.qubo_solution.result_status
        [warning] = logs(caplog, logging.WARNING)
        assert warning.startswith("could not write the response of jobid j1 to ")


class TestRequestLimit:
    def test_refused_without_retry(self, peer, unit, q):
        mount(peer, limit=0)
        with pytest.raises(RuntimeError, match=r"^POST /v4/async/qubo/solve failed: 429: Too Many Requests, "
                                               r"Exceed limit of number of requests$"):
            client(peer).solve(q[0] - q[1], retry_after_delete=False)
        assert ("GET", JOBS) not in paths(peer)

    def test_async_solve_does_not_recover(self, peer, unit, q):
        mount(peer, limit=0)
        with pytest.raises(RuntimeError, match=r"^POST /v4/async/qubo/solve failed: 429: Too Many Requests, "):
            client(peer).async_solve(q[0])

    def test_oldest_finished_job_is_deleted(self, peer, unit, q, caplog):
        mount(peer, limit=3)
        for job, state, start in (("f", "Done", "10"), ("r", "Running", "00"), ("e", "Error", "05")):
            call(peer, "add_job", job_id=job, states=[state], start_time=f"2024-05-01T09:{start}:00+09:00")
        client(peer).solve(q[0] - q[1])
        assert call(peer, "job_ids") == ["f", "r"]
        assert paths(peer) == [("GET", HEALTH), ("POST", SOLVE), ("GET", HEALTH), ("GET", JOBS),
                               ("DELETE", result("e")), ("POST", SOLVE), ("DELETE", result("j1"))]
        warnings = logs(caplog, logging.WARNING)
        assert warnings == [f"exceed limit of number of requests at {LIMIT_TIME}",
                            'try to delete finished result: {"job_id":"e","job_status":"Error",'
                            '"start_time":"2024-05-01T09:05:00+09:00"}']

    def test_warned_once_when_refused_again(self, peer, unit, q, caplog):
        mount(peer, limit=2)
        for job in ("a", "b"):
            call(peer, "add_job", job_id=job, states=["Done"], start_time="2024-05-01T09:00:0" + job)
        call(peer, "add_job", job_id="k", states=["Deleted"], start_time="z")
        # Refused twice: each round deletes the oldest finished job.
        peer.script(SOLVE, REFUSAL, REFUSAL, {"json": {"job_id": "k"}}, method="POST")
        client(peer).solve(q[0] - q[1])
        warnings = logs(caplog, logging.WARNING)
        assert warnings.count(f"exceed limit of number of requests at {LIMIT_TIME}") == 1
        posts = [p for p in paths(peer) if p[0] == "POST"]
        assert len(posts) == 3
        assert [p for p in paths(peer) if p[0] == "DELETE"][:2] == [("DELETE", result("a")), ("DELETE", result("b"))]

    def test_no_finished_job_waits(self, peer, unit, q, caplog):
        mount(peer)
        call(peer, "add_job", job_id="r", states=["Running"], start_time="1")
        call(peer, "add_job", job_id="w", states=["Waiting"], start_time="2")
        call(peer, "add_job", job_id="k", states=["Deleted"], start_time="3")
        peer.script(SOLVE, REFUSAL, {"json": {"job_id": "k"}}, method="POST")
        call(peer, "set", jobs={})  # the list offers nothing finished
        call(peer, "add_job", job_id="r", states=["Running"], start_time="1")
        call(peer, "add_job", job_id="k", states=["Deleted"], start_time="3")
        peer.script(JOBS, {"json": {"job_status_list": [{"job_id": "r", "job_status": "Running"},
                                                        {"job_id": "w", "job_status": "Waiting"}]}}, method="GET")
        client(peer).solve(q[0] - q[1])
        assert f"no finished job found at {LIMIT_TIME}. Wait 10 seconds." in logs(caplog, logging.WARNING)
        assert [p[0] for p in paths(peer)].count("POST") == 2

    def test_warnings_quote_the_service_escaped(self, peer, unit, q, caplog):
        mount(peer)
        call(peer, "add_job", job_id="k", states=["Deleted"], start_time="3")
        forged = FORGERIES[0]
        refusal = {"status": 429, "json": {"message": [{"message": "Exceed limit of number of requests",
                                                        "time": forged}]}}
        peer.script(SOLVE, refusal, refusal, {"json": {"job_id": "k"}}, method="POST")
        listed = {"job_id": "f\x7f", "job_status": "Done", "start_time": "x\x7f"}
        peer.script(JOBS, {"json": {"job_status_list": [{"job_id": "r", "job_status": "Running"}]}},
                    {"json": {"job_status_list": [listed]}}, method="GET")
        client(peer).solve(q[0] - q[1])
        assert logs(caplog, logging.WARNING) == [
            f"exceed limit of number of requests at {escaped(forged)}",
            f"no finished job found at {escaped(forged)}. Wait 10 seconds.",
            'try to delete finished result: {"job_id":"f\\x7f","job_status":"Done","start_time":"x\\x7f"}']

    def test_failed_deletion_submits_again_at_once(self, peer, hooks, q):
        hooks.set_retry_wait_unit_ms(300)
        try:
            mount(peer)
            call(peer, "add_job", job_id="k", states=["Deleted"], start_time="9")
            peer.script(SOLVE, REFUSAL, REFUSAL, REFUSAL, {"json": {"job_id": "k"}}, method="POST")
            listing = {"json": {"job_status_list": [{"job_id": "gone", "job_status": "Done"}]}}
            peer.script(JOBS, listing, listing, listing, method="GET")
            gone = {"status": 404, "json": {}}
            peer.script(result("gone"), gone, gone, gone, method="DELETE")
            start = time.monotonic()
            client(peer).solve(q[0] - q[1])
            # 12 units before the fetch; three waits of 10 after the failed
            # deletions would add 30.
            assert time.monotonic() - start < 27 * 0.3
            rounds = [("POST", SOLVE), ("GET", HEALTH), ("GET", JOBS), ("DELETE", result("gone"))]
            sent = paths(peer)
            first = sent.index(("POST", SOLVE))
            assert sent[first:first + 13] == rounds * 3 + [("POST", SOLVE)]
        finally:
            hooks.set_retry_wait_unit_ms(1000)


class TestFailureTexts:
    @pytest.mark.parametrize("path, method, answer, call_, text", [
        (SOLVE, "POST", {"status": 400, "json": {"message": [{"message": "invalid parameter"}, {"message": "x"}]}},
         "async", "POST /v4/async/qubo/solve failed: 400: Bad Request, invalid parameter"),
        (SOLVE, "POST", {"status": 400, "json": {"message": []}},
         "async", "POST /v4/async/qubo/solve failed: 400: Bad Request, "),
        (SOLVE, "POST", {"status": 400, "json": {"message": "flat"}},
         "async", '400: Bad Request, {"message": "flat"}'),
        (JOBS, "GET", {"status": 401, "json": {"error": {"code": 401, "title": "Unauthorized",
                                                          "message": "invalid api key"}}},
         "jobs", "GET /v4/async/jobs failed: 401: Unauthorized, invalid api key"),
        (result("x"), "GET", {"status": 404, "json": {}},
         "result", "GET /v4/async/jobs/result/x failed: 404: Not Found, "),
        (result("x"), "DELETE", {"status": 500, "body": "oops"}, "delete", "500: Internal Server Error, oops"),
        (HEALTH, "GET", {"status": 503, "json": {}}, "jobs", "GET /v1/healthcheck failed: 503: Service Unavailable, "),
        (HEALTH, "GET", {"status": 503, "body": ""}, "jobs", "503: Service Unavailable, "),
        (JOBS, "GET", {"status": 429, "json": {}}, "jobs", "maximum retries exceeded: 429: Too Many Requests"),
        (SOLVE, "POST", {"status": 429, "json": {"message": [{"message": "Exceed limit"}]}},
         "async", "maximum retries exceeded: 429: Too Many Requests"),
        (SOLVE, "POST", {"status": 429, "json": {"message": [{"message": "no"}, {
            "message": "Exceed limit of number of requests"}]}},
         "async", "maximum retries exceeded: 429: Too Many Requests"),
        (SOLVE, "POST", {"status": 429, "json": {"message": [{"message": "Exceed limit of number of request"}]}},
         "async", "POST /v4/async/qubo/solve failed: 429: Too Many Requests, Exceed limit of number of request"),
        (result("x"), "GET", {"json": []}, "result",
         "libzel::FujitsuDA4ClientQuboResponse is not constructible from JSON array"),
        (result("x"), "GET", {"json": {"message": None}}, "result",
         "std::basic_string<char> is not constructible from JSON null"),
    ])
    def test_texts(self, peer, unit, q, path, method, answer, call_, text):
        mount(peer)
        peer.script(path, answer, method=method)
        c = client(peer)
        action = {"async": lambda: c.async_solve(q[0]), "jobs": c.get_jobs,
                  "result": lambda: c.get_job_result("x"), "delete": lambda: c.delete_job_result("x")}[call_]
        with pytest.raises(RuntimeError) as error:
            action()
        assert str(error.value) == text
        if path == HEALTH:
            assert ("GET", JOBS) not in paths(peer)

    def test_plain_text_refusal_is_not_retried(self, peer, unit, q):
        mount(peer)
        peer.script(SOLVE, {"status": 429, "body": "busy"}, method="POST")
        with pytest.raises(RuntimeError) as error:
            client(peer).async_solve(q[0])
        assert str(error.value) == ("Read JSON error: unexpected character, expected a valid root value"
                                    " at line 1, column 1, pos 0")
        assert [p for p in paths(peer) if p[0] == "POST"] == [("POST", SOLVE)]

    def test_token_never_in_texts(self, peer, unit, q, caplog):
        # A service that echoes the key it was given, in an error body and in
        # a job message.
        secret = "echoed-api-key"
        mount(peer, token=secret, states=["Error"], message="bad key " + secret)
        c = DA4(secret, url=peer.url + BASE)
        peer.script(JOBS, {"status": 401, "json": {"error": {"message": "key " + secret}}}, method="GET")
        with pytest.raises(RuntimeError) as error:
            c.get_jobs()
        assert str(error.value) == "GET /v4/async/jobs failed: 401: Unauthorized, key ***"
        with pytest.raises(RuntimeError) as error:
            c.solve(q[0] - q[1])
        assert str(error.value) == "jobid: j1 failed: bad key ***"


# Tokens of one and two letters and tokens that are words of the messages.
SHORT_TOKENS = ["t", "e", "GE", "failed", "503", "jobs", "Service"]


class TestShortTokens:
    """A token of any length leaves the client's own words, paths and numbers
    whole; in what the service sends it is still hidden."""

    @pytest.mark.parametrize("path, status, text", [
        (HEALTH, 503, "GET /v1/healthcheck failed: 503: Service Unavailable, "),
        (JOBS, 401, "GET /v4/async/jobs failed: 401: Unauthorized, ")])
    @pytest.mark.parametrize("token", SHORT_TOKENS)
    def test_failed_get_jobs(self, peer, unit, token, path, status, text):
        mount(peer, token=token)
        peer.script(path, {"status": status, "json": {"error": {"message": f"key {token}"}}}, method="GET")
        with pytest.raises(RuntimeError) as error:
            DA4(token, url=peer.url + BASE).get_jobs()
        assert str(error.value) == text + f"key {token}".replace(token, "***")

    @pytest.mark.parametrize("token", SHORT_TOKENS)
    def test_unreachable_service(self, unit, caplog, token):
        with pytest.raises(RuntimeError) as error:
            DA4(token, url="http://127.0.0.1:1").get_jobs()
        assert str(error.value) == "maximum retries exceeded: Connection failed"
        assert logs(caplog, logging.WARNING) == [
            f"Connection failed, retrying after sleep 1 second ({k}/3)" for k in (1, 2, 3)]

    @pytest.mark.parametrize("token", SHORT_TOKENS)
    def test_solve_texts_and_logs(self, peer, unit, q, caplog, tmp_path, token):
        caplog.set_level(logging.DEBUG, logger="vantrel")
        mount(peer, token=token, states=["Waiting", "Running", "Error"], message=f"bad key {token}")
        c = DA4(token, url=peer.url + BASE)
        with pytest.raises(RuntimeError) as error:
            c.solve(q[0] - q[1])
        assert str(error.value) == "jobid: j1 failed: " + f"bad key {token}".replace(token, "***")
        assert logs(caplog, logging.DEBUG)[:1] == ["jobid j1 is waiting to run"]
        assert logs(caplog, logging.DEBUG)[1].startswith("jobid j1 is running and estimated remaining time is ")
        # A copy that cannot be written: its warning names the path whole.
        folder = tmp_path / f"{token}-copy"
        folder.mkdir()
        mount(peer, token=token)
        c.write_response_data = folder
        c.solve(q[0] - q[1])
        [warning] = logs(caplog, logging.WARNING)
        assert warning.startswith(f"could not write the response of jobid j1 to {folder}: ")

    def test_token_in_the_job_id_is_hidden_there(self, peer, unit, q):
        mount(peer, token="j1", states=["Error"], message="failed")
        with pytest.raises(RuntimeError) as error:
            DA4("j1", url=peer.url + BASE).solve(q[0] - q[1])
        assert str(error.value) == "jobid: *** failed: failed"


class TestMethods:
    @pytest.mark.parametrize("answer, expected", [
        ({"json": {}}, None),
        ({"status": 401, "json": {"error": {"code": 401, "title": "Unauthorized", "message": "denied"}}},
         (401, "Unauthorized", "denied")),
        ({"json": {"other": 1}}, (0, "", "")),
        # A failed status with an empty object is no healthy answer: it names the status.
        ({"status": 503, "json": {}}, (503, "Service Unavailable", "")),
        ({"status": 201, "json": {}}, None),
        # Any other object reads as it is, whatever the status.
        ({"status": 500, "json": {"other": 1}}, (0, "", "")),
        ({"status": 503, "json": {"error": {"code": 7, "title": "Busy"}}}, (7, "Busy", "")),
    ])
    def test_health_check(self, peer, unit, answer, expected):
        mount(peer, health=answer)
        found = client(peer).health_check()
        if expected is None:
            assert found is None
        else:
            assert (found.code, found.title, found.message) == expected

    @pytest.mark.parametrize("type_id, path", [(None, "/v1/healthcheck"), ("abc", "/v1/abc/healthcheck")])
    @pytest.mark.parametrize("answer", [{"json": []}, {"status": 500, "body": "<html>oops</html>"}])
    def test_health_check_not_json(self, peer, unit, type_id, path, answer):
        mount(peer, type_id=type_id, health=answer)
        with pytest.raises(RuntimeError, match=rf"^GET {path} failed: response is not JSON$"):
            client(peer, type_id=type_id).health_check()

    def test_health_check_unreachable(self, unit, caplog):
        c = DA4("unreachable-token", url="http://127.0.0.1:1")
        with pytest.raises(RuntimeError, match=r"^maximum retries exceeded: Connection failed$"):
            c.health_check()
        assert logs(caplog, logging.WARNING) == [
            f"Connection failed, retrying after sleep 1 second ({k}/3)" for k in (1, 2, 3)]

    def test_get_jobs_oldest_first(self, peer, unit):
        mount(peer)
        for job, start in (("b", "2024-05-02T09:00:00+09:00"), ("a", "2024-05-01T09:00:00+09:00"), ("n", "")):
            call(peer, "add_job", job_id=job, states=["Done"], start_time=start)
        jobs = client(peer).get_jobs()
        assert [j.job_id for j in jobs] == ["n", "a", "b"]
        assert jobs[1].job_status == DA4.JobStatus.Done
        assert jobs[1].start_time == datetime.datetime(2024, 5, 1, 9, tzinfo=datetime.timezone(
            datetime.timedelta(hours=9)))
        assert repr(jobs[1]) == ('FujitsuDA4Client.JobStatusInfo({"job_id":"a","job_status":"Done",'
                                 '"start_time":"2024-05-01T09:00:00+09:00"})')
        with pytest.raises(ValueError):
            jobs[0].start_time

    @pytest.mark.parametrize("text, expected", [
        ("2024-05-01T12:00:00+09:00", datetime.datetime(2024, 5, 1, 12, tzinfo=datetime.timezone(
            datetime.timedelta(hours=9)))),
        ("2024-05-01T12:00:00Z", datetime.datetime(2024, 5, 1, 12, tzinfo=datetime.timezone.utc)),
        ("2024-05-01T12:00:00.5+09:00", ValueError),
        ("2024-05-01T12:00:00", ValueError),
    ])
    def test_start_time(self, peer, unit, text, expected):
        mount(peer)
        call(peer, "add_job", job_id="a", states=["Done"], start_time=text)
        [job] = client(peer).get_jobs()
        if expected is ValueError:
            with pytest.raises(ValueError):
                job.start_time
        else:
            assert job.start_time == expected

    def test_empty_job_id_sends_nothing(self, peer, unit):
        mount(peer)
        c = client(peer)
        for method in (c.get_job_result, c.delete_job_result, c.cancel_job):
            with pytest.raises(ValueError, match=r"^job_id is empty$"):
                method("")
        assert peer.requests() == []

    @pytest.mark.parametrize("answer, expected", [
        ({"json": {}}, DA4.JobStatus.Done),
        ({"json": {"status": "Canceled"}}, DA4.JobStatus.Canceled),
        ({"json": {"status": "canceled"}},
         "JSON string, canceled, is not convertible to FujitsuDA4ClientJobStatusEnum"),
        ({"json": []}, "libzel::FujitsuDA4ClientJobStatus is not constructible from JSON array"),
    ])
    def test_cancel_job(self, peer, unit, answer, expected):
        mount(peer)
        peer.script(BASE + "/v4/async/jobs/cancel", answer, method="POST")
        c = client(peer)
        if isinstance(expected, str):
            with pytest.raises(RuntimeError) as error:
                c.cancel_job("j")
            assert str(error.value) == expected
        else:
            assert c.cancel_job("j") is expected
        cancel = [r for r in peer.requests() if r.method == "POST"][0]
        assert cancel.text() == '{"job_id":"j"}'

    def test_async_solve_then_fetch(self, peer, unit, q):
        mount(peer, states=["Running", "Done"])
        c = client(peer)
        job = c.async_solve(q[0] - q[1], vantrel.equal_to(q[0] + q[1], 1))
        assert job == "j1"
        assert c.get_job_result(job).status == DA4.JobStatus.Running
        done = c.get_job_result(job)
        assert done.status == DA4.JobStatus.Done and done.qubo_solution.result_status
        deleted = c.delete_job_result(job)
        assert deleted.status == DA4.JobStatus.Done
        assert call(peer, "job_ids") == []
        assert paths(peer)[:2] == [("GET", HEALTH), ("POST", SOLVE)]

    def test_async_solve_forms(self, peer, unit, q):
        mount(peer)
        c = client(peer)
        assert c.async_solve(vantrel.less_equal(q[0] + q[1], 1)) == "j1"
        with pytest.raises(TypeError):
            c.async_solve(vantrel.VariableGenerator().matrix("Binary", 2))
        peer.script(SOLVE, {"json": {"other": 1}}, method="POST")
        assert c.async_solve(q[0]) == ""

    def test_solve_argument_forms(self, peer, unit, q):
        mount(peer)
        c = client(peer)
        for wrong in ({"dry_run": 1}, {"retry_after_delete": 0}, {"delete_after_solve": None}):
            with pytest.raises(TypeError):
                c.solve(q[0], **wrong)
        assert c.solve(q[0], True) is None and peer.requests() == []
        c.solve(q[0], False, False)
        assert paths(peer)[-1] == ("DELETE", result("j1"))


def response(solutions, progress=(), timing=None, status="Done"):
    return {"qubo_solution": {"progress": list(progress), "result_status": True, "solutions": list(solutions),
                              "timing": timing or {"solve_time": "123.4567", "total_elapsed_time": "1500"}},
            "status": status, "message": ""}


class TestViews:
    def fetch(self, peer, answer):
        mount(peer)
        peer.script(result("x"), {"json": answer}, method="GET")
        return client(peer).get_job_result("x")

    def test_result(self, peer, unit):
        solution = {"energy": -3, "penalty_energy": 0, "frequency": 2, "configuration": {"0": True, "1": False}}
        r = self.fetch(peer, response([solution], [{"energy": -3, "penalty_energy": 0, "time": 1.9999999}]))
        [s] = r.qubo_solution.solutions
        assert (s.energy, s.penalty_energy, s.frequency, s.configuration) == (-3.0, 0.0, 2, {"0": True, "1": False})
        assert r.qubo_solution.progress[0].time == datetime.timedelta(seconds=1, microseconds=999999)
        assert r.qubo_solution.timing.solve_time == datetime.timedelta(microseconds=123456)
        assert r.qubo_solution.timing.total_elapsed_time == datetime.timedelta(seconds=1.5)
        assert r.status is DA4.JobStatus.Done and r.message == ""
        assert str(s) == '{"energy":-3.0,"penalty_energy":0.0,"frequency":2,"configuration":{"0":true,"1":false}}' \
            or str(s) == '{"energy":-3.0,"penalty_energy":0.0,"frequency":2,"configuration":{"1":false,"0":true}}'

    def test_views_keep_their_parent(self, peer, unit):
        r = self.fetch(peer, response([{"energy": 1}, {"energy": 2}]))
        first = r.qubo_solution.solutions
        second = r.qubo_solution.solutions
        assert first is not second and [s.energy for s in first] == [s.energy for s in second]
        element = first[1]
        timing = r.qubo_solution.timing
        del r, first, second
        import gc
        gc.collect()
        assert element.energy == 2.0 and timing.solve_time == datetime.timedelta(microseconds=123456)

    @pytest.mark.parametrize("seconds, expected", [
        (1.5, datetime.timedelta(seconds=1, microseconds=500000)),
        (2.0000004, datetime.timedelta(seconds=2)),
        (86400.0, datetime.timedelta(days=1)),
        (-1.5, datetime.timedelta(seconds=-1.5)),
        (0.0, datetime.timedelta(0)),
    ])
    def test_progress_time(self, peer, unit, seconds, expected):
        r = self.fetch(peer, response([], [{"time": seconds}]))
        assert r.qubo_solution.progress[0].time == expected

    @pytest.mark.parametrize("text, expected", [
        ("150", datetime.timedelta(milliseconds=150)), ("20.5", datetime.timedelta(microseconds=20500)),
        ("12ms", datetime.timedelta(milliseconds=12)), ("abc", datetime.timedelta(0)),
        ("0.0015", datetime.timedelta(microseconds=1)), ("90000000", datetime.timedelta(days=1, seconds=3600)),
    ])
    def test_solve_time(self, peer, unit, text, expected):
        r = self.fetch(peer, response([], timing={"solve_time": text}))
        assert r.qubo_solution.timing.solve_time == expected

    @pytest.mark.parametrize("text", ["1e300", "-1e300", "inf", "nan"])
    def test_times_out_of_range(self, peer, unit, text):
        r = self.fetch(peer, response([], timing={"solve_time": text}))
        with pytest.raises(OverflowError):
            r.qubo_solution.timing.solve_time

    def test_empty_result_prints(self, peer, unit):
        r = self.fetch(peer, {})
        assert repr(r) == ('FujitsuDA4Client.Result({"qubo_solution":{"progress":[],"result_status":false,'
                           '"solutions":[],"timing":{"solve_time":0.0,"total_elapsed_time":0.0}},"status":"Done",'
                           '"message":""})')

    def test_common_error_prints(self, peer, unit):
        mount(peer, health={"status": 401, "json": {"error": {"code": 401, "title": "T", "message": "m"}}})
        e = client(peer).health_check()
        assert str(e) == '{"code":401,"title":"T","message":"m"}'
        assert repr(e) == 'FujitsuDA4Client.CommonError({"error":{"code":401,"title":"T","message":"m"}})'

    def test_read_only(self, peer, unit):
        r = self.fetch(peer, {})
        with pytest.raises(AttributeError):
            r.message = "x"


class TestSolveDriver:
    @pytest.mark.parametrize("switches", [
        {},
        {"set_penalty_binary_polynomial": False},
        {"set_inequalities": False},
        {"set_one_way_one_hot_groups": True, "set_two_way_one_hot_groups": True},
        {"set_one_way_one_hot_groups": True},
    ])
    def test_small_constrained_models_match_brute_force(self, peer, unit, switches):
        mount(peer)
        gen = vantrel.VariableGenerator()
        x = gen.array("Binary", (2, 2))
        y = gen.array("Binary", 2)
        cost = [[3.0, 1.0], [2.0, 4.0]]
        objective = vantrel.sum(cost[i][j] * x[i, j] for i in range(2) for j in range(2)) - 2 * y[0] + y[0] * y[1]
        constraints = [vantrel.one_hot(x[0, 0] + x[0, 1]), vantrel.one_hot(x[1, 0] + x[1, 1]),
                       vantrel.one_hot(x[0, 0] + x[1, 0]), vantrel.one_hot(x[0, 1] + x[1, 1]),
                       vantrel.less_equal(y[0] + y[1] + x[0, 0], 1)]
        model = vantrel.Model(objective, vantrel.ConstraintList(constraints))
        c = client(peer, **switches)
        r = vantrel.solve(model, c)
        best = r.best
        assert best.feasible
        # The oracle: every assignment, the constraints checked by hand.
        candidates = []
        for a, b, c_, d, e, f in itertools.product((0, 1), repeat=6):
            if a + b == 1 and c_ + d == 1 and a + c_ == 1 and b + d == 1 and e + f + a <= 1:
                candidates.append(3 * a + b + 2 * c_ + 4 * d - 2 * e + e * f)
        assert best.objective == min(candidates)
        assert isinstance(r.client_result, DA4.Result)
        assert r.execution_time == datetime.timedelta(milliseconds=150)

    def test_integer_model_through_the_conversion(self, peer, unit):
        mount(peer)
        n = vantrel.VariableGenerator().scalar("Integer", bounds=(0, 3), name="n")
        r = vantrel.solve((n - 2) ** 2, client(peer))
        assert r.best.values[n] == 2 and r.best.objective == 0.0

    def test_failed_attempts_are_counted(self, peer, unit, q, caplog):
        mount(peer)
        peer.script(SOLVE, {"status": 500, "body": "flaky"}, {"json": {"job_id": "j1"}}, method="POST")
        call(peer, "add_job", job_id="j1", states=["Deleted"], start_time="x")
        r = vantrel.solve(vantrel.Model(q[0] - q[1]), client(peer), num_solves=2)
        assert r.num_solves == 1
        assert "1 cases out of 2 solves failed" in logs(caplog, logging.ERROR)

    def test_refused_job_id_counts_as_a_failed_attempt(self, peer, unit, q, caplog):
        mount(peer)
        peer.script(SOLVE, {"json": {"job_id": "j1\nforged"}}, {"json": {"job_id": "j1"}}, method="POST")
        call(peer, "add_job", job_id="j1", states=["Deleted"], start_time="x")
        r = vantrel.solve(vantrel.Model(q[0] - q[1]), client(peer), num_solves=2)
        assert r.num_solves == 1
        errors = logs(caplog, logging.ERROR)
        assert "1 cases out of 2 solves failed" in errors
        assert any(m.endswith("the service answered an invalid job id: j1\\nforged") for m in errors)
        assert all("\n" not in m for m in errors)

    @pytest.mark.parametrize("key, value, kind", [("solve_time", 150, "integer"),
                                                  ("total_elapsed_time", None, "null")])
    def test_a_timing_that_is_no_text_counts_as_a_failed_attempt(self, peer, unit, q, caplog, key, value, kind):
        # The result is already deleted on the service: the other attempts still count.
        mount(peer)
        peer.script(result("j1"), {"json": response([], timing={key: value})}, method="DELETE")
        r = vantrel.solve(vantrel.Model(q[0] - q[1]), client(peer), num_solves=2)
        assert r.num_solves == 1
        assert "1 cases out of 2 solves failed" in logs(caplog, logging.ERROR)
        assert any(f"std::basic_string_view<char> is not constructible from JSON {kind}" in m
                   for m in logs(caplog, logging.ERROR))
        assert [p for p in paths(peer) if p[0] == "POST"] == [("POST", SOLVE)] * 2

    def test_dry_run_sends_nothing(self, peer, unit, q, tmp_path):
        c = client(peer, write_request_data=tmp_path / "r.json")
        r = vantrel.solve(vantrel.Model(q[0] - q[1]), c, dry_run=True)
        assert len(r) == 0 and peer.requests() == []
        assert json.loads((tmp_path / "r.json").read_text())["binary_polynomial"]

    def test_parallel_solve(self, peer, unit):
        mount(peer)
        mount(peer, base="/da3c", version="v3c")
        gen = vantrel.VariableGenerator()
        x = gen.array("Binary", 3)
        constraint = vantrel.one_hot(x[0] + x[1] + x[2])
        models = [vantrel.Model(x[0] + c * x[1] + 2 * x[2], vantrel.ConstraintList([constraint]))
                  for c in (3, -1, 3, -1)]
        c4 = client(peer, set_one_way_one_hot_groups=True)
        c3 = client(peer, DA3c, base="/da3c", set_one_way_one_hot_groups=True)
        results = vantrel.parallel_solve(models, [c4, c3, c4, c3])
        assert [r.best.objective for r in results] == [1.0, -1.0, 1.0, -1.0]
        assert len(bodies(peer)) == 2 and len(bodies(peer, base="/da3c")) == 2
        assert all(json.loads(b)["fujitsuDA3"]["one_way_one_hot_groups"] == {"numbers": [3]} for b in bodies(peer))
        assert ("POST", "/da3c/v3c/async/qubo/solve") in paths(peer)


class TestCtrlC:
    """Ctrl+C in a process of its own: the call ends at once with
    Python's KeyboardInterrupt, and the job stays on the service."""

    PRELUDE = """
        vantrel._testing.set_retry_wait_unit_ms({unit})
        q = vantrel.VariableGenerator().array("Binary", 2)
        client = vantrel.FujitsuDA4Client({token!r}, url={url!r})
    """

    def run(self, peer, after, unit=1000, call_="client.solve(q[0] - q[1])"):
        from test_interruptible import child_code, interrupt_timed, run_child

        prelude = self.PRELUDE.format(unit=unit, token=TOKEN, url=peer.url + BASE)
        child = run_child(child_code(prelude, call_))
        # Each wait the call is in lasts 12 s or more: measured from the
        # signal, "at once" is told apart from "after the wait".
        lines, _, seconds = interrupt_timed(child, after)
        kind, text, _ = lines[0].split()
        assert (kind, text) == ("KeyboardInterrupt", "''") and seconds < 8
        assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]

    def test_in_the_first_wait(self, peer):
        mount(peer)
        self.run(peer, lambda: peer.wait_for_requests(2))
        assert paths(peer) == [("GET", HEALTH), ("POST", SOLVE)]
        assert call(peer, "job_ids") == ["j1"]

    def test_in_a_fetch(self, peer):
        mount(peer)
        peer.script(result("j1"), {"json": {}, "delay": 20}, method="DELETE")
        self.run(peer, lambda: peer.wait_for_requests(3), unit=5)
        assert call(peer, "job_ids") == ["j1"]

    def test_in_the_recovery_deletion(self, peer):
        mount(peer, limit=0)
        peer.script(JOBS, {"json": {"job_status_list": [{"job_id": "f", "job_status": "Done"}]}}, method="GET")
        peer.script(result("f"), {"json": {}, "delay": 20}, method="DELETE")
        self.run(peer, lambda: peer.wait_for_requests(5), unit=5)
        assert paths(peer)[-1] == ("DELETE", result("f"))

    def test_what_the_programs_handler_raises_ends_the_recovery_deletion(self, peer):
        # The recovery goes on past a failed deletion, but not past Ctrl+C:
        # here the program's handler turns it into its own error.
        from test_interruptible import run_child

        mount(peer, limit=0)
        peer.script(JOBS, {"json": {"job_status_list": [{"job_id": "f", "job_status": "Done"}]}}, method="GET")
        peer.script(result("f"), {"json": {}, "delay": 20}, method="DELETE")
        prelude = self.PRELUDE.format(unit=5, token=TOKEN, url=peer.url + BASE)
        child = run_child("import signal, vantrel\n" + textwrap.dedent(prelude) + """
def refuse(number, frame):
    raise ValueError("not now")
signal.signal(signal.SIGINT, refuse)
try:
    client.solve(q[0] - q[1])
    print("returned")
except BaseException as error:
    print(type(error).__name__, repr(str(error)))
""")
        peer.wait_for_requests(5)
        time.sleep(0.2)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
        assert out.splitlines() == ["ValueError 'not now'"], err
        assert paths(peer)[-1] == ("DELETE", result("f"))

    def test_a_log_handler_that_raises_keyboard_interrupt_ends_the_recovery_deletion(self, peer):
        # The retry of the deletion logs from its worker; the handler that
        # takes the line raises KeyboardInterrupt, which ends the recovery.
        from test_interruptible import run_child

        mount(peer, limit=0)
        peer.script(JOBS, {"json": {"job_status_list": [{"job_id": "f", "job_status": "Done"}]}}, method="GET")
        peer.script(result("f"), {"status": 429, "json": {}}, {"json": {}, "delay": 20}, method="DELETE")
        prelude = self.PRELUDE.format(unit=5, token=TOKEN, url=peer.url + BASE)
        child = run_child("import logging, vantrel\n" + textwrap.dedent(prelude) + """
class Stop(logging.Handler):
    def emit(self, record):
        if "retrying" in record.getMessage():
            raise KeyboardInterrupt
logging.getLogger("vantrel").addHandler(Stop())
try:
    client.solve(q[0] - q[1])
    print("returned")
except BaseException as error:
    print(type(error).__name__)
""")
        out, err = child.communicate(timeout=30)
        assert out.splitlines() == ["KeyboardInterrupt"], err
        assert paths(peer)[-1] == ("DELETE", result("f"))

    def test_in_a_job_method(self, peer):
        mount(peer)
        peer.script(JOBS, {"json": {}, "delay": 20}, method="GET")
        self.run(peer, lambda: peer.wait_for_requests(2), call_="client.get_jobs()")


class TestTransport:
    def test_dropped_fetch_is_sent_again(self, peer, unit, q, caplog):
        mount(peer)
        peer.script(SOLVE, {"json": {"job_id": "k"}}, method="POST")
        call(peer, "add_job", job_id="k", states=["Deleted"], start_time="x")
        peer.script(result("k"), {"drop": True}, {"json": response([{"energy": 1}], status="Deleted")},
                    method="DELETE")
        r = client(peer).solve(q[0] - q[1])
        assert r.status is DA4.JobStatus.Deleted
        assert [p for p in paths(peer) if p[0] == "DELETE"] == [("DELETE", result("k"))] * 2

    @pytest.mark.parametrize("answer, text", [
        ({"body": "{not json"},
         "Read JSON error: unexpected character, expected a string for object key at line 1, column 2, pos 1"),
        ({"body": ""}, "Read JSON error: input length is 0 at line 1, column 1, pos 0"),
    ])
    def test_bad_json_answer_ends_the_solve(self, peer, unit, q, answer, text):
        mount(peer)
        peer.script(result("j1"), answer, method="DELETE")
        with pytest.raises(RuntimeError) as error:
            client(peer).solve(q[0] - q[1])
        assert str(error.value) == text
        # The job stays: nothing is undone on the service.
        assert call(peer, "job_ids") == ["j1"]

    def test_over_tls_with_the_test_ca(self, peer, unit, q, monkeypatch):
        monkeypatch.setenv("SSL_CERT_FILE", peer.ca_file)
        mount(peer)
        c = DA4(TOKEN, url=peer.https_url + BASE)
        assert c.solve(q[0] - q[1]).qubo_solution.result_status
        assert all(r.tls for r in peer.requests())

    def test_untrusted_certificate_fails_at_once(self, peer, unit, q, monkeypatch, caplog):
        monkeypatch.delenv("SSL_CERT_FILE", raising=False)
        monkeypatch.delenv("SSL_CERT_DIR", raising=False)
        mount(peer)
        c = DA4(TOKEN, url=peer.https_url + BASE)
        with pytest.raises(RuntimeError, match=r"^maximum retries exceeded: SSL server verification failed$"):
            c.solve(q[0] - q[1])
        assert logs(caplog, logging.WARNING) == [] and peer.requests() == []

    def test_through_a_proxy(self, peer, unit, q):
        mount(peer)
        c = client(peer, proxy=peer.proxy_url)
        assert c.solve(q[0] - q[1]).qubo_solution.result_status
        assert peer.proxy_requests()
