"""The request and response copies of the web-service clients, each against
its service on the local peer: a copy that cannot be written never costs the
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
import time

import pytest

import vantrel
import brellwin_peer
import engine_peer
import fujitsu_peer
import hitachi_peer
import sqbm_peer
from helpers import read_line_within

HERE = pathlib.Path(__file__).resolve().parent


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
