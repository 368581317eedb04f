"""Calls on the web-service clients while another thread writes one of the
client's settings. A call reads the settings once, at its start: it sends
with the old token, to the old address and through the old proxy, and writes
its copies at the old paths and nowhere else; the write takes effect at the
next call.

The moment of the write is certain. Either the call runs Python code (the
hook of the warning that reading the model gives) and the hook waits for the
other thread's write; or the local peer holds the call's request until the
other thread, which saw the request arrive, has written and lets it go."""

import threading
import time
import warnings

import pytest

import vantrel
import fujitsu_peer
import sqbm_peer

HOLD = 60  # the most a held answer waits: each test lets it go once its write is done
LONG_TOKEN = "T" * 300
SQBM_ANSWER = {"id": "run-1", "time": 0.5, "wait": 0.25, "message": "ok", "runs": 1, "value": 0.0,
               "result": [0, 0, 0], "param": {}, "count": 1, "others": []}


class Writer:
    """The other thread: writes `value` to the client's setting `name` once
    let go."""

    def __init__(self, client, name, value):
        self.client, self.name, self.value = client, name, value
        self.go = threading.Event()
        self.done = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        self.go.wait()
        setattr(self.client, self.name, self.value)
        self.done = True

    def write_now(self):
        self.go.set()
        self.thread.join(HOLD)  # a guard only
        assert self.done, "the write never ended"


class WhileWarning:
    """The write happens while the call delivers the model's warning: the
    warning's hook lets the writer go and returns once it has written."""

    def __init__(self, writer):
        self.writer = writer
        self.fired = False

    def hook(self, message, *args, **kwargs):
        if not self.fired and "infeasible constraint" in str(message):
            self.fired = True
            self.writer.write_now()

    def __enter__(self):
        self.saved = warnings.catch_warnings()
        self.saved.__enter__()
        warnings.simplefilter("always")
        warnings.showwarning = self.hook
        return self

    def __exit__(self, *exc):
        self.saved.__exit__(*exc)
        if exc[0] is None:
            assert self.fired and self.writer.done


class WhileHeld:
    """The write happens while the peer holds the answer to `method path`:
    a watcher thread sees the request arrive, has the writer write, then lets
    the answer go."""

    def __init__(self, peer, writer, method, path):
        self.peer, self.writer, self.method, self.path = peer, writer, method, path
        self.failure = None
        self.watcher = threading.Thread(target=self.watch, daemon=True)

    def watch(self):
        try:
            end = time.monotonic() + HOLD / 2
            while not any(r.method == self.method and r.path.split("?")[0] == self.path
                          for r in self.peer.requests()):
                if time.monotonic() > end:
                    raise TimeoutError(f"no {self.method} {self.path} arrived")
                time.sleep(0.01)
            self.writer.write_now()
        except BaseException as failure:
            self.failure = failure
        finally:
            self.peer._control("release", {})

    def __enter__(self):
        # The model's warning is no moment here.
        self.quiet = warnings.catch_warnings()
        self.quiet.__enter__()
        warnings.simplefilter("ignore")
        self.watcher.start()
        return self

    def __exit__(self, *exc):
        # The answer went only after the write: the call cannot have
        # returned before it.
        written = self.writer.done
        self.watcher.join(HOLD)  # a guard only
        self.quiet.__exit__(*exc)
        if exc[0] is None:
            if self.failure is not None:
                raise self.failure
            assert written, "the write did not come while the call ran"


@pytest.fixture
def place(tmp_path, monkeypatch):
    """The folders of a test: old/ for the copies, new/ for the paths written
    during the call, cwd/ as the current folder. Gives tmp_path."""
    for name in ("old", "new", "cwd"):
        (tmp_path / name).mkdir()
    monkeypatch.chdir(tmp_path / "cwd")
    return tmp_path


def files(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file())


def long_path(place, suffix):
    return place / "new" / ("n" * 200 + suffix)


# --- the clients and their calls ---------------------------------------------

def model():
    """An objective and constraints, one of which warns as its penalty is built."""
    q = vantrel.VariableGenerator().array("Binary", 3)
    constraints = vantrel.ConstraintList([vantrel.equal_to(q[0] + q[1], 1), vantrel.equal_to(q[1] + q[2], 0.5)])
    return q[0] - q[1] + 2 * q[2], constraints


def real_model():
    """A qplib problem with a real variable: reading it asks the service's version."""
    g = vantrel.VariableGenerator()
    x = g.array("Binary", 2)
    y = g.scalar("Real", bounds=(0, 1))
    return x[0] * x[1], vantrel.ConstraintList([vantrel.less_equal(x[0] + y, 1)])


class Fujitsu:
    base = fujitsu_peer.BASE
    token_header = "X-Api-Key"
    request_copy = "request.json"

    def __init__(self, kind=vantrel.FujitsuDA4Client, version="v4"):
        self.kind, self.version = kind, version

    def make(self, peer, call):
        fujitsu_peer.mount(peer, version=self.version, states=["Running", "Deleted"])
        if call == "solve_recovering":
            # The service holds as many jobs as it takes: the submission is
            # refused until the finished job is deleted.
            fujitsu_peer.call(peer, "set", limit=1)
            fujitsu_peer.call(peer, "add_job", job_id="f", states=["Done"], start_time="2024-05-01T09:00:00+09:00")
        return fujitsu_peer.client(peer, self.kind)

    def token_of(self, request):
        return request.header(self.token_header)

    def run(self, client, call):
        objective, constraints = model()
        if call == "dry_run":
            return client.solve(objective, constraints, dry_run=True)
        if call == "async_solve":
            assert client.async_solve(objective, constraints) == "j1"
            return None
        result = client.solve(objective, constraints)
        assert result.qubo_solution.result_status
        return result


class Sqbm:
    base = sqbm_peer.BASE
    request_copy = "request.h5"

    def make(self, peer, call):
        sqbm_peer.mount(peer)
        if call.endswith("_real"):
            return sqbm_peer.client(peer, solver="Qplib")
        return sqbm_peer.client(peer)

    def token_of(self, request):
        header = request.header("Authorization")
        return header[len("Bearer "):] if header else None

    def run(self, client, call):
        objective, constraints = real_model() if call.endswith("_real") else model()
        if call.startswith("dry_run"):
            return client.solve(objective, constraints, dry_run=True)
        return client.solve(objective, constraints)


DA4, DA3C, SQBM = Fujitsu(), Fujitsu(vantrel.FujitsuDA3cClient, "v3c"), Sqbm()


# --- the table ----------------------------------------------------------------

# What the other thread writes: the setting, and for each change the value
# before the call and the value written (None, or a long new one).
def change(setting, new, place, peer, service):
    copy_name = {"write_request_data": service.request_copy, "write_response_data": "response.json"}
    if setting in copy_name:
        old = place / "old" / copy_name[setting]
        return old, None if new == "none" else long_path(place, "." + copy_name[setting].split(".")[-1])
    if setting == "token":
        return fujitsu_peer.TOKEN, LONG_TOKEN
    if setting == "url":
        return peer.url + service.base, peer.url + "/elsewhere/" + "u" * 300
    assert setting == "proxy" and new == "none"
    return peer.proxy_url, None


# Each row: the client, its call, the setting written, what is written
# ("none" or "long") and when: during the model's warning, or while the peer
# holds the upload (SQBM+'s POST) or the version that reading the model asks.
ROWS = [
    (DA4, "dry_run", "write_request_data", "none", "warning"),
    (DA4, "dry_run", "write_request_data", "long", "warning"),
    (DA4, "solve", "write_request_data", "none", "warning"),
    (DA4, "solve", "write_request_data", "long", "warning"),
    (DA4, "solve", "write_response_data", "none", "warning"),
    (DA4, "solve", "write_response_data", "long", "warning"),
    (DA4, "solve", "token", "long", "warning"),
    (DA4, "solve", "url", "long", "warning"),
    (DA4, "solve", "proxy", "none", "warning"),
    (DA4, "solve_recovering", "token", "long", "warning"),
    (DA4, "async_solve", "token", "long", "warning"),
    (DA4, "async_solve", "url", "long", "warning"),
    (DA3C, "solve", "token", "long", "warning"),
    (DA3C, "dry_run", "write_request_data", "long", "warning"),
    (SQBM, "dry_run", "write_request_data", "none", "warning"),
    (SQBM, "dry_run", "write_request_data", "long", "warning"),
    (SQBM, "solve", "write_request_data", "none", "warning"),
    (SQBM, "solve", "write_request_data", "long", "warning"),
    (SQBM, "solve", "write_response_data", "none", "upload"),
    (SQBM, "solve", "write_response_data", "long", "upload"),
    (SQBM, "solve", "token", "long", "warning"),
    (SQBM, "solve", "url", "long", "warning"),
    (SQBM, "solve", "proxy", "none", "warning"),
    (SQBM, "dry_run_real", "write_request_data", "none", "version"),
    (SQBM, "dry_run_real", "write_request_data", "long", "version"),
    (SQBM, "solve_real", "write_request_data", "long", "version"),
    (SQBM, "solve_real", "token", "long", "version"),
    (SQBM, "solve_real", "url", "long", "version"),
]


def row_id(row):
    service, call, setting, new, moment = row
    kind = {id(DA4): "DA4", id(DA3C): "DA3c", id(SQBM): "SQBM"}[id(service)]
    return f"{kind}-{call}-{setting}-{new}-{moment}"


def moment_of(moment, peer, service, writer):
    if moment == "warning":
        return WhileWarning(writer)
    if moment == "upload":
        peer.script(service.base + "/solver/qubo", {"hold": HOLD, "json": SQBM_ANSWER}, method="POST")
        return WhileHeld(peer, writer, "POST", service.base + "/solver/qubo")
    assert moment == "version"
    peer.script(service.base + "/solver/qplib", {"json": SQBM_ANSWER}, method="POST")
    peer.script(service.base + "/version", {"hold": HOLD, "json": {"version": "2.1.0"}}, method="GET")
    return WhileHeld(peer, writer, "GET", service.base + "/version")


@pytest.mark.parametrize("service, call, setting, new, moment", ROWS, ids=[row_id(row) for row in ROWS])
def test_a_setting_written_during_the_call_takes_effect_at_the_next_call(peer, fast_retries, place, service, call,
                                                                          setting, new, moment):
    client = service.make(peer, call)
    old, written = change(setting, new, place, peer, service)
    setattr(client, setting, old)
    writer = Writer(client, setting, written)
    with moment_of(moment, peer, service, writer):
        service.run(client, call)
    assert getattr(client, setting) == written

    requests = peer.requests()
    dry = call.startswith("dry_run")
    assert (requests == []) == (dry and moment != "version")
    # The old token, to the old address, through the old proxy.
    assert all(service.token_of(r) == fujitsu_peer.TOKEN for r in requests)
    assert all(r.path.startswith(service.base + "/") for r in requests)
    through_proxy = [p["target"] for p in peer.proxy_requests()]
    if setting == "proxy":
        assert through_proxy == [peer.url + r.path for r in requests]
    else:
        assert through_proxy == []
    # The copy at the old path, and no other file anywhere.
    if setting in ("write_request_data", "write_response_data"):
        assert files(place) == [str(old.relative_to(place))]
        assert old.stat().st_size > 0
    else:
        assert files(place) == []


def test_polls_after_the_write_carry_the_old_token(peer, fast_retries, place):
    # The write comes while the service holds the submission: the job's
    # polls, made after it, still send with the call's token.
    fujitsu_peer.mount(peer, states=["Running", "Running", "Deleted"])
    submit = fujitsu_peer.BASE + "/v4/async/qubo/solve"
    peer.script(submit, {"hold": HOLD, "json": {"job_id": "k"}}, method="POST")
    fujitsu_peer.call(peer, "add_job", job_id="k", states=["Running", "Running", "Deleted"],
                      start_time="2024-05-01T09:00:00+09:00")
    client = fujitsu_peer.client(peer)
    writer = Writer(client, "token", LONG_TOKEN)
    objective, constraints = model()
    with WhileHeld(peer, writer, "POST", submit):
        assert client.solve(objective, constraints).status == vantrel.FujitsuDA4Client.JobStatus.Deleted
    polls = [r for r in peer.requests() if r.method == "DELETE"]
    assert len(polls) == 3
    assert all(r.header("X-Api-Key") == fujitsu_peer.TOKEN for r in peer.requests())


def test_a_job_fetch_after_the_write_sends_the_new_token(peer, fast_retries, place):
    fujitsu_peer.mount(peer, states=["Running", "Done"])
    client = fujitsu_peer.client(peer)
    writer = Writer(client, "token", LONG_TOKEN)
    objective, constraints = model()
    with WhileWarning(writer):
        assert client.async_solve(objective, constraints) == "j1"
    fujitsu_peer.call(peer, "set", token=LONG_TOKEN)
    assert client.get_job_result("j1").status == vantrel.FujitsuDA4Client.JobStatus.Running
    assert [r.header("X-Api-Key") for r in peer.requests()] == [fujitsu_peer.TOKEN] * 2 + [LONG_TOKEN] * 2


class TestSqbmVersionCache:
    def test_a_call_fills_the_cache_of_the_users_client(self, peer, fast_retries, place):
        sqbm_peer.mount(peer)
        peer.script(sqbm_peer.BASE + "/solver/qplib", {"json": SQBM_ANSWER}, method="POST")
        client = sqbm_peer.client(peer, solver="Qplib")
        objective, constraints = real_model()
        client.solve(objective, constraints, dry_run=True)
        client.solve(objective, constraints)
        assert client.version == "2.1.0"
        assert client.health_check() is True
        assert sqbm_peer.paths(peer) == [("GET", "/sqbm/version"), ("GET", "/sqbm/healthcheck"),
                                         ("POST", "/sqbm/solver/qplib"), ("GET", "/sqbm/healthcheck")]

    def test_the_solve_roads_copy_keeps_a_cache_of_its_own(self, peer, fast_retries, place):
        sqbm_peer.mount(peer)
        client = sqbm_peer.client(peer, solver="Qplib")
        q = vantrel.VariableGenerator().array("Binary", 2)
        vantrel.solve(vantrel.Model(q[0] - q[1], vantrel.less_equal(q[0] + q[1], 1)), client)
        assert client.version == "2.1.0"
        assert [p for p in sqbm_peer.paths(peer) if p[1] == "/sqbm/version"] == [("GET", "/sqbm/version")] * 2

    def test_a_version_fetched_while_the_token_is_written_is_the_old_tokens(self, peer, fast_retries, place):
        sqbm_peer.mount(peer)
        version = sqbm_peer.BASE + "/version"
        peer.script(version, {"hold": HOLD, "json": {"version": "2.1.0"}}, method="GET")
        client = sqbm_peer.client(peer)
        writer = Writer(client, "token", LONG_TOKEN)
        with WhileHeld(peer, writer, "GET", version):
            assert client.version == "2.1.0"
        assert '"version"' not in str(client)  # cached for the old token only
        client.token = sqbm_peer.TOKEN
        assert '"version":"2.1.0"' in str(client)
        assert len(peer.requests()) == 1
