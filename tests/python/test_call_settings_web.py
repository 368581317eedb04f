"""Calls on VantrelAEClient, BrellwinClient and HitachiClient while another
thread writes one of the client's settings: while the call waits for the
service (the local peer holds its answer until the write is done), or while
the call's own warning runs Python code (the hook waits for the thread that
writes). The call works with the settings as they were at its start: its
requests carry the old token and go to the old url through the old proxy,
its copies are written at the old paths, and no file appears anywhere else.
"""

import json
import threading
import warnings

import pytest

import vantrel
import brellwin_peer
import hitachi_peer
from engine_peer import ASYNC, HEALTH, JOB, RESULT, SYNC, paths
from helpers import wait_until

TOKEN = "tok"
HELD = 60  # seconds at most; the test lets the answer go once it has written
MOVED = "/moved"


class AE:
    base = ""
    warning = "Only PUBO or QUBO solvers support penalty_weight_calibration"

    @staticmethod
    def make(peer):
        return vantrel.VantrelAEClient(TOKEN, peer.url)

    @staticmethod
    def serve(peer, route, held):
        """Scripts the service; `held` holds the answer the call waits for at
        the moment. Gives the number of requests up to the held one."""
        health = {"json": {"status": "ok", "version": "1.1.0"}}
        final = {"json": dict(RESULT, status="Completed")}
        if route == "async":
            peer.script(HEALTH, health, method="GET")
            peer.script(ASYNC, {"json": {"status": "Submitted", "location": JOB}}, method="POST")
            peer.script(JOB, dict(final, hold=HELD) if held else final, method="GET")
            return 3
        peer.script(HEALTH, dict(health, hold=HELD) if held else health, method="GET")
        peer.script(SYNC, {"json": RESULT}, method="POST")
        return 1

    @staticmethod
    def prepare(client, route, moment):
        q = vantrel.VariableGenerator().array("Binary", 3)
        if moment == "wait" and route == "sync":
            # The dense objective needs the service's version: the call
            # waits for it before it reads the settings of the exchange.
            client.objective_format = "Dense"
        else:
            client.objective_format = "Sparse"
        if route == "async":
            client.parameters.time_limit_ms = 1
            client.async_threshold_ms = 0
        if moment == "warning":
            client.parameters.penalty_weight_calibration = True
        return lambda dry_run: client.solve(2 * q[0] * q[1] - q[0], dry_run=dry_run)


class Brellwin:
    base = brellwin_peer.BASE
    warning = "infeasible constraint"

    @staticmethod
    def make(peer):
        return brellwin_peer.client(peer)

    @staticmethod
    def serve(peer, route, held):
        brellwin_peer.mount(peer)
        if held:
            peer.script(Brellwin.base + "/health", {"json": {"status": "ok", "version": "0.9.4"}, "hold": HELD},
                        method="GET")
        return 1

    @staticmethod
    def prepare(client, route, moment):
        q = vantrel.VariableGenerator().array("Binary", 3)
        if route == "async":
            client.parameters.timeout = 150
            client.async_threshold = 100
        if moment == "warning":
            # An integer never equals 0.5: the penalty build warns.
            constraint = vantrel.equal_to(q[0] + q[2], 0.5)
            return lambda dry_run: client.solve(q[0] * q[1] - q[0], constraint, dry_run=dry_run)
        return lambda dry_run: client.solve(q[0] * q[1] - q[0], dry_run=dry_run)


class Hitachi:
    base = hitachi_peer.BASE
    warning = "Coefficient must be an integer for type 3"

    @staticmethod
    def make(peer):
        return hitachi_peer.client(peer)

    @staticmethod
    def serve(peer, route, held):
        hitachi_peer.mount(peer)
        if held:
            answer = {"status": 0, "job_id": "j",
                      "result": {"execution_time": 1, "energies": [-1.0], "spins": [[[0, 0, 1], [1, 0, -1]]]}}
            peer.script(Hitachi.base + "/solve", {"json": answer, "hold": HELD}, method="POST")
        return 1

    @staticmethod
    def prepare(client, route, moment):
        s = vantrel.VariableGenerator().array("Ising", 2)
        if moment == "warning":
            client.parameters.type = 3
            return lambda dry_run: client.solve(0.5 * s[0] * s[1] + s[0], dry_run=dry_run)
        return lambda dry_run: client.solve(s[0] * s[1] + s[0], dry_run=dry_run)


KINDS = {"VantrelAEClient": AE, "BrellwinClient": Brellwin, "HitachiClient": Hitachi}


class Folder:
    """The test's folder: the copies' old paths, the long new ones (in a
    folder made for them) and the current folder of the call."""

    def __init__(self, root, monkeypatch):
        self.root = root
        self.old = {"write_request_data": root / "old" / "request.json",
                    "write_response_data": root / "old" / "response.json"}
        (root / "old").mkdir()
        long_folder = root / ("d" * 200)
        long_folder.mkdir()
        self.new = {name: long_folder / (name * 8 + ".json") for name in self.old}
        (root / "cwd").mkdir()
        monkeypatch.chdir(root / "cwd")

    def files(self):
        return {p for p in self.root.rglob("*") if not p.is_dir()}


def new_value(setting, peer, folder):
    """A long value other than the one the call started with."""
    if setting == "token":
        return "n" * 4000
    if setting == "url":
        return peer.url + MOVED + "/" + "m" * 4000
    if setting == "proxy":
        return f"http://{'u' * 4000}:p@{peer.proxy_url.split('://')[1]}"
    return folder.new[setting]


def release(peer):
    peer._control("release", {})


def during_wait(peer, held_index, call, write):
    """Runs `call` on a thread; once the peer holds its answer, `write`
    runs here, then the answer goes."""
    outcome = {}

    def run():
        try:
            outcome["result"] = call()
        except BaseException as error:  # handed to the test's thread
            outcome["error"] = error

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    try:
        # Until the held request is in, or the call has failed before it.
        wait_until(lambda: not thread.is_alive() or len(peer.requests()) >= held_index,
                   "the request whose answer is held never reached the peer", timeout=HELD)
        if thread.is_alive():
            write()
            # Its answer is held: the call cannot have ended.
            assert thread.is_alive(), "the call ended before the write"
    finally:
        release(peer)
        thread.join(HELD)  # a guard only: the answer has gone
    assert not thread.is_alive(), "the call never ended"
    if "error" in outcome:
        raise outcome["error"]
    return outcome["result"]


def during_warning(text, call, write):
    """Runs `call`; its warning holding `text` waits for a thread that runs
    `write`."""
    go, fired = threading.Event(), []
    writer = threading.Thread(target=lambda: (go.wait(), write()), daemon=True)
    writer.start()

    def hook(message, *args, **kwargs):
        if fired or text not in str(message):
            return
        fired.append(False)
        go.set()
        writer.join(HELD)  # a guard only
        # Whether the write was done while the call waited here.
        fired[0] = not writer.is_alive()

    try:
        with warnings.catch_warnings():
            warnings.simplefilter("always")
            warnings.showwarning = hook
            result = call()
    finally:
        go.set()
        writer.join(HELD)
    assert fired
    assert fired == [True], "the write was not done while the call waited in the hook"
    return result


# (kind, moment, route, setting, what the other thread writes). A moment
# is a row only where the call reads the setting after it.
SETTINGS = [("token", "long"), ("url", "long"), ("proxy", "long"), ("proxy", None),
            ("write_request_data", None), ("write_request_data", "long"),
            ("write_response_data", None), ("write_response_data", "long")]
RESPONSE = [("write_response_data", None), ("write_response_data", "long")]
ROWS = (
    [("VantrelAEClient", "wait", "sync", *s) for s in SETTINGS]
    + [("VantrelAEClient", "wait", "async", *s) for s in RESPONSE]
    + [("BrellwinClient", "wait", route, *s) for route in ("sync", "async") for s in [("token", "long"), *RESPONSE]]
    + [("HitachiClient", "wait", "sync", *s) for s in RESPONSE]
    + [(kind, "warning", "sync", *s) for kind in KINDS for s in SETTINGS]
)


@pytest.mark.parametrize("kind, moment, route, setting, action", ROWS)
def test_a_solve_uses_the_settings_of_its_start(peer, fast_retries, tmp_path, monkeypatch, kind, moment, route,
                                               setting, action):
    k = KINDS[kind]
    folder = Folder(tmp_path, monkeypatch)
    held_index = k.serve(peer, route, moment == "wait")
    client = k.make(peer)
    for name, path in folder.old.items():
        setattr(client, name, path)
    if setting == "proxy" and action is None:
        client.proxy = peer.proxy_url
    call = k.prepare(client, route, moment)
    written = None if action is None else new_value(setting, peer, folder)

    def write():
        setattr(client, setting, written)

    if moment == "wait":
        during_wait(peer, held_index, lambda: call(False), write)
    else:
        during_warning(k.warning, lambda: call(False), write)

    assert getattr(client, setting) == written
    sent = peer.requests()
    assert sent and all(r.header("Authorization") == "Bearer " + TOKEN for r in sent)
    assert all(r.path.startswith(k.base + "/") and not r.path.startswith(MOVED) for r in sent)
    through_proxy = len(peer.proxy_requests())
    assert through_proxy == (len(sent) if setting == "proxy" and action is None else 0)
    assert folder.files() == set(folder.old.values())
    solve = [r for r in sent if r.method == "POST"][0]
    assert folder.old["write_request_data"].read_text() == solve.text()
    assert json.loads(folder.old["write_response_data"].read_text())


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("action", [None, "long"])
def test_a_dry_run_writes_its_copy_at_the_path_of_its_start(peer, fast_retries, tmp_path, monkeypatch, kind,
                                                           action):
    k = KINDS[kind]
    folder = Folder(tmp_path, monkeypatch)
    client = k.make(peer)
    path = folder.old["write_request_data"]
    client.write_request_data = path
    call = k.prepare(client, "sync", "warning")
    written = None if action is None else folder.new["write_request_data"]
    during_warning(k.warning, lambda: call(True), lambda: setattr(client, "write_request_data", written))
    assert client.write_request_data == written
    assert folder.files() == {path}
    assert json.loads(path.read_text())
    assert peer.requests() == []


def test_a_call_shares_the_version_cache_of_its_client_and_the_solve_roads_copy_has_its_own(peer, fast_retries):
    peer.script(HEALTH, {"json": {"status": "ok", "version": "1.1.0"}}, method="GET")
    peer.script(SYNC, {"json": RESULT}, method="POST")
    client = vantrel.VantrelAEClient(TOKEN, peer.url)
    client.objective_format = "Dense"
    q = vantrel.VariableGenerator().array("Binary", 3)
    objective = 2 * q[0] * q[1] - q[0] + q[2]
    client.solve(objective, dry_run=True)
    client.solve(objective, dry_run=True)
    assert paths(peer) == [("GET", HEALTH)]
    # The copy asks for the version, then the exchange checks the health.
    vantrel.solve(objective, client)
    assert paths(peer) == [("GET", HEALTH)] * 3 + [("POST", SYNC)]
    client.solve(objective, dry_run=True)
    assert len(peer.requests()) == 4
