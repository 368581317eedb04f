"""The request and response copies of every client, each against its local
stand-in: the web-service clients against their services on the local peer,
the D-Wave clients against stand-in samplers, GurobiClient against the
stand-in Gurobi library. A request copy goes before anything is sent: one
that cannot be written ends the call, a real solve or a dry run, and nothing
reaches the solver. A response copy that cannot be written never costs the
answer; it is a warning naming the path and the system's reason."""

import fcntl
import logging
import os
import pathlib
import signal
import subprocess
import sys
import termios
import textwrap
import threading
import time

import dwave.system.samplers
import pytest

import vantrel
import brellwin_peer
import dwave_peer
import engine_peer
import fujitsu_peer
import gurobi_standin
import hitachi_peer
import leap_peer
import sqbm_peer
from helpers import read_line_within

HERE = pathlib.Path(__file__).resolve().parent

# A file that does not open, and one whose writing fails: the stream's failures.
FAILBIT = "ios_base::failbit set: iostream error"
BADBIT = "ios_base::badbit set: iostream error"
GURO_WRITE = "failed to call Gurobi C API GRBwrite(model_.get(), filename.string().c_str()):10013: "


class Case:
    """One client against its stand-in. `ending` is what its copies' names end
    with (request, response); `response` names the response copy in its
    warning; `sent` lists what reached the solver: the solve requests, the
    samplings or the optimisations; `request_failure(path, reason, stream)`
    is the error of a request copy that cannot be written."""

    def __init__(self, client, kind, sent, ending=(".json", ".json"), response="the response",
                 request_failure=lambda path, reason, stream: stream):
        self.client, self.kind, self.sent, self.ending = client, kind, sent, ending
        self.response, self.request_failure = response, request_failure

    def objective(self):
        if self.kind == "qpu":  # qubits 0 and 4 are coupled in the mock's Chimera cell
            x = vantrel.VariableGenerator().array("Binary", 5)
            return x[0] + 2 * x[0] * x[4] - x[4]
        x = vantrel.VariableGenerator().array("Ising" if self.kind == "Ising" else "Binary", 3)
        return x[0] * x[1] - x[1] * x[2] - x[0]


def posts(peer):
    return lambda: [r.path for r in peer.requests() if r.method == "POST"]


def on_peer(request):
    request.getfixturevalue("fast_retries")
    return request.getfixturevalue("peer")


def sqbm(request):
    peer = on_peer(request)
    sqbm_peer.mount(peer)
    return Case(sqbm_peer.client(peer), "Binary", posts(peer))


def hitachi(request):
    peer = on_peer(request)
    hitachi_peer.mount(peer)
    return Case(hitachi_peer.client(peer), "Ising", posts(peer))


def legacy(request):
    peer = on_peer(request)
    brellwin_peer.mount(peer)
    return Case(brellwin_peer.client(peer), "Binary", posts(peer))


def engine(request):
    peer = on_peer(request)
    engine_peer.serve_sync(peer)
    return Case(vantrel.VantrelAEClient("tok", peer.url), "Binary", posts(peer))


def fujitsu(request):
    peer = on_peer(request)
    fujitsu_peer.mount(peer)
    return Case(fujitsu_peer.client(peer), "Fujitsu", posts(peer), response="the response of jobid j{}")


def qpu(request):
    sampler = dwave_peer.recording_sampler()
    request.getfixturevalue("monkeypatch").setattr(dwave.system.samplers, "DWaveSampler", sampler)
    return Case(vantrel.DWaveSamplerClient(), "qpu", lambda: sampler.calls, (".txt", ".txt"))


def hybrid(request):
    recorder = leap_peer.install_hybrid(request.getfixturevalue("monkeypatch"))
    return Case(vantrel.LeapHybridSamplerClient(), "Binary", lambda: recorder.calls, (".txt", ".txt"))


def hybrid_cqm(request):
    recorder = leap_peer.install_cqm(request.getfixturevalue("monkeypatch"))
    return Case(vantrel.LeapHybridCQMSamplerClient(), "Binary", lambda: recorder.calls, (".txt", ".txt"))


def gurobi(request):
    standin = gurobi_standin.StandIn(request.getfixturevalue("standin_path"))
    request.addfinalizer(standin.reset)
    return Case(vantrel.GurobiClient(standin.path), "Binary", lambda: standin.calls("GRBoptimize"), (".lp", ".sol"),
                request_failure=lambda path, reason, stream:
                    f"{GURO_WRITE}could not write the request to {path}: {reason}")


CLIENTS = [sqbm, hitachi, legacy, engine, fujitsu, qpu, hybrid, hybrid_cqm, gurobi]


def directory(tmp, name):
    (tmp / name).mkdir()
    return tmp / name


def full_device(tmp, name):
    (tmp / name).symlink_to("/dev/full")
    return tmp / name


# Where a copy cannot go (named with the ending the client's setting takes),
# the system's reason, and the stream's failure.
UNWRITABLE = [
    pytest.param(directory, "Is a directory", FAILBIT, id="directory"),
    pytest.param(lambda tmp, name: tmp / "missing" / name, "No such file or directory", FAILBIT,
                 id="missing folder"),
    # Seen only as the bytes reach the device, not as the file opens.
    pytest.param(full_device, "No space left on device", BADBIT, id="full device"),
]


@pytest.fixture
def case(request):
    return request.param(request)


def copy_warnings(caplog):
    return [r.getMessage() for r in caplog.records
            if r.name == "vantrel" and r.levelno == logging.WARNING and r.getMessage().startswith("could not write")]


def vantrel_errors(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "vantrel" and r.levelno == logging.ERROR]


def run(case, dry_run, through, **options):
    if through == "client":
        return case.client.solve(case.objective(), dry_run=dry_run)
    return vantrel.solve(vantrel.Model(case.objective()), case.client, dry_run=dry_run, **options)


@pytest.mark.parametrize("case", CLIENTS, indirect=True, ids=lambda f: f.__name__)
@pytest.mark.parametrize("where, reason, stream", UNWRITABLE)
class TestUnwritableCopy:
    @pytest.mark.parametrize("through", ["client", "solve"])
    @pytest.mark.parametrize("dry_run", [False, True], ids=["real", "dry run"])
    def test_request_copy_fails_the_call_before_anything_is_sent(self, case, tmp_path, caplog, where, reason, stream,
                                                                 dry_run, through):
        path = where(tmp_path, "request" + case.ending[0])
        case.client.write_request_data = str(path)
        with pytest.raises(RuntimeError) as raised:
            run(case, dry_run, through)
        assert type(raised.value) is RuntimeError
        assert str(raised.value) == case.request_failure(path, reason, stream)
        assert case.sent() == []
        assert copy_warnings(caplog) == [] and vantrel_errors(caplog) == []

    def test_response_copy_keeps_the_answer(self, case, tmp_path, caplog, where, reason, stream):
        path = where(tmp_path, "response" + case.ending[1])
        case.client.write_response_data = str(path)
        assert case.client.solve(case.objective()) is not None
        assert len(case.sent()) == 1
        assert copy_warnings(caplog) == [f"could not write {case.response.format(1)} to {path}: {reason}"]


@pytest.mark.parametrize("case", CLIENTS, indirect=True, ids=lambda f: f.__name__)
def test_response_copy_keeps_every_attempt(case, tmp_path, caplog):
    path = directory(tmp_path, "response" + case.ending[1])
    case.client.write_response_data = str(path)
    result = vantrel.solve(vantrel.Model(case.objective()), case.client, num_solves=2, filter_solution=False)
    assert len(result.split) == 2 and all(s.client_result is not None for s in result.split)
    assert copy_warnings(caplog) == [f"could not write {case.response.format(i)} to {path}: Is a directory"
                                     for i in (1, 2)]


@pytest.mark.parametrize("case", CLIENTS, indirect=True, ids=lambda f: f.__name__)
def test_repeated_request_copy_fails_every_attempt(case, tmp_path, caplog):
    # Each attempt fails before it sends: no answer at all is the failure of the call.
    path = tmp_path / "missing" / ("request" + case.ending[0])
    case.client.write_request_data = str(path)
    with pytest.raises(RuntimeError, match="^all solves failed$"):
        vantrel.solve(vantrel.Model(case.objective()), case.client, num_solves=2)
    failure = case.request_failure(path, "No such file or directory", FAILBIT)
    assert vantrel_errors(caplog) == [f"solve {i}: RuntimeError: {failure}" for i in (0, 1)]
    assert case.sent() == []
    # A dry run's attempts are not counted: its first failure ends it.
    with pytest.raises(RuntimeError) as raised:
        vantrel.solve(vantrel.Model(case.objective()), case.client, num_solves=2, dry_run=True)
    assert str(raised.value) == failure


def kept_answers(caplog, result, failure):
    """A repeated solve whose second request copy failed after the first answer."""
    assert len(result.split) == 1 and result.split[0].client_result is not None
    assert vantrel_errors(caplog) == [f"solve 1: RuntimeError: {failure}", "1 cases out of 2 solves failed"]


# Only bounds a hang: every wait here ends on a sign from the other side.
BOUND = 60


def test_a_later_request_copy_that_fails_keeps_the_earlier_answer_of_a_sampler(monkeypatch, tmp_path, caplog):
    path = tmp_path / "request.txt"
    recording = dwave_peer.recording_sampler()

    class Turning(recording):
        # After the first sampling the copy's path becomes a directory.
        def sample_qubo(self, Q, **kwargs):
            answer = super().sample_qubo(Q, **kwargs)
            if len(recording.calls) == 1:
                path.unlink()
                path.mkdir()
            return answer

    monkeypatch.setattr(dwave.system.samplers, "DWaveSampler", Turning)
    case = Case(vantrel.DWaveSamplerClient(), "qpu", lambda: recording.calls)
    case.client.write_request_data = str(path)
    result = vantrel.solve(vantrel.Model(case.objective()), case.client, num_solves=2)
    kept_answers(caplog, result, FAILBIT)
    assert len(recording.calls) == 1


def test_a_later_request_copy_that_fails_keeps_the_earlier_answer_of_a_service(peer, tmp_path, caplog):
    path = tmp_path / "request.json"
    engine_peer.serve_health(peer)
    peer.script(engine_peer.SYNC, {"json": engine_peer.RESULT, "hold": BOUND}, method="POST")
    client = vantrel.VantrelAEClient("tok", peer.url)
    client.write_request_data = path
    outcome = []
    objective = Case(client, "Binary", None).objective()
    solving = threading.Thread(target=lambda: outcome.append(
        vantrel.solve(vantrel.Model(objective), client, num_solves=2)))
    solving.start()
    try:
        deadline = time.monotonic() + BOUND
        while not posts(peer)():  # the first answer is held: the first attempt waits for it
            assert solving.is_alive() and time.monotonic() < deadline, "the first request never came"
            time.sleep(0.01)
        path.unlink()
        path.mkdir()
    finally:
        peer._control("release", {})
        solving.join(BOUND)
    assert not solving.is_alive() and len(outcome) == 1
    kept_answers(caplog, outcome[0], FAILBIT)
    assert posts(peer)() == [engine_peer.SYNC]


# Copies to a FIFO run in a process of their own: a copy that waits for a
# reader must not stall the tests.
def run_script(code, timeout=60):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [os.environ.get("PYTHONPATH"), str(HERE)])))
    try:
        proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True,
                              text=True, timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        pytest.fail(f"the script hung: {expired.stdout!r} {expired.stderr!r}")
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.splitlines()


COPY_WARNINGS = """
import logging
warnings = []
class Keep(logging.Handler):
    def emit(self, record):
        warnings.append(record.getMessage())
logging.getLogger("vantrel").addHandler(Keep())
"""


def test_fifo_without_reader_warns_at_once(peer, tmp_path):
    # Opening a FIFO for writing waits for a reader: the jobs' copies must
    # fail at once instead of holding parallel_solve for ever.
    fifo = tmp_path / "copy.fifo"
    os.mkfifo(fifo)
    engine_peer.serve_sync(peer)
    lines = run_script(COPY_WARNINGS + f"""
import vantrel
x = vantrel.VariableGenerator().array("Binary", 3)
client = vantrel.VantrelAEClient("tok", {peer.url!r})
client.write_response_data = {str(fifo)!r}
results = vantrel.parallel_solve([x[0] * x[1] - x[2]] * 2, client)
print(all(r is not None for r in results))
print(*warnings, sep="\\n")
""")
    assert lines == ["True"] + [f"could not write the response to {fifo}: No such device or address"] * 2


def test_copy_waiting_for_its_reader_stops_no_other_thread(peer, tmp_path):
    # A reader that drains the FIFO only after a copy to another file was
    # written: the waiting copy must let the other thread run, and must not
    # keep the other file's copy waiting.
    fifo, other = tmp_path / "copy.fifo", tmp_path / "other.json"
    os.mkfifo(fifo)
    engine_peer.serve_health(peer)
    lines = run_script(f"""
import fcntl, os, select, sys, termios, threading, time
import vantrel
x = vantrel.VariableGenerator().array("Binary", 200)
big = vantrel.sum(x[i] * x[j] for i in range(200) for j in range(i + 1, 200))
reader = os.open({str(fifo)!r}, os.O_RDONLY | os.O_NONBLOCK)
capacity = fcntl.fcntl(reader, fcntl.F_GETPIPE_SZ)

def queued():
    return int.from_bytes(fcntl.ioctl(reader, termios.FIONREAD, bytes(4)), "little")

def copy(path, objective):
    client = vantrel.VantrelAEClient("tok", {peer.url!r})
    client.write_request_data = path
    client.solve(objective, dry_run=True)

waiting = threading.Thread(target=copy, args=({str(fifo)!r}, big))
waiting.start()
deadline = time.monotonic() + 30
while queued() < capacity:  # the pipe is full: the copy waits for the reader
    if time.monotonic() > deadline:
        sys.stderr.write("never: the copy filled the pipe\\n")
        os._exit(1)
    select.select([], [], [], 0.01)
copy({str(other)!r}, x[0] * x[1])
received = b""
while chunk := (select.select([reader], [], [])[0] and os.read(reader, 1 << 16)):
    received += chunk
waiting.join()
print(len(received) > capacity, os.path.getsize({str(other)!r}) > 0)
""")
    assert lines == ["True True"]


# A copy to a FIFO whose reader opened it and never reads: Ctrl+C ends the
# call as it ends a network wait. Afterwards the FIFO takes another copy: the
# interrupted one let go of its claim.
INTERRUPTED_COPY = """
import os, signal, time
import vantrel
signal.signal(signal.SIGINT, signal.default_int_handler)
fifo = FIFO
reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
SETUP
try:
    print("started", flush=True)  # inside the try: a Ctrl+C before the copy still ends there
    CALL
    print("returned")
except KeyboardInterrupt as error:
    print("KeyboardInterrupt", repr(str(error)))
os.close(reader)
reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
print(vantrel._testing.write_data_file(fifo, "again", "the request"), os.read(reader, 100))
"""

STUCK_COPIES = {
    "a copy larger than the pipe": ("", "vantrel._testing.write_data_file(fifo, 'x' * (1 << 20), 'the request')"),
    "a client's request copy": ("""
x = vantrel.VariableGenerator().array("Binary", 200)
big = vantrel.sum(x[i] * x[j] for i in range(200) for j in range(i + 1, 200))
client = vantrel.VantrelAEClient("tok", URL)
client.write_request_data = fifo
""", "client.solve(big, dry_run=True)"),
}


def wait_for_a_full_pipe(fifo, child):
    """Returns once the FIFO's pipe is full: the copy has begun and waits for
    a reader that never reads. Looked at through a read end of our own, closed
    again at once: the child's next copy needs the pipe to go with its reader."""
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        capacity = fcntl.fcntl(reader, fcntl.F_GETPIPE_SZ)
        deadline = time.monotonic() + 60
        while int.from_bytes(fcntl.ioctl(reader, termios.FIONREAD, bytes(4)), "little") < capacity:
            assert child.poll() is None and time.monotonic() < deadline, "the copy never filled the pipe"
            time.sleep(0.01)
    finally:
        os.close(reader)


@pytest.mark.parametrize("setup, call", STUCK_COPIES.values(), ids=STUCK_COPIES.keys())
def test_ctrl_c_ends_a_copy_whose_reader_never_reads(peer, tmp_path, setup, call):
    fifo = tmp_path / "copy.fifo"
    os.mkfifo(fifo)
    engine_peer.serve_health(peer)
    code = INTERRUPTED_COPY.replace("FIFO", repr(str(fifo))).replace("SETUP", setup.replace("URL", repr(peer.url)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [os.environ.get("PYTHONPATH"), str(HERE)])))
    child = subprocess.Popen([sys.executable, "-c", code.replace("CALL", call)], env=env, text=True,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        read_line_within(child, "started", 60, "the child never came to its copy")
        wait_for_a_full_pipe(fifo, child)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
        pytest.fail(f"the copy hung: {out!r} {err!r}")
    assert out.splitlines() == ["KeyboardInterrupt ''", "True b'again'"], err
