"""The request and response copies of the web-service clients, each against
its service on the local peer: a copy that cannot be written never costs the
answer; it is a warning naming the path and the system's reason."""

import logging
import pathlib

import pytest

import vantrel
import brellwin_peer
import engine_peer
import fujitsu_peer
import hitachi_peer
import sqbm_peer


def sqbm(peer):
    sqbm_peer.mount(peer)
    return sqbm_peer.client(peer), "Binary", "the response"


def hitachi(peer):
    hitachi_peer.mount(peer)
    return hitachi_peer.client(peer), "Ising", "the response"


def legacy(peer):
    brellwin_peer.mount(peer)
    return brellwin_peer.client(peer), "Binary", "the response"


def engine(peer):
    engine_peer.serve_sync(peer)
    return vantrel.VantrelAEClient("tok", peer.url), "Binary", "the response"


def fujitsu(peer):
    fujitsu_peer.mount(peer)
    return fujitsu_peer.client(peer), "Fujitsu", "the response of jobid j{}"


SERVICES = [sqbm, hitachi, legacy, engine, fujitsu]

# Where a copy cannot go, and the system's reason.
UNWRITABLE = [
    pytest.param(lambda tmp: tmp, "Is a directory", id="directory"),
    pytest.param(lambda tmp: tmp / "missing" / "copy.json", "No such file or directory", id="missing folder"),
    # Seen only as the bytes reach the device, not as the file opens.
    pytest.param(lambda tmp: pathlib.Path("/dev/full"), "No space left on device", id="full device"),
]


@pytest.fixture
def service(request, peer, fast_retries):
    client, kind, response = request.param(peer)
    return client, kind, response


def objective(kind):
    x = vantrel.VariableGenerator().array("Ising" if kind == "Ising" else "Binary", 3)
    return x[0] * x[1] - x[1] * x[2] - x[0]


def copy_warnings(caplog):
    return [r.getMessage() for r in caplog.records
            if r.name == "vantrel" and r.levelno == logging.WARNING and r.getMessage().startswith("could not write")]


@pytest.mark.parametrize("service", SERVICES, indirect=True, ids=lambda f: f.__name__)
@pytest.mark.parametrize("where, reason", UNWRITABLE)
class TestUnwritableCopy:
    def test_response_copy_keeps_the_answer(self, service, tmp_path, caplog, where, reason):
        client, kind, response = service
        client.write_response_data = where(tmp_path)
        assert client.solve(objective(kind)) is not None
        assert copy_warnings(caplog) == [
            f"could not write {response.format(1)} to {client.write_response_data}: {reason}"]

    def test_request_copy_keeps_the_answer(self, service, tmp_path, caplog, where, reason):
        client, kind, _ = service
        client.write_request_data = where(tmp_path)
        assert client.solve(objective(kind)) is not None
        assert copy_warnings(caplog) == [f"could not write the request to {client.write_request_data}: {reason}"]

    def test_dry_run_warns(self, service, tmp_path, caplog, where, reason):
        client, kind, _ = service
        client.write_request_data = where(tmp_path)
        assert client.solve(objective(kind), dry_run=True) is None
        assert copy_warnings(caplog) == [f"could not write the request to {client.write_request_data}: {reason}"]


@pytest.mark.parametrize("service", SERVICES, indirect=True, ids=lambda f: f.__name__)
def test_solve_keeps_every_attempt(service, tmp_path, caplog):
    client, kind, response = service
    client.write_response_data = tmp_path
    result = vantrel.solve(vantrel.Model(objective(kind)), client, num_solves=2, filter_solution=False)
    assert len(result.split) == 2 and all(s.client_result is not None for s in result.split)
    assert copy_warnings(caplog) == [f"could not write {response.format(i)} to {tmp_path}: Is a directory"
                                     for i in (1, 2)]
