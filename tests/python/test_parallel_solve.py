"""parallel_solve() with custom Python clients: per-job argument forms and
broadcasting, the checks and their messages, job order, failure accounting
and the worker pool's size around the call."""

import array
import datetime
import gc
import logging
import os
import select
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import pytest

import vantrel

import engine_peer
from helpers import FUTEX_SYSCALL, FailingOnceHandler, read_line_within, read_proc, run_in_child, wait_until
from solve_clients import BruteForceClient, ClientError, Reply, ScriptedClient, vantrel_errors, vantrel_warnings


@pytest.fixture
def models():
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", 3)
    return x, [vantrel.Model(x[0] + 2 * x[1] - x[2]), vantrel.Model(-x[0] + x[1] + x[2])]


def reply(values):
    return Reply([(values, 0.0)])


class Recorder(ScriptedClient):
    """A scripted client that also logs the order in which jobs convert for it
    (reading its acceptable degrees) and call it."""

    def __init__(self, name, script, order, converted):
        super().__init__(script)
        self.name = name
        self.order = order
        self.converted = converted

    @property
    def acceptable_degrees(self):
        self.converted.append(self.name)
        return self._degrees

    @acceptable_degrees.setter
    def acceptable_degrees(self, value):
        self._degrees = value

    def solve(self, objective, constraints, dry_run):
        self.order.append(self.name)
        return super().solve(objective, constraints, dry_run)


def test_jobs_convert_in_order_and_results_come_back_in_job_order(models):
    x, (m0, m1) = models
    order, converted = [], []
    clients = [Recorder(k, [reply([1, 0, 1])], order, converted) for k in "abc"]
    results = vantrel.parallel_solve([m0, m1, m0], clients)
    # Conversions run on the calling thread in job order; the solves overlap.
    assert converted == ["a", "b", "c"]
    assert sorted(order) == ["a", "b", "c"]
    assert [r.best.objective for r in results] == [0.0, 0.0, 0.0]
    assert all(isinstance(r, vantrel.Result) for r in results)


def test_one_model_broadcast_to_every_client(models):
    x, (m0, _) = models
    clients = [ScriptedClient([reply([b, 0, 0])]) for b in (0, 1, 1)]
    results = vantrel.parallel_solve(m0, clients)
    assert [r.best.objective for r in results] == [0.0, 1.0, 1.0]
    # Each job converted the model for itself: three solve calls.
    assert [len(c.calls) for c in clients] == [1, 1, 1]


def test_one_client_broadcast_to_every_model(models):
    x, (m0, m1) = models
    client = ScriptedClient([reply([1, 1, 1]), reply([1, 1, 1])])
    results = vantrel.parallel_solve([m0, m1], client)
    assert [r.best.objective for r in results] == [2.0, 1.0]


def test_brute_force_jobs_find_each_optimum(models):
    _, (m0, m1) = models
    results = vantrel.parallel_solve([m0, m1], BruteForceClient())
    assert [r.best.objective for r in results] == [-1.0, -1.0]


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"concurrency": -1, "integer_encoding_method": "bad", "num_solves": [1, 2, 3]}, ValueError,
         "concurrency must be greater than or equal to 0"),
        ({"integer_encoding_method": "bad", "num_solves": [1, 2, 3]}, ValueError,
         "conversion from string bad to enum type IntegerEncodingMethod failed"),
        ({"embedding_method": ["Default", "nope"]}, ValueError,
         "conversion from string nope to enum type EmbeddingMethod failed"),
        ({"num_solves": [1, 2, 3]}, ValueError, "num_solves must have the same length as that of the model or client"),
        ({"num_solves": []}, ValueError, "num_solves must have the same length as that of the model or client"),
        ({"dry_run": [True, False, True]}, ValueError, "dry_run must have the same length as that of the model or client"),
        ({"chain_strength": [1.0, 2.0, 3.0]}, ValueError,
         "chain_strength must have the same length as that of the model or client"),
        ({"embedding_timeout": [1.0, 2.0, 3.0]}, ValueError,
         "embedding_timeout must have the same length as that of the model or client"),
        ({"sort_solution": [True] * 3}, ValueError,
         "sort_solution must have the same length as that of the model or client"),
        ({"num_solves": [1, -1]}, ValueError, "num_solves must be greater than or equal to 0"),
        ({"concurrency": 2**31}, TypeError, None),
        ({"dry_run": 1}, TypeError, None),
        ({"filter_solution": [True, 0]}, TypeError, None),
    ],
)
def test_argument_checks(models, kwargs, error, message):
    _, (m0, m1) = models
    client = ScriptedClient([reply([0, 0, 0])] * 2)
    with pytest.raises(error) as info:
        vantrel.parallel_solve([m0, m1], client, **kwargs)
    if message is not None:
        assert str(info.value) == message
    assert client.calls == []


def test_model_and_client_lengths(models):
    _, (m0, m1) = models
    with pytest.raises(ValueError, match="^at least one of model, client must be specified$"):
        vantrel.parallel_solve([], [])
    with pytest.raises(ValueError, match="^model and client must have the same length$"):
        vantrel.parallel_solve([m0, m1], [ScriptedClient([]) for _ in range(3)])
    with pytest.raises(TypeError):
        vantrel.parallel_solve([m0, 3], ScriptedClient([]))


def test_per_job_options_and_dry_run(models):
    _, (m0, m1) = models
    client = ScriptedClient([reply([1, 0, 0])])
    results = vantrel.parallel_solve(
        [m0, m1],
        client,
        dry_run=[True, False],
        integer_encoding_method=["Unary", vantrel.IntegerEncodingMethod.Binary],
        embedding_timeout=[datetime.timedelta(seconds=30), 5.0],
        num_solves=[2, 1],
    )
    # The jobs overlap: only the number of each kind of call is fixed.
    assert sorted(call[2] for call in client.calls) == [False, True, True]
    assert results[0].num_solves == 2 and len(results[0]) == 0
    assert results[1].best.objective == -1.0


def test_failed_jobs_give_none_and_logs(models, caplog):
    _, (m0, m1) = models
    failed = Reply([([0, 0, 0], 0)])  # an int time: refused, a failed attempt
    good = reply([1, 0, 1])
    partly = ScriptedClient([good, failed, good, failed, good])
    never = ScriptedClient([failed] * 5)
    with caplog.at_level(logging.INFO, logger="vantrel"):
        results = vantrel.parallel_solve([m0, m1, m0], [partly, never, ScriptedClient([])], num_solves=[5, 5, 0])
    assert results[0].num_solves == 3
    assert results[1] is None and results[2] is None
    errors = vantrel_errors(caplog)
    text = "the return type of Reply._solutions() must be list[tuple[list[float], datetime.timedelta]]"
    assert errors[:2] == [f"solve 1: RuntimeError: {text}", f"solve 3: RuntimeError: {text}"]
    assert errors[-3:] == [
        "parallel 0: 2 cases out of 5 tries failed",
        "parallel 1: all solves failed. None will be put in the result.",
        "parallel 2: all solves failed. None will be put in the result.",
    ]
    # A single attempt of a job is counted too, never raised.
    with caplog.at_level(logging.INFO, logger="vantrel"):
        assert vantrel.parallel_solve(m0, ScriptedClient([failed])) == [None]


@pytest.mark.parametrize("concurrency", [0, 2])
def test_pool_size_is_restored(models, hooks, restore_threads, concurrency):
    _, (m0, _) = models
    before = hooks.pool_worker_count()
    vantrel.parallel_solve([m0] * 3, ScriptedClient([reply([0, 0, 0])] * 3), concurrency=concurrency)
    assert hooks.pool_worker_count() == before
    with pytest.raises(ClientError):
        vantrel.parallel_solve([m0] * 3, ScriptedClient([ClientError("down")] * 3), concurrency=concurrency)
    assert hooks.pool_worker_count() == before


def test_python_errors_end_the_call_and_later_jobs_do_not_run(models):
    _, (m0, m1) = models
    late = ScriptedClient([reply([0, 0, 0])])
    # One worker: the later job starts only after the failure.
    with pytest.raises(ClientError, match="down"):
        vantrel.parallel_solve([m0, m1], [ScriptedClient([ClientError("down")]), late], concurrency=1)
    assert late.calls == []


def test_model_forms_as_jobs():
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", 2)
    c0 = vantrel.equal_to(x[0], 1)
    c1 = vantrel.equal_to(x[1], 0)
    # A ConstraintList is a sequence: one single-constraint model per element.
    results = vantrel.parallel_solve(vantrel.ConstraintList([c0, c1]), BruteForceClient())
    assert len(results) == 2
    assert results[0].best.values[x[0]] == 1 and results[1].best.values[x[1]] == 0
    # A list holding it is one model with both constraints.
    (both,) = vantrel.parallel_solve([vantrel.ConstraintList([c0, c1])], BruteForceClient())
    assert both.best.feasible
    assert (both.best.values[x[0]], both.best.values[x[1]]) == (1, 0)
    results = vantrel.parallel_solve([x[0] + x[1], c0], BruteForceClient())
    assert [r.best.objective for r in results] == [0.0, 0.0]


class PoolWatcher:
    """Records the pool's worker count while its jobs run."""

    acceptable_degrees = BruteForceClient.acceptable_degrees

    def __init__(self, hooks):
        self.hooks = hooks
        self.seen = []

    def solve(self, objective, constraints, dry_run):
        self.seen.append(self.hooks.pool_worker_count())
        return Reply([([0, 0, 0], 0.0)])


@pytest.mark.parametrize("concurrency", [0, 1, 2])
def test_pool_size_during_the_call(models, hooks, restore_threads, peer, concurrency):
    """The pool grows for the jobs it runs (those of clients that call no
    Python), as many as run at once, never for the jobs of Python clients,
    which run on the calling thread; it has its size back after."""
    _, (m0, _) = models
    before = hooks.pool_worker_count()
    watcher = PoolWatcher(hooks)
    vantrel.parallel_solve([m0] * 2, watcher, concurrency=concurrency or before + 1)
    assert watcher.seen == [before] * 2

    engines = before + 3
    engine_peer.serve_sync(peer, *[engine_peer.RESULT] * engines)
    engine = vantrel.VantrelAEClient("tok", peer.url)
    limit = {0: engines + 1, 1: before + 1, 2: engines + 1}[concurrency]
    watcher = PoolWatcher(hooks)
    results = vantrel.parallel_solve([m0] * (engines + 1), [engine] * engines + [watcher], concurrency=limit)
    assert all(r is not None for r in results)
    assert watcher.seen == [max(before, min(limit, engines))]
    assert hooks.pool_worker_count() == before


class GatedClient:
    """Answers once `gate` is set; sets `entered` when its solve starts and
    `left` once the gate has let it through. Its wait releases the
    interpreter lock, so another thread's call runs."""

    acceptable_degrees = BruteForceClient.acceptable_degrees

    def __init__(self, entered, gate):
        self.entered = entered
        self.gate = gate
        self.left = False

    def solve(self, objective, constraints, dry_run):
        self.entered.set()
        assert self.gate.wait(timeout=60), "the test never opened the gate"
        self.left = True
        return Reply([([0, 0, 0], 0.0)])


@pytest.mark.parametrize("first_ends_first", [True, False])
def test_overlapping_calls_on_two_threads_restore_the_pool_size(models, hooks, restore_threads, peer,
                                                                first_ends_first):
    _, (m0, _) = models
    before = hooks.pool_worker_count()
    first_in, second_in = threading.Event(), threading.Event()
    first_gate, second_gate = threading.Event(), threading.Event()
    failures = []
    # Beside its gated Python client, each call has engine jobs, for which
    # the pool grows.
    engine_peer.serve_sync(peer, *[engine_peer.RESULT] * (2 * before + 4))
    engine = vantrel.VantrelAEClient("tok", peer.url)

    def call(client, concurrency):
        try:
            vantrel.parallel_solve([m0] * concurrency, [client] + [engine] * (concurrency - 1), concurrency=concurrency)
        except BaseException as error:  # reported on the main thread
            failures.append(error)

    gated = GatedClient(first_in, first_gate), GatedClient(second_in, second_gate)
    first = threading.Thread(target=call, args=(gated[0], before + 2))
    second = threading.Thread(target=call, args=(gated[1], before + 4))
    first.start()
    try:
        assert first_in.wait(timeout=60), "the first call's Python job never started"
        second.start()
        assert second_in.wait(timeout=60), "the second call's Python job never started"
        # Each call has a worker for each of its engine jobs.
        count = hooks.pool_worker_count()
        assert not any(client.left for client in gated), "a call's Python job was let through before the count"
        assert count == (before + 1) + (before + 3)
        ending = [(first_gate, first, "first"), (second_gate, second, "second")]
        for gate, thread, name in ending if first_ends_first else reversed(ending):
            gate.set()
            thread.join(timeout=60)
            assert not thread.is_alive(), f"the {name} call never returned"
    finally:
        first_gate.set()
        second_gate.set()
    assert failures == []
    assert hooks.pool_worker_count() == before


class ListClearingClient(ScriptedClient):
    """Empties the lists the call was given and drops their only references
    to the other jobs' clients and models before answering."""

    def __init__(self, script, lists):
        super().__init__(script)
        self.lists = lists

    def solve(self, objective, constraints, dry_run):
        for items in self.lists:
            items.clear()
        gc.collect()
        return super().solve(objective, constraints, dry_run)


def test_jobs_keep_their_clients_and_models_when_the_argument_lists_change():
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", 2)
    models = [vantrel.Model(x[0] + k * x[1]) for k in (1, 2, 3)]
    clients = []
    clients.extend(ListClearingClient([reply([1, 1])], [models, clients]) for _ in range(3))
    results = vantrel.parallel_solve(models, clients)
    assert models == [] and clients == []
    assert [r.best.objective for r in results] == [2.0, 3.0, 4.0]


class ClearingIndex:
    """An attempt count whose conversion empties the list that holds it."""

    def __init__(self, items):
        self.items = items

    def __index__(self):
        self.items.clear()
        gc.collect()
        return 2


def test_per_job_values_read_when_converting_them_empties_their_list(models):
    _, (m0, m1) = models
    num_solves = [1]
    num_solves.append(ClearingIndex(num_solves))
    results = vantrel.parallel_solve([m0, m1], ScriptedClient([reply([0, 0, 0])] * 3), num_solves=num_solves)
    assert num_solves == []
    assert [r.num_solves for r in results] == [1, 2]


def test_solutions_keep_the_model_a_warning_handler_replaces():
    gen = vantrel.VariableGenerator()
    x = gen.scalar("Binary")
    n = gen.scalar("Integer", bounds=(0, 3))
    constraints = [vantrel.less_equal(n + k * x, 2 + k) for k in range(20)]
    model = vantrel.Model(n + x, vantrel.ConstraintList(constraints))
    del constraints
    calls = []

    def replace_the_model(*args):
        calls.append(str(args[0]))
        if "n_0" in calls[-1]:
            model.constraints = vantrel.ConstraintList()
            model.objective = 0 * x
            gc.collect()

    class Fives(ScriptedClient):
        """Answers 5 for every intermediate variable: n comes out as 15."""

        def solve(self, objective, constraints, dry_run):
            return Reply([([5.0] * len(objective.variables), 0.0)])

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = replace_the_model
        (result,) = vantrel.parallel_solve(model, Fives([]), filter_solution=False)
    assert "Substituting variable n_0 with 15 is out of bounds." in calls
    assert len(model.constraints) == 0
    # Evaluated on the model as solved: n + x = 15 + 5, every constraint broken.
    assert result[0].objective == 20.0 and not result[0].feasible


def replace_objective(model, x):
    model.objective = 0 * x[0]


def append_a_constraint(model, x):
    model.constraints.append(vantrel.equal_to(x[0], 0))


@pytest.mark.parametrize("change", [replace_objective, append_a_constraint])
def test_answers_are_scored_on_the_model_as_converted(change):
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", 2)
    model = vantrel.Model(-2 * x[0] + x[1])

    def change_then_answer(objective, constraints):
        change(model, x)
        return reply([1, 0])

    (result,) = vantrel.parallel_solve(model, ScriptedClient([change_then_answer]))
    assert [(s.objective, s.feasible) for s in result] == [(-2.0, True)]


# A Python client's job hands its lines over as it logs them, as solve does:
# a handler's Exception, or Ctrl+C in a slow handler, ends the call at the
# first attempt's line, before the next attempt starts, and leaves nothing
# for the next call.
@pytest.mark.parametrize("error", [ValueError("broken handler"), KeyboardInterrupt()], ids=["error", "interrupt"])
@pytest.mark.parametrize("call", [
    lambda model, client: vantrel.solve(model, client, num_solves=20),
    lambda model, client: vantrel.parallel_solve(model, client, num_solves=20),
], ids=["solve", "parallel_solve"])
def test_a_failing_log_handler_ends_the_call_at_its_line(models, caplog, hooks, error, call):
    _, (m0, _) = models
    failed = Reply([([0, 0, 0], 0)])  # an int time: a failed attempt, logged
    text = "the return type of Reply._solutions() must be list[tuple[list[float], datetime.timedelta]]"
    client = ScriptedClient([failed] * 20)
    failing = FailingOnceHandler(error, pause=0.05)
    logger = logging.getLogger("vantrel")
    logger.addHandler(failing)
    try:
        with caplog.at_level(logging.INFO, logger="vantrel"):
            with pytest.raises(type(error)) as raised:
                call(m0, client)
            assert raised.value is error
            assert failing.seen == [f"solve 0: RuntimeError: {text}"]
            assert len(client.calls) == 1
            assert [r.getMessage() for r in caplog.records if r.name == "vantrel"] == []
            hooks.flush()
            hooks.log(1, "next")
    finally:
        logger.removeHandler(failing)
    assert [r.getMessage() for r in caplog.records if r.name == "vantrel"] == ["next"]


def test_a_warning_turned_error_leaves_as_that_warning(models):
    _, (m0, _) = models
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(Warning) as info:
            vantrel.parallel_solve(m0, ScriptedClient([reply([0, 0, 0, 0])]))
    assert type(info.value) is Warning
    assert str(info.value) == "the length of values array in response too large; expected length is <= 3, actual 4"


def stack_codes(frame):
    """The code objects of `frame` and of the frames that called it."""
    codes = []
    while frame is not None:
        codes.append(frame.f_code)
        frame = frame.f_back
    return codes


def connections_awaiting_an_answer(url):
    """How many TCP connections of this process to the peer at `url` are
    open with nothing received on them: requests whose answer has not come
    (the peer closes each connection once it has answered)."""
    port = int(url.rsplit(":", 1)[1])
    ours = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            ours.add(os.readlink(f"/proc/self/fd/{fd}"))
        except OSError:  # closed meanwhile
            pass
    count = 0
    with open("/proc/self/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            remote_port = int(fields[2].split(":")[1], 16)
            received = int(fields[4].split(":")[1], 16)
            # State 01: established, no end of the stream from the peer.
            if remote_port == port and fields[3] == "01" and received == 0 and f"socket:[{fields[9]}]" in ours:
                count += 1
    return count


class ReleasedOnceTheCallHasTheError:
    """A client that raises once the engine job's request is at the peer,
    and a thread that lets the peer's held answers go once the client has
    raised and no frame of it is left on the calling thread's stack: the
    call's own code has the client's error then. `missed` names what did
    not hold as the answers went (the engine still waiting for its answer
    among them); the test asserts that it is empty."""

    acceptable_degrees = BruteForceClient.acceptable_degrees

    def __init__(self, peer):
        self.peer = peer
        self.raised = threading.Event()
        self.from_solve = False
        self.missed = ["the held answers were never let go"]
        self.caller = threading.get_ident()
        self.releaser = threading.Thread(target=self.release)
        self.releaser.start()

    def solve(self, objective, constraints, dry_run):
        self.peer.wait_for_requests(2, timeout=60)  # the engine job is in its request, whenever a worker took it
        self.from_solve = True
        self.raised.set()
        raise ClientError("at once")

    def client_on_the_stack(self):
        return type(self).solve.__code__ in stack_codes(sys._current_frames().get(self.caller))

    def release(self):
        if self.raised.wait(60):
            deadline = time.monotonic() + 60
            while self.client_on_the_stack() and time.monotonic() < deadline:
                time.sleep(0.001)
        missed = [what for what, held in [
            ("the client had not raised", self.from_solve),
            ("the client's frame was still on the calling thread", not self.client_on_the_stack()),
            ("the engine's answer had come before the call had the error",
             connections_awaiting_an_answer(self.peer.url) > 0)] if not held]
        self.peer._control("release", {})
        self.missed = missed

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.raised.set()
        self.releaser.join(timeout=150)


def test_a_failing_call_leaves_no_message_for_the_next_one(models, peer, tmp_path, caplog, hooks):
    _, (m0, _) = models
    # The engine's answer is held until the Python job has failed the call,
    # and its response copy cannot be written (a folder): its warning comes
    # after that failure.
    engine_peer.serve_sync(peer, {"json": engine_peer.RESULT, "hold": 60})
    engine = vantrel.VantrelAEClient("tok", peer.url)
    engine.write_response_data = tmp_path

    copy_warning = f"could not write the response to {tmp_path}: Is a directory"
    with caplog.at_level(logging.INFO, logger="vantrel"):
        with pytest.raises(ClientError, match="^at once$"), ReleasedOnceTheCallHasTheError(peer) as raising:
            vantrel.parallel_solve([m0, m0], [raising, engine])
        assert raising.missed == []
        assert vantrel_warnings(caplog) == [copy_warning]
        caplog.clear()
        hooks.flush()
        hooks.log(1, "next")
    assert [r.getMessage() for r in caplog.records if r.name == "vantrel"] == ["next"]


# Ctrl+C in a log handler while a failing call hands over its messages ends
# the call as Ctrl+C does: the call's own error does not hide it.
def test_ctrl_c_in_a_log_handler_wins_over_the_error_of_a_failing_call(models, peer, hooks, caplog):
    _, (m0, _) = models
    # The engine's answer is held until the Python job has failed the call:
    # its failed attempt is logged after that failure.
    engine_peer.serve_sync(peer, {"body": "not json", "hold": 60})

    interrupting = FailingOnceHandler(KeyboardInterrupt())
    logger = logging.getLogger("vantrel")
    logger.addHandler(interrupting)
    try:
        with pytest.raises(KeyboardInterrupt), ReleasedOnceTheCallHasTheError(peer) as raising:
            vantrel.parallel_solve([m0, m0], [raising, vantrel.VantrelAEClient("tok", peer.url)])
    finally:
        logger.removeHandler(interrupting)
    assert raising.missed == []
    assert interrupting.seen == ["solve 0: RuntimeError: Failed to parse JSON response: not json"]
    with caplog.at_level(logging.INFO, logger="vantrel"):
        assert hooks.flush() is True
        hooks.log(1, "next")
    assert [r.getMessage() for r in caplog.records if r.name == "vantrel"] == ["next"]


# One call of a thread `k` of THREADS against the engine at /t{k}, which
# always fails: the failed attempts are logged on pool workers, the
# "parallel k" line on the calling thread. Each call logs two lines.
CALLS_THAT_LOG = {
    # one failing job, the others dry runs; the call returns
    "parallel_solve": """
        def call(k, client):
            results = vantrel.parallel_solve([m] * THREADS, client, dry_run=[j != k for j in range(THREADS)])
            assert results[k] is None
    """,
    # two failed attempts; the call fails
    "solve": """
        def call(k, client):
            try:
                vantrel.solve(m, client, num_solves=2)
            except RuntimeError as error:
                assert str(error) == "all solves failed"
            else:
                raise AssertionError("solved")
    """,
}


# Calls on several threads at once: whichever thread hands a call's lines to
# the handlers, the call returns (or fails) only once they are out. The
# module's own handler stays: its writes to stderr let other threads run
# while a thread delivers.
@pytest.mark.parametrize("entry", list(CALLS_THAT_LOG))
def test_each_call_returns_after_its_own_messages_are_delivered(peer, entry):
    threads = 4
    for k in range(threads):
        peer.script(f"/t{k}{engine_peer.HEALTH}", {"json": {"status": "ok", "version": "1.1.0"}}, method="GET")
        peer.script(f"/t{k}{engine_peer.SYNC}", {"body": f"t{k} broken"}, method="POST")
    child = run_in_child(textwrap.dedent(f"""
        import logging, re, threading, vantrel
        THREADS, CALLS = {threads}, 500
        lock = threading.Lock()
        delivered = [0] * THREADS
        late = [0] * THREADS
        class PerCall(logging.Handler):
            def emit(self, record):
                found = re.search(r"t(\\d) broken$|^parallel (\\d): all solves failed", record.getMessage())
                with lock:
                    delivered[int(found.group(1) or found.group(2))] += 1
        logging.getLogger("vantrel").addHandler(PerCall())
        x = vantrel.VariableGenerator().array("Binary", 3)
        m = vantrel.Model(x[0] + x[1] - x[2])
    """) + textwrap.dedent(CALLS_THAT_LOG[entry]) + textwrap.dedent(f"""
        def calls(k):
            client = vantrel.VantrelAEClient("tok", {peer.url!r} + f"/t{{k}}")
            for count in range(1, CALLS + 1):
                call(k, client)
                with lock:
                    late[k] += delivered[k] < 2 * count
        workers = [threading.Thread(target=calls, args=(k,)) for k in range(THREADS)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        print("late", late, "delivered", delivered)
    """), timeout=180)
    assert child.returncode == 0, child.stderr
    assert child.stdout == f"late {[0] * threads} delivered {[1000] * threads}\n"


class OrderClient:
    """Answers `values` and records, in a list shared by the clients of one
    call, its own key and the thread that called it."""

    acceptable_degrees = BruteForceClient.acceptable_degrees

    def __init__(self, calls, key, values):
        self.calls = calls
        self.key = key
        self.values = values

    def solve(self, objective, constraints, dry_run):
        self.calls.append((self.key, threading.get_ident()))
        return reply(self.values)


class TestPythonClientsOnTheCallingThread:
    """Jobs of custom clients run one after another on the thread that called
    parallel_solve, in job order, before any pool job's result is taken."""

    def test_results_in_job_order_equal_to_a_loop_of_solve(self, models):
        _, (m0, m1) = models
        answers = [[k & 1, (k >> 1) & 1, k % 3 == 0] for k in range(4)]
        calls = []
        clients = [OrderClient(calls, k, values) for k, values in enumerate(answers)]
        jobs = [m0, m1, m1, m0]
        results = vantrel.parallel_solve(jobs, clients)
        expected = [vantrel.solve(m, ScriptedClient([reply(v)])) for m, v in zip(jobs, answers)]
        assert [[(s.objective, s.feasible) for s in r] for r in results] == \
            [[(s.objective, s.feasible) for s in r] for r in expected]
        assert calls == [(k, threading.get_ident()) for k in range(4)]

    def test_on_another_python_thread_the_jobs_run_on_that_thread(self, models):
        _, (m0, _) = models
        calls = []
        caller = threading.Thread(
            target=lambda: vantrel.parallel_solve(m0, [OrderClient(calls, k, [0, 0, 0]) for k in range(3)]))
        caller.start()
        caller.join(timeout=60)
        assert not caller.is_alive(), "the call on the other thread never returned"
        assert calls == [(k, caller.ident) for k in range(3)]

    def test_messages_come_out_in_job_order(self, models):
        _, (m0, _) = models
        # Answers longer than the model's 3 variables warn.
        clients = [OrderClient([], k, [0] * (4 + k)) for k in range(3)]
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            results = vantrel.parallel_solve(m0, clients)
        assert all(r is not None for r in results)
        assert [str(w.message) for w in caught] == [
            f"the length of values array in response too large; expected length is <= 3, actual {4 + k}"
            for k in range(3)
        ]

    def test_failed_attempts_log_in_job_order(self, models, caplog):
        _, (m0, _) = models

        class Failing(OrderClient):
            def solve(self, objective, constraints, dry_run):
                super().solve(objective, constraints, dry_run)
                return Reply([([0, 0, 0], 0)])  # an int time: a failed attempt

        with caplog.at_level(logging.INFO, logger="vantrel"):
            results = vantrel.parallel_solve(m0, [Failing([], 0, None), Failing([], 1, None)], num_solves=2)
        assert results == [None, None]
        text = "the return type of Reply._solutions() must be list[tuple[list[float], datetime.timedelta]]"
        assert vantrel_errors(caplog) == [
            f"solve 0: RuntimeError: {text}", f"solve 1: RuntimeError: {text}",
            f"solve 0: RuntimeError: {text}", f"solve 1: RuntimeError: {text}",
            "parallel 0: all solves failed. None will be put in the result.",
            "parallel 1: all solves failed. None will be put in the result.",
        ]

    def test_first_python_error_in_job_order_is_raised_and_later_jobs_do_not_run(self, models):
        _, (m0, _) = models
        calls = []

        class Raising(OrderClient):
            def solve(self, objective, constraints, dry_run):
                super().solve(objective, constraints, dry_run)
                raise ClientError(f"job {self.key}")

        with pytest.raises(ClientError, match="^job 1$"):
            vantrel.parallel_solve(m0, [OrderClient(calls, 0, [0, 0, 0]), Raising(calls, 1, None),
                                        Raising(calls, 2, None)])
        assert [key for key, _ in calls] == [0, 1]

    def test_a_client_that_solves_in_parallel_itself(self, models):
        _, (m0, m1) = models

        class Nested:
            acceptable_degrees = BruteForceClient.acceptable_degrees

            def solve(self, objective, constraints, dry_run):
                inner = vantrel.parallel_solve([m0, m1], BruteForceClient())
                assert [r.best.objective for r in inner] == [-1.0, -1.0]
                return reply([0, 0, 1])

        results = vantrel.parallel_solve([m0, m1, m0], Nested())
        assert [r.best.objective for r in results] == [-1.0, 1.0, -1.0]


def test_ctrl_c_ends_a_call_of_python_clients():
    from test_interruptible import run_child
    child = run_child("""
        import threading, time, vantrel
        class Reply:
            _solutions = [([0, 0], 0.0)]
            _response_time = _execution_time = 0.0
        class Sleepy:
            acceptable_degrees = vantrel.AcceptableDegrees({"Binary": "Quadratic"})
            def __init__(self):
                self.lock = threading.Lock()
                self.first = True
            def solve(self, objective, constraints, dry_run):
                with self.lock:
                    if self.first:
                        self.first = False
                        print("started", flush=True)
                time.sleep(0.2)
                return Reply()
        x = vantrel.VariableGenerator().array("Binary", 2)
        try:
            vantrel.parallel_solve([vantrel.Model(x[0] - x[1])] * 100, Sleepy(), concurrency=2)
            print("returned")
        except KeyboardInterrupt:
            print("KeyboardInterrupt", time.monotonic())
    """)
    # Sent once the first job runs; its 100 jobs would take 20 s.
    read_line_within(child, "started", never="the first job never started")
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, err = communicate_or_fail(child, 30, "the child did not end after Ctrl+C")
    assert child.returncode == 0, err
    assert out.startswith("KeyboardInterrupt "), f"the call did not end with KeyboardInterrupt: {out!r}"
    kind, raised = out.split()  # time.monotonic() is one clock for both
    assert kind == "KeyboardInterrupt" and float(raised) - sent < 5


# A client that enters solve(), says so on stdout and then keeps the job
# inside Python for 30 s: asleep (the interpreter lock let go) or busy.
LONG_CLIENTS = {
    "sleeping": "time.sleep(30)",
    "busy": """
        end = time.monotonic() + 30
        while time.monotonic() < end:
            pass
    """,
}


def requests_or_fail(child, peer, arrived, never, timeout=60):
    """Returns once the requests the peer has recorded pass `arrived`; kills
    the child and fails the test with `never` when it ends first or after
    `timeout` seconds (a guard only)."""
    deadline = time.monotonic() + timeout
    while not arrived(peer.requests()):
        if child.poll() is not None or time.monotonic() > deadline:
            child.kill()
            out, err = child.communicate()
            pytest.fail(f"{never}; the child said {out!r}: {err}")
        time.sleep(0.02)


def communicate_or_fail(child, timeout, failure):
    """The child's output once it ends; a child still running after `timeout`
    seconds is killed and the test fails with `failure`."""
    try:
        return child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail(failure)


def module_code(pid):
    """The address ranges of the module's machine code in process `pid`."""
    library = os.path.realpath(vantrel.__file__)
    ranges = []
    for line in read_proc(f"/proc/{pid}/maps").splitlines():
        fields = line.split(maxsplit=5)
        if len(fields) == 6 and "x" in fields[1] and fields[5] == library:
            ranges.append(tuple(int(address, 16) for address in fields[0].split("-")))
    return ranges


def main_thread_sleep_in_the_module(child, code):
    """The voluntary switches so far of the child's main thread while it
    sleeps on a futex with a return address into `code` (the module's) on
    its stack: a wait inside a call of the module, not one of Python's own
    locks. None when it does not sleep so now."""
    task = f"/proc/{child.pid}/task/{child.pid}"

    def seen():
        switches = [line for line in read_proc(f"{task}/status").splitlines()
                    if line.startswith("voluntary_ctxt_switches")]
        # The state follows the command's closing parenthesis.
        return switches, read_proc(f"{task}/stat").rsplit(")", 1)[1].split()[0], read_proc(f"{task}/syscall").split()

    try:
        before = seen()
        switches, state, call = before
        if state != "S" or call[0] != FUTEX_SYSCALL:
            return None
        pointer = int(call[-2], 16)  # the stack pointer; the frames of its callers lie above it
        maps = read_proc(f"/proc/{child.pid}/maps").splitlines()
        top = next(high for low, high in (
            (int(a, 16) for a in line.split()[0].split("-")) for line in maps) if low <= pointer < high)
        stack = read_proc(f"/proc/{child.pid}/mem", pointer, min(top - pointer, 1 << 20))
        # Read in one sleep: no switch, the same call, all along.
        if seen() != before:
            return None
    except (OSError, IndexError, ValueError, StopIteration):  # ended meanwhile
        return None
    words = array.array("Q", stack[:len(stack) // 8 * 8])
    if not any(low <= word < high for word in words for low, high in code):
        return None
    return int(switches[0].split()[1])


def interrupt_waiting_child(child):
    """Sends Ctrl+C to a child whose main thread has begun to wait in a call
    of the module, once it sleeps in that wait, and returns the lines it
    printed and how many seconds after the signal its first line came; the
    child must end with status 0. The sign: the main thread sleeps on a
    futex with the module's code on its stack, and has woken and slept there
    again (the wait's slices, each of which looks at Ctrl+C); a wait of
    Python's own, before or after the call, has no such frames and does not
    wake. Its other threads must take no interpreter lock meanwhile: the
    main thread would wait for it there too."""
    code, first = [], []

    def woke_in_the_module_wait():
        try:
            code[:] = code or module_code(child.pid)
        except OSError:  # the child has ended
            return False
        now = main_thread_sleep_in_the_module(child, code)
        if now is None:
            first.clear()
            return False
        first[:] = first or [now]
        return now > first[0]

    wait_until(woke_in_the_module_wait, "the child's main thread never waited in a call of the module", 60, child)
    child.send_signal(signal.SIGINT)
    sent = time.monotonic()
    answered = select.select([child.stdout], [], [], 10)[0]
    seconds = time.monotonic() - sent
    out, err = communicate_or_fail(child, 30, "the child hung after Ctrl+C")
    assert answered and child.returncode == 0, err
    return out.splitlines(), seconds


@pytest.mark.parametrize("kind", list(LONG_CLIENTS))
def test_ctrl_c_in_a_python_client_ends_the_call_and_the_pool_serves_the_next_call(kind):
    from test_interruptible import run_child
    body = textwrap.indent(textwrap.dedent(LONG_CLIENTS[kind]).strip(), " " * 16)
    child = run_child("""
        import sys, time, vantrel
        class Reply:
            _solutions = [([1, 0], 0.0)]
            _response_time = _execution_time = 0.0
        class Long:
            acceptable_degrees = vantrel.AcceptableDegrees({"Binary": "Quadratic"})
            calls = 0
            def solve(self, objective, constraints, dry_run):
                Long.calls += 1
                sys.stdout.write("inside\\n")
                sys.stdout.flush()
BODY
                return Reply()
        class Quick(Long):
            def solve(self, objective, constraints, dry_run):
                return Reply()
        x = vantrel.VariableGenerator().array("Binary", 2)
        m = vantrel.Model(x[0] - x[1])
        try:
            vantrel.parallel_solve([m] * 6, Long(), concurrency=2)
            print("returned")
        except KeyboardInterrupt:
            print("KeyboardInterrupt", time.monotonic(), flush=True)
        time.sleep(0.3)
        print("calls", Long.calls)
        print("next", [r.best.objective for r in vantrel.parallel_solve([m] * 3, Quick(), concurrency=2)])
    """.replace("BODY", body))
    # The jobs run one after another on the calling thread: Python raises
    # Ctrl+C inside the first client, and no later job starts.
    read_line_within(child, "inside", never="the first client was never called")
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, err = communicate_or_fail(child, 20, "the child did not end")
    assert child.returncode == 0, err
    assert "leaked" not in err and "Fatal" not in err, err
    lines = out.splitlines()
    name, raised = lines[0].split()  # time.monotonic() is one clock for both
    assert name == "KeyboardInterrupt" and float(raised) - sent < 10
    assert lines[1:] == ["calls 1", "next [1.0, 1.0, 1.0]"]


@pytest.mark.parametrize("jobs, concurrency", [(8, 0), (9, 8), (5, 2)])
def test_a_client_that_waits_for_a_parallel_solve_on_another_thread(jobs, concurrency):
    # Every worker may be inside such a client: the inner jobs still run.
    from test_interruptible import run_child
    child = run_child(f"""
        import threading, vantrel
        class Reply:
            _solutions = [([1, 0], 0.0)]
            _response_time = _execution_time = 0.0
        class Inner:
            acceptable_degrees = vantrel.AcceptableDegrees({{"Binary": "Quadratic"}})
            def solve(self, objective, constraints, dry_run):
                return Reply()
        class Outer(Inner):
            def solve(self, objective, constraints, dry_run):
                found = []
                helper = threading.Thread(target=lambda: found.extend(vantrel.parallel_solve([m] * 2, Inner())))
                helper.start()
                helper.join()
                assert [r.best.objective for r in found] == [1.0, 1.0]
                return Reply()
        x = vantrel.VariableGenerator().array("Binary", 2)
        m = vantrel.Model(x[0] - x[1])
        results = vantrel.parallel_solve([m] * {jobs}, Outer(), concurrency={concurrency})
        print([r.best.objective for r in results])
    """)
    out, err = communicate_or_fail(child, 30, "the call never returned")
    assert child.returncode == 0, err
    assert out == f"{[1.0] * jobs}\n"


def test_ctrl_c_that_stops_a_service_request_ends_a_call_that_also_waits_for_a_python_client(peer):
    # Ctrl+C comes while the Python client's job sleeps on the calling thread
    # and the service's job waits for an answer that the peer gives only after
    # 30 s: the call ends at once, the service's request stopped with it.
    import sqbm_peer
    from test_interruptible import run_child
    sqbm_peer.mount(peer)
    peer.script(sqbm_peer.BASE + "/solver/qubo", {"delay": 30, "status": 503, "body": "busy"}, method="POST")
    child = run_child(f"""
        import sys, time, vantrel, sqbm_peer
        class Sleepy:
            acceptable_degrees = vantrel.AcceptableDegrees({{"Binary": "Quadratic"}})
            def solve(self, objective, constraints, dry_run):
                sys.stdout.write("inside\\n")
                sys.stdout.flush()
                time.sleep(30)
        service = vantrel.ToshibaSQBM2Client(sqbm_peer.TOKEN, {peer.url!r} + sqbm_peer.BASE)
        x = vantrel.VariableGenerator().array("Binary", 2)
        m = vantrel.Model(x[0] * x[1] - x[0])
        try:
            vantrel.parallel_solve(m, [Sleepy(), service])
            print("returned")
        except KeyboardInterrupt:
            print("KeyboardInterrupt", time.monotonic())
    """)
    read_line_within(child, "inside", never="the Python client was never called")
    solving = sqbm_peer.BASE + "/solver/qubo"
    requests_or_fail(child, peer, lambda requests: any(r.path.split("?")[0] == solving for r in requests),
                     "the service's solve request never reached the peer")
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, err = communicate_or_fail(child, 20, "the child did not end")
    assert child.returncode == 0, err
    name, raised = out.split()  # time.monotonic() is one clock for both
    assert name == "KeyboardInterrupt" and float(raised) - sent < 10


# A custom client that answers at once, and a model for it; children that
# test threads start from this.
QUICK_CLIENT = """
import sys, threading, time, vantrel
class Reply:
    _solutions = [([1, 0], 0.0)]
    _response_time = _execution_time = 0.0
class Quick:
    acceptable_degrees = vantrel.AcceptableDegrees({"Binary": "Quadratic"})
    def solve(self, objective, constraints, dry_run):
        return Reply()
x = vantrel.VariableGenerator().array("Binary", 2)
m = vantrel.Model(x[0] - x[1])
failures = []
def solving(concurrency, rounds=None, stop=None):
    try:
        while (stop is None or not stop.is_set()) and (rounds is None or rounds > 0):
            results = vantrel.parallel_solve([m] * 6, Quick(), concurrency=concurrency)
            assert [r.best.objective for r in results] == [1.0] * 6
            rounds = None if rounds is None else rounds - 1
    except BaseException as error:
        failures.append(repr(error))
"""


class TestCallsOnSeveralThreads:
    """parallel_solve of Python clients from several threads at once, and
    set_num_threads beside them: every call ends with its results."""

    def test_two_threads_with_different_concurrency(self):
        child = run_in_child(QUICK_CLIENT + textwrap.dedent("""
            threads = [threading.Thread(target=solving, args=(c, 3000)) for c in (4, 0)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            print("failures", failures)
        """), timeout=120)
        assert child.returncode == 0, child.stderr
        assert child.stdout == "failures []\n"

    def test_set_num_threads_in_a_loop_beside_running_python_jobs(self):
        child = run_in_child(QUICK_CLIENT + textwrap.dedent("""
            stop = threading.Event()
            thread = threading.Thread(target=solving, args=(4, None, stop))
            thread.start()
            for k in range(400):
                vantrel.set_num_threads(1 + k % 8)
            stop.set()
            thread.join()
            vantrel.set_num_threads(0)
            print("failures", failures)
        """), timeout=120)
        assert child.returncode == 0, child.stderr
        assert child.stdout == "failures []\n"


# Clients whose every call takes 0.3 s and is counted in `Counting.calls`;
# the first one says so on stdout.
COUNTED_CALLS = {
    "custom client": """
        class Reply:
            _solutions = [([1, 0], 0.0)]
            _response_time = _execution_time = 0.0
        class Client:
            acceptable_degrees = vantrel.AcceptableDegrees({"Binary": "Quadratic"})
            def solve(self, objective, constraints, dry_run):
                Counting.count()
                return Reply()
        client = Client()
    """,
    "D-Wave sampler": """
        import dwave.system.samplers
        from dwave_peer import recording_sampler
        class Sampler(recording_sampler()):
            def sample_qubo(self, Q, **kwargs):
                Counting.count()
                return super().sample_qubo(Q, **kwargs)
        dwave.system.samplers.DWaveSampler = Sampler
        client = vantrel.DWaveSamplerClient()
    """,
}


@pytest.mark.parametrize("kind", list(COUNTED_CALLS))
def test_after_ctrl_c_no_further_client_call_starts(kind):
    from test_interruptible import run_child
    child = run_child(textwrap.dedent("""
        import threading, time, vantrel
        class Counting:
            lock = threading.Lock()
            calls = 0
            @staticmethod
            def count():
                with Counting.lock:
                    Counting.calls += 1
                    if Counting.calls == 1:
                        print("inside", flush=True)
                time.sleep(0.3)
    """) + textwrap.dedent(COUNTED_CALLS[kind]) + textwrap.dedent("""
        x = vantrel.VariableGenerator().array("Binary", 2)
        try:
            vantrel.parallel_solve([vantrel.Model(x[0] * x[1] - x[0])] * 3, client, num_solves=20, concurrency=2)
            print("returned")
        except KeyboardInterrupt:
            with Counting.lock:
                seen = Counting.calls
            time.sleep(1.5)  # five more calls of each running job, were they made
            with Counting.lock:
                print("calls after Ctrl+C", Counting.calls - seen)
    """))
    read_line_within(child, "inside", never="the client was never called")
    child.send_signal(signal.SIGINT)
    out, err = communicate_or_fail(child, 30, "the child did not end")
    assert child.returncode == 0, err
    assert out == "calls after Ctrl+C 0\n"


def test_ctrl_c_during_the_conversions_ends_the_call_at_the_next_one(peer):
    # The engine job waits for its service, so Ctrl+C comes while a call
    # holds the SIGINT watch. The Python client's degrees take 0.3 s to read,
    # once per conversion; the first read waits until the engine's request
    # has reached the service, the third until Ctrl+C ends it.
    from test_interruptible import run_child
    engine_peer.serve_sync(peer, {"json": engine_peer.RESULT, "delay": 30})
    child = run_child(f"""
        import sys, time, vantrel
        class Slow:
            conversions = 0
            @property
            def acceptable_degrees(self):
                if Slow.conversions == 0:
                    sys.stdin.readline()
                Slow.conversions += 1
                print("converting", Slow.conversions, flush=True)
                time.sleep(30 if Slow.conversions == 3 else 0.3)
                return vantrel.AcceptableDegrees({{"Binary": "Quadratic"}})
            def solve(self, objective, constraints, dry_run):
                time.sleep(30)
        engine = vantrel.VantrelAEClient("tok", {peer.url!r})
        x = vantrel.VariableGenerator().array("Binary", 3)
        try:
            vantrel.parallel_solve(x[0] * x[1] - x[2], [engine] + [Slow()] * 40)
            print("returned")
        except KeyboardInterrupt:
            print("KeyboardInterrupt after", Slow.conversions, "conversions")
    """, stdin=subprocess.PIPE)
    requests_or_fail(child, peer, lambda requests: any(r.path == engine_peer.SYNC for r in requests),
                     "the engine's request never came")
    child.stdin.write("go\n")
    child.stdin.flush()
    for k in range(1, 4):
        read_line_within(child, f"converting {k}", never=f"conversion {k} never began")
    child.send_signal(signal.SIGINT)
    out, err = communicate_or_fail(child, 30, "the child did not end")
    assert child.returncode == 0, err
    # The conversion under way when the signal came ends, and no other begins
    # (instead of all 40).
    ending, count, unit = out.splitlines()[-1].rsplit(" ", 2)
    assert (ending, unit) == ("KeyboardInterrupt after", "conversions")
    assert int(count) == 3, out
