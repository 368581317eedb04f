"""The job polls of the engine, legacy and Fujitsu clients against their
local services: a poll answered with 429 or any server error, 500 to 599,
is tried again under the request layer's retry rules, so one failed poll
does not lose a job that keeps running; a poll that keeps failing ends the
solve with the last answer's status."""

import pytest

import vantrel
import brellwin_peer
import engine_peer
import fujitsu_peer


class Polled:
    """One client's polled job: `serve(peer, failures)` starts a service whose
    job answers its polls with `failures` (peer answers), then with the
    finished job when `finish`, and returns the client; `poll` is the polled
    request (method, path); `ending` the text before the last answer's
    status in the error of a poll that keeps failing."""

    def __init__(self, serve, poll, ending="maximum retries exceeded: "):
        self.serve, self.poll, self.ending = serve, poll, ending


def engine(peer, failures, finish):
    engine_peer.serve_async(peer, *failures, *([engine_peer.RESULT] if finish else []))
    client = vantrel.VantrelAEClient("tok", peer.url)
    client.parameters.time_limit_ms = 40
    client.async_threshold_ms = 0
    return client


def legacy(peer, failures, finish):
    brellwin_peer.mount(peer, states=[*failures, *(["Completed"] if finish else [])])
    client = brellwin_peer.client(peer)
    client.parameters.timeout = 150
    client.async_threshold = 100
    return client


def fujitsu(peer, failures, finish):
    fujitsu_peer.mount(peer, states=[*failures, *(["Deleted"] if finish else [])])
    return fujitsu_peer.client(peer)


CLIENTS = {
    "engine": Polled(engine, ("GET", engine_peer.JOB)),
    "legacy": Polled(legacy, ("GET", brellwin_peer.BASE + "/v0/jobs/1")),
    "fujitsu": Polled(fujitsu, ("DELETE", fujitsu_peer.BASE + "/v4/async/jobs/result/j1"),
                      ending="jobid: j1 failed: maximum retries exceeded: "),
}

# Server errors past those the other tests use, inside and outside the
# table of reason phrases, up to the last one.
STATUSES = [(504, "Gateway Time-out"), (505, "HTTP Version Not Supported"), (507, "Insufficient Storage"),
            (511, "Network Authentication Required"), (520, ""), (599, "")]


@pytest.fixture
def objective():
    x = vantrel.VariableGenerator().array("Binary", 3)
    return x[0] * x[1] - x[2]


def polls(peer, poll):
    return [(r.method, r.path) for r in peer.requests()].count(poll)


@pytest.mark.parametrize("name", CLIENTS)
@pytest.mark.parametrize("status,reason", STATUSES)
def test_a_poll_answered_with_a_server_error_is_tried_again(peer, fast_retries, objective, name, status, reason):
    polled = CLIENTS[name]
    client = polled.serve(peer, [{"status": status, "json": {}}], finish=True)
    client.solve(objective)
    assert polls(peer, polled.poll) == 2


@pytest.mark.parametrize("name", CLIENTS)
@pytest.mark.parametrize("status,reason", STATUSES)
def test_a_poll_that_keeps_failing_ends_with_its_status(peer, fast_retries, objective, name, status, reason):
    polled = CLIENTS[name]
    client = polled.serve(peer, [{"status": status, "json": {}}], finish=False)
    with pytest.raises(RuntimeError) as error:
        client.solve(objective)
    assert str(error.value) == f"{polled.ending}{status}: {reason}"
    assert polls(peer, polled.poll) == 4
