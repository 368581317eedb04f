"""Answers of the web-service clients whose values lie outside the domain of
the variable they set, each from its service on the local peer: the attempt
fails naming the variable and the value, and counts as a failed attempt."""

import logging

import pytest

import vantrel
import brellwin_peer
import engine_peer
import hitachi_peer
import sqbm_peer
from solve_clients import vantrel_errors


def sqbm(peer, values):
    sqbm_peer.mount(peer)
    answers = [{"json": {"value": 0, "result": v, "others": [], "time": 1, "wait": 0, "runs": 1, "count": 1}}
               for v in values]
    peer.script(sqbm_peer.BASE + "/solver/qubo", *answers, method="POST")
    return sqbm_peer.client(peer)


def legacy(peer, values):
    brellwin_peer.mount(peer)
    answers = [{"json": {"execution_time": {"annealing_time": 1, "queue_time": 0, "cpu_time": 1, "time_stamps": [1]},
                         "energies": [0], "spins": [v], "feasibilities": [True], "execution_parameters": {},
                         "message": ""}} for v in values]
    peer.script(brellwin_peer.BASE + "/solve", *answers, method="POST")
    return brellwin_peer.client(peer)


def engine(peer, values):
    engine_peer.serve_sync(peer, *(dict(engine_peer.RESULT, solutions=[dict(engine_peer.SOLUTION, values=v)])
                                   for v in values))
    return vantrel.VantrelAEClient("tok", peer.url)


# The first answer of each script is hostile; the second is sound.
CASES = [
    pytest.param(sqbm, "Binary", [[7, 1], [0, 1]], "Binary variable q_0 the value 7", id="sqbm 7"),
    pytest.param(sqbm, "Binary", [[0.5, 1], [0, 1]], "Binary variable q_0 the value 0.5", id="sqbm 0.5"),
    pytest.param(sqbm, "Binary", [[-1, 1], [0, 1]], "Binary variable q_0 the value -1", id="sqbm -1"),
    pytest.param(sqbm, "Binary", [[0, 2], [0, 1]], "Binary variable q_1 the value 2", id="sqbm second"),
    pytest.param(legacy, "Binary", [[7, 1], [0, 1]], "Binary variable q_0 the value 7", id="legacy 7"),
    pytest.param(legacy, "Binary", [[1, -1], [0, 1]], "Binary variable q_1 the value -1", id="legacy -1"),
    pytest.param(engine, "Binary", [[1, 0, 7], [1, 0, 1]], "Binary variable q_2 the value 7", id="engine 7"),
    pytest.param(engine, "Binary", [[1, -1, 1], [1, 0, 1]], "Binary variable q_1 the value -1", id="engine -1"),
]


def model(kind, size=3):
    x = vantrel.VariableGenerator().array(kind, size, name="q" if kind == "Binary" else "s")
    return vantrel.Model(sum(x[i] * x[(i + 1) % size] for i in range(size)) - x[0])


def message(what):
    return f"the answer gives {what}, outside its domain"


@pytest.mark.parametrize("service, kind, values, what", CASES)
class TestOutOfDomain:
    def test_single_attempt_fails(self, peer, fast_retries, service, kind, values, what):
        client = service(peer, values)
        with pytest.raises(RuntimeError) as error:
            vantrel.solve(model(kind), client)
        assert str(error.value) == message(what)

    def test_counts_as_a_failed_attempt(self, peer, fast_retries, caplog, service, kind, values, what):
        client = service(peer, values)
        with caplog.at_level(logging.INFO, logger="vantrel"):
            result = vantrel.solve(model(kind), client, num_solves=2, filter_solution=False)
        assert vantrel_errors(caplog) == [f"solve 0: RuntimeError: {message(what)}", "1 cases out of 2 solves failed"]
        [attempt] = result.split
        assert len(attempt.solutions) == 1


def test_hitachi_spin_at_a_used_node(peer, fast_retries, caplog):
    hitachi_peer.mount(peer, forced_spin=7)
    client = hitachi_peer.client(peer)
    with caplog.at_level(logging.INFO, logger="vantrel"):
        with pytest.raises(RuntimeError, match="^all solves failed$"):
            vantrel.solve(model("Ising", 2), client, num_solves=2)
    assert vantrel_errors(caplog) == [f"solve {i}: RuntimeError: {message('Ising variable s_0 the value 7')}"
                                      for i in (0, 1)]


def test_sound_answers_still_solve(peer, fast_retries):
    hitachi_peer.mount(peer)
    result = vantrel.solve(model("Ising", 2), hitachi_peer.client(peer))
    assert result.best.feasible and result.best.objective == -3
