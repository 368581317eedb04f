"""Interruptible calls: results and failures of the work, messages delivered
while the call runs, and Ctrl+C in a process of its own."""

import os
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

from helpers import DEFAULT_SIGINT


BUILD = os.environ.get("PYTHONPATH", "")


def run_child(code, **kwargs):
    """Starts a Python that imports vantrel and runs `code`."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [BUILD, str(Path(__file__).parent)]))
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **kwargs)


# The child reports how the call ended, then checks that Python's own
# handler is back: it must turn the next Ctrl+C into KeyboardInterrupt.
CHILD_TAIL = """
import signal, os, time
start = time.monotonic()
try:
    CALL
    print("returned")
except RuntimeError as error:
    print(type(error).__name__, str(error), round(time.monotonic() - start, 2))
print("handler restored", signal.getsignal(signal.SIGINT) is signal.default_int_handler)
try:
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(1)
    print("no KeyboardInterrupt")
except KeyboardInterrupt:
    print("python KeyboardInterrupt")
"""


def child_code(prelude, call):
    return DEFAULT_SIGINT + "import vantrel, sys\n" + textwrap.dedent(prelude) + CHILD_TAIL.replace("CALL", call)


def interrupt(child, after):
    after()
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=30)
    assert child.returncode == 0, err
    return out.splitlines(), err


def test_ctrl_c_during_a_slow_request(peer):
    peer.script("/slow", {"delay": 20, "status": 200, "body": "late"})
    child = run_child(child_code("", f"vantrel._testing.http_request('GET', {peer.url!r}, '/slow')"))
    lines, _ = interrupt(child, lambda: peer.wait_for_requests(1))
    kind, text, seconds = lines[0].split()
    assert (kind, text) == ("RuntimeError", "KeyboardInterrupt")
    # The worker's connection was shut, so the call did not wait for the answer.
    assert float(seconds) < 10
    assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]


def test_ctrl_c_during_a_tls_handshake_that_never_ends(peer):
    child = run_child(child_code(f"import os; os.environ['SSL_CERT_FILE'] = {peer.ca_file!r}\n",
                                 f"vantrel._testing.http_request('GET', {peer.silent_url!r}, '/x')"))

    def connected():
        end = time.monotonic() + 10
        while peer.silent_connections() == 0 and time.monotonic() < end:
            time.sleep(0.02)
        time.sleep(0.2)

    lines, _ = interrupt(child, connected)
    kind, text, seconds = lines[0].split()
    assert (kind, text) == ("RuntimeError", "KeyboardInterrupt") and float(seconds) < 5
    assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]


def test_ctrl_c_during_retry_waits(peer):
    # The 429 wait of 10+ seconds ends at once on Ctrl+C.
    peer.script("/busy", {"status": 429})
    child = run_child(child_code("", f"vantrel._testing.http_request('POST', {peer.url!r}, '/busy', body=b'{{}}')"))
    lines, err = interrupt(child, lambda: peer.wait_for_requests(1))
    assert lines[0].split()[:2] == ["RuntimeError", "KeyboardInterrupt"]
    assert float(lines[0].split()[2]) < 8
    assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]
    assert len(peer.requests()) == 1


def test_ctrl_c_during_work_without_cancel_hook():
    child = run_child(child_code("print('started', flush=True)\n",
                                 "vantrel._testing.run_interruptible_sleep(20000, 0)"))
    lines, _ = interrupt(child, lambda: (child.stdout.readline(), time.sleep(0.5)))
    kind, text, seconds = lines[0].split()
    assert (kind, text) == ("RuntimeError", "KeyboardInterrupt") and float(seconds) < 5
    assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]


def test_ctrl_c_in_a_child_started_with_sigint_ignored():
    # As under `nohup ... &`: the child's own default handler makes Ctrl+C work.
    child = run_child(child_code("print('started', flush=True)\n",
                                 "vantrel._testing.run_interruptible_sleep(20000, 0)"),
                      preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    lines, _ = interrupt(child, lambda: (child.stdout.readline(), time.sleep(0.5)))
    assert "KeyboardInterrupt" in lines[0] and float(lines[0].split()[-1]) < 5
    assert lines[1:] == ["handler restored True", "python KeyboardInterrupt"]


def test_handler_restored_after_normal_calls():
    child = run_child(child_code("vantrel._testing.run_interruptible_sleep(10, 0)\n",
                                 "vantrel._testing.run_interruptible_sleep(10, 0)"))
    out, err = child.communicate(timeout=30)
    assert out.splitlines() == ["returned", "handler restored True", "python KeyboardInterrupt"], err


class TestInProcess:
    def test_failure_of_the_work_is_rethrown(self, hooks):
        with pytest.raises(RuntimeError, match=r"^service said no$"):
            hooks.run_interruptible_fail("service said no")

    def test_messages_arrive_while_the_call_runs(self, hooks, caplog):
        hooks.run_interruptible_sleep(600, 100)
        ticks = [r for r in caplog.records if r.name == "vantrel" and r.getMessage().startswith("tick ")]
        assert [r.getMessage() for r in ticks] == [f"tick {n}" for n in range(1, len(ticks) + 1)]
        assert len(ticks) >= 5
        # Delivered one by one during the call, not all at its end.
        assert ticks[-1].created - ticks[0].created > 0.3
