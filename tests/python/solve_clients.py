"""Custom clients for the solve tests: a scripted one that plays a given answer
per attempt, a brute-force one that enumerates every binary assignment of the
intermediate model, and one backed by dwave-samplers' simulated annealing;
and the readers of the module's log records that those tests check.

Each client follows the custom-client protocol: `acceptable_degrees`, and
`solve(objective, constraints, dry_run)` returning an object with
`_solutions`, `_response_time` and `_execution_time`.
"""

import datetime
import itertools
import logging
import math

import vantrel


def vantrel_errors(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "vantrel" and r.levelno == logging.ERROR]


def vantrel_warnings(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "vantrel" and r.levelno == logging.WARNING]


def degrees(objective, equality=None, inequality=None):
    return vantrel.AcceptableDegrees(objective, equality or {}, inequality or {})


BINARY_QUADRATIC = {"Binary": "Quadratic"}


class Reply:
    """What a client's solve returns; any attribute may be overridden."""

    def __init__(self, solutions, response_time=0.5, execution_time=datetime.timedelta(milliseconds=3)):
        self._solutions = solutions
        self._response_time = response_time
        self._execution_time = execution_time


class ClientError(RuntimeError):
    """Raised by a scripted client's solve: a Python error, never a failed attempt."""


class ScriptedClient:
    """Plays one entry of `script` per call of solve; an entry is a Reply, an
    exception to raise, or a callable of (objective, constraints) giving either."""

    def __init__(self, script, acceptable=None):
        self.script = list(script)
        self.acceptable_degrees = degrees(acceptable or BINARY_QUADRATIC)
        self.calls = []

    def solve(self, objective, constraints, dry_run):
        self.calls.append((objective, constraints, dry_run))
        if dry_run:
            return "ignored"
        entry = self.script[len([c for c in self.calls if not c[2]]) - 1]
        if callable(entry) and not isinstance(entry, Reply):
            entry = entry(objective, constraints)
        if isinstance(entry, BaseException):
            raise entry
        return entry


def evaluate_terms(terms, assignment):
    """The value of an as_dict() polynomial under values by variable id."""
    return sum(c * math.prod(assignment[i] for i in key) for key, c in terms.items())


def unconstrained(objective, constraints):
    """The objective with every constraint's weighted penalty added, as a
    client that takes no constraints sees the model."""
    return vantrel.Model(objective, constraints).to_unconstrained_poly()


TOLERANCE = 1e-9

HOLDS = {
    "EQ": lambda v, b: abs(v - b) <= TOLERANCE,
    "LE": lambda v, b: v <= b + TOLERANCE,
    "GE": lambda v, b: v >= b - TOLERANCE,
    "LT": lambda v, b: v < b - TOLERANCE,
    "GT": lambda v, b: v > b + TOLERANCE,
    "BW": lambda v, b: b[0] - TOLERANCE <= v <= b[1] + TOLERANCE,
}


class BruteForceClient:
    """Minimises the intermediate objective subject to every intermediate
    constraint, held exactly, over every assignment of its Binary (0, 1) and
    Ising (-1, 1) variables. The penalties' own variables (slacks) are
    enumerated too, so they may take any value."""

    acceptable_degrees = degrees(BINARY_QUADRATIC)

    def __init__(self, acceptable=None):
        if acceptable is not None:
            self.acceptable_degrees = degrees(acceptable)

    def solve(self, objective, constraints, dry_run):
        variables = {v.id: v for v in objective.variables}
        conditions = []
        for c in constraints:
            left, op, bound = c.conditional
            variables.update({v.id: v for v in left.variables})
            conditions.append((left.as_dict(), HOLDS[op], bound))
        assert all(str(v.type) in ("Binary", "Ising") for v in variables.values())
        ids = sorted(variables)
        domains = [(0, 1) if str(variables[i].type) == "Binary" else (-1, 1) for i in ids]
        n = max(ids) + 1 if ids else 0
        terms = objective.as_dict()
        best, best_value = [0] * n, None
        for bits in itertools.product(*domains):
            assignment = [0] * n
            for i, b in zip(ids, bits):
                assignment[i] = b
            if not all(holds(evaluate_terms(left, assignment), bound) for left, holds, bound in conditions):
                continue
            value = evaluate_terms(terms, assignment)
            if best_value is None or value < best_value:
                best, best_value = assignment, value
        return Reply([(best, 0.0)])


class AnnealingClient:
    """dwave-samplers' simulated annealing over the intermediate objective
    plus the constraints' penalties."""

    acceptable_degrees = degrees({"Binary": "Quadratic"})

    def __init__(self, num_reads=20, seed=7):
        self.num_reads = num_reads
        self.seed = seed

    def solve(self, objective, constraints, dry_run):
        import dimod
        from dwave.samplers import SimulatedAnnealingSampler

        linear, quadratic, offset = {}, {}, 0.0
        for key, c in unconstrained(objective, constraints).as_dict().items():
            if len(key) == 0:
                offset += c
            elif len(key) == 1:
                linear[key[0]] = linear.get(key[0], 0.0) + c
            else:
                quadratic[key] = quadratic.get(key, 0.0) + c
        bqm = dimod.BinaryQuadraticModel(linear, quadratic, offset, dimod.BINARY)
        if dry_run:
            return None
        started = datetime.datetime.now()
        sampleset = SimulatedAnnealingSampler().sample(bqm, num_reads=self.num_reads, seed=self.seed)
        elapsed = datetime.datetime.now() - started
        n = max(bqm.variables) + 1 if bqm.num_variables else 0
        solutions = []
        for sample in sampleset.samples():
            values = [0] * n
            for v, b in sample.items():
                values[v] = b
            solutions.append((values, elapsed))
        return Reply(solutions, response_time=elapsed, execution_time=elapsed.total_seconds())
