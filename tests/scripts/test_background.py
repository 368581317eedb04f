"""scripts/background.py, which runs test.sh's background builds: the
command and every process it started, whatever their process group or
session, end with the shell that started it however that ends, and get
their normal priority back on SIGUSR1."""

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from hang_watchdog import running
from helpers import wait_until

BACKGROUND = Path(__file__).resolve().parents[2] / "scripts" / "background.py"
# Seconds within which what is to end has ended: a guard only.
BOUND = 30

# A command that starts processes as a build does: a child, one in a process
# group of its own (as ninja starts each compile job), one in a session of
# its own, and a shell's background job whose shell has ended; it writes
# their pids, and its own, into the file "pids" once they all run, then runs
# on.
TREE = """
import json, os, subprocess, time

pids = {"command": os.getpid()}
pids["child"] = subprocess.Popen(["sleep", "600"]).pid
pids["own group"] = subprocess.Popen(["sleep", "601"], process_group=0).pid
pids["own session"] = subprocess.Popen(["sleep", "602"], start_new_session=True).pid
subprocess.run(["sh", "-c", "sleep 603 & echo $! > orphan"], check=True)
with open("orphan") as f:
    pids["orphan"] = int(f.read())
for pid in pids.values():
    while not open(f"/proc/{pid}/cmdline", "rb").read().startswith((b"sleep", b"%s")):
        time.sleep(0.01)
with open("pids.tmp", "w") as f:
    json.dump(pids, f)
os.rename("pids.tmp", "pids")
while True:
    time.sleep(1)
"""


@pytest.fixture
def started(tmp_path):
    """Starts a shell in a session of its own that runs background.py on
    TREE in the background and waits; gives (the shell, background.py's
    pid, the pids of the command's processes by kind) once they all run.
    At teardown, SIGKILL ends whatever is left."""
    (tmp_path / "tree.py").write_text(TREE.replace("%s", sys.executable))
    shell = subprocess.Popen(["bash", "-c", f'"{sys.executable}" "{BACKGROUND}" "{sys.executable}" tree.py & '
                              'echo $! > watcher; wait'], cwd=tmp_path, start_new_session=True)
    pids = {}
    try:
        wait_until(lambda: (tmp_path / "pids").exists(), "the command's processes never all ran", BOUND, shell)
        pids = json.loads((tmp_path / "pids").read_text())
        watcher = int((tmp_path / "watcher").read_text())
        pids["background.py"] = watcher
        yield shell, watcher, pids
    finally:
        for pid in pids.values():
            if running(pid):
                os.kill(pid, signal.SIGKILL)
        if shell.poll() is None:
            os.killpg(shell.pid, signal.SIGKILL)
        shell.wait()


ENDS = {
    "SIGKILL of its shell": lambda shell, watcher: os.kill(shell.pid, signal.SIGKILL),
    # A CI time limit kills the job's process group.
    "SIGKILL of its shell's process group": lambda shell, watcher: os.killpg(shell.pid, signal.SIGKILL),
    # test.sh's EXIT trap.
    "SIGTERM to background.py": lambda shell, watcher: os.kill(watcher, signal.SIGTERM),
}


@pytest.mark.parametrize("end", ENDS.values(), ids=ENDS.keys())
def test_every_process_of_the_command_ends_with_its_shell(started, end):
    shell, watcher, pids = started
    assert all(running(pid) for pid in pids.values())
    end(shell, watcher)
    wait_until(lambda: not any(running(pid) for pid in pids.values()),
               f"processes still run: {[kind for kind, pid in pids.items() if running(pid)]}", BOUND)


def nice(pid):
    return os.getpriority(os.PRIO_PROCESS, pid)


def test_sigusr1_gives_every_process_of_the_command_its_normal_priority_back(started):
    shell, watcher, pids = started
    del pids["background.py"]
    assert {kind: nice(pid) for kind, pid in pids.items()} == dict.fromkeys(pids, 19)
    try:
        os.setpriority(os.PRIO_PROCESS, pids["child"], 0)
    except PermissionError:
        pytest.skip("this user may not raise a priority")
    os.kill(watcher, signal.SIGUSR1)
    wait_until(lambda: all(nice(pid) == 0 for pid in pids.values()),
               f"still at a low priority: {[kind for kind, pid in pids.items() if nice(pid) != 0]}", BOUND)


def test_the_status_is_the_command_s_and_what_it_left_ends_with_it(tmp_path):
    done = subprocess.run([sys.executable, str(BACKGROUND), "sh", "-c", "setsid sleep 604 & echo $! > left; exit 7"],
                          cwd=tmp_path, timeout=BOUND)
    assert done.returncode == 7
    left = int((tmp_path / "left").read_text())
    wait_until(lambda: not running(left), "the process the command left still runs", BOUND)
