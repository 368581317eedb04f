"""A first look at vantrel: variables, polynomials, evaluation and substitution."""
import pathlib
import tempfile
import warnings

import numpy as np

import vantrel

print("vantrel", vantrel.__version__)

# Process-wide options: at most two cores for parallel work, a fixed seed for
# the randomised encodings, six significant digits when printing.
vantrel.set_num_threads(2)
vantrel.set_seed(42)
vantrel.set_printoptions(precision=6)

# Every variable comes from a generator; its polynomials share its variables.
gen = vantrel.VariableGenerator()
x = gen.scalar("Binary", name="x")
y = gen.scalar("Integer", bounds=(0, 5), name="y")
s = gen.scalar("Ising")
print(gen)

# Polynomials follow each kind's rules: x*x = x for Binary, s*s = 1 for Ising.
objective = 3 * x * y - 2 * y**2 + (x + s) ** 2 + 1.5
print("objective:", objective)
print("degree:", objective.degree(), "terms:", len(objective))
print("as dict:", objective.as_dict())

# Substitute numbers or polynomials for variables, all at once.
print("with y = 2:", objective.substitute({y: 2}))
print("swapping x and s:", (x - s).substitute({x: s, s: x}))

# A fully substituted polynomial is a constant.
value = objective.substitute({x: 1, y: 2, s: -1})
print("value at x=1, y=2, s=-1:", float(value))

# Arrays of polynomials index, broadcast and reduce like NumPy arrays.
q = gen.array("Binary", (3, 4), name="q")
print("q =")
print(q)
row_sums = q.sum(axis=1)
print("row sums:", row_sums)
shifted = q + [10, 20, 30, 40]  # broadcasts along the rows
print("q[1, 1] + 20 =", shifted[1, 1])
print("q.T shape:", q.T.shape, "q[:, 1:3] shape:", q[:, 1:3].shape)
constants = vantrel.PolyArray([[1.5, 2.0], [3.0, 4.25]])
print("constant array to NumPy:", constants.to_numpy().tolist())

# A small constrained model: assign 3 workers to 3 tasks, one task each and
# one worker per task, at the least total cost.
cost = [[4.0, 1.0, 3.0], [2.0, 0.0, 5.0], [3.0, 2.0, 2.0]]
n = len(cost)
a = gen.array("Binary", (n, n), name="a")  # a[w, t] = 1: worker w does task t
# Three ways to the same cost, each building the polynomial once:
# einsum over the NumPy cost matrix and the variables, vantrel.sum over a
# generator of terms, and PolyArray.sum of an element-wise product.
total_cost = vantrel.einsum("wt,wt->", np.array(cost), a)
assert total_cost == vantrel.sum(cost[w][t] * a[w, t] for w in range(n) for t in range(n))
assert total_cost == (a * np.array(cost)).sum()
print("total cost:", total_cost)

# A quadratic objective from a NumPy matrix: x @ Q @ x is one Poly, the same
# as its einsum form.
Q = np.array([[-3.0, 2.0, 0.0], [0.0, -1.0, 4.0], [1.0, 0.0, -2.0]])
y = gen.array("Binary", 3, name="y")
quadratic = y @ Q @ y
assert quadratic == vantrel.einsum("i,ij,j->", y, Q, y)
print("y @ Q @ y:", quadratic)
one_task_each = vantrel.one_hot(a, "worker", axis=1)
one_worker_each = vantrel.one_hot(a, "task", axis=0)
model = total_cost + one_task_each + one_worker_each
model.constraints *= 10  # penalties must outweigh any saving in cost
print(model)
print("variables:", len(model.variables))

# A solver that takes no constraints gets the objective with the penalties added.
unconstrained = model.to_unconstrained_poly()
print("unconstrained objective:", unconstrained)

# Every assignment of the 9 binaries, checked by brute force: the cheapest
# one meets every constraint and has no penalty left.
best_value, best_assignment = None, None
for bits in range(2 ** (n * n)):
    values = {a[w, t]: (bits >> (w * n + t)) & 1 for w in range(n) for t in range(n)}
    value = float(unconstrained.substitute(values))
    if best_value is None or value < best_value:
        best_value, best_assignment = value, values
assert all(c.is_satisfied(best_assignment) for c in model.constraints)
print("best assignment:", {str(v): bit for v, bit in best_assignment.items() if bit})
print("its cost:", best_value)

# Solving it for real: solve() converts the model for the solver, sends it and
# maps the answers back to our own variables. Any object that follows the
# custom-client protocol can be the solver; this one hands the converted
# model to dwave-samplers' simulated annealing, which runs on this machine.
import datetime
import types

import dimod
from dwave.samplers import SimulatedAnnealingSampler


class SimulatedAnnealingClient:
    # Binary variables up to quadratic terms, and no constraints: solve()
    # encodes and reduces the model to this, the constraints becoming
    # penalties the client adds to the objective.
    acceptable_degrees = vantrel.AcceptableDegrees({"Binary": "Quadratic"})

    def __init__(self, seed=1):
        # Every solve anneals from a new seed, so the solves of
        # num_solves=2 are two runs, not one run twice; the first seed
        # keeps the whole sequence repeatable.
        self.seeds = np.random.default_rng(seed)

    def solve(self, objective, constraints, dry_run):
        poly = vantrel.Model(objective, constraints).to_unconstrained_poly()
        bqm = dimod.BinaryQuadraticModel("BINARY")
        for key, coefficient in poly.as_dict().items():
            if len(key) == 0:
                bqm.offset += coefficient
            elif len(key) == 1:
                bqm.add_linear(key[0], coefficient)
            else:
                bqm.add_quadratic(key[0], key[1], coefficient)
        if dry_run:
            return None
        started = datetime.datetime.now()
        seed = int(self.seeds.integers(2**31))
        samples = SimulatedAnnealingSampler().sample(bqm, num_reads=20, seed=seed)
        elapsed = datetime.datetime.now() - started
        size = max(bqm.variables) + 1
        answers = []
        for sample in samples.samples():
            values = [0] * size
            for variable, value in sample.items():
                values[variable] = value
            answers.append((values, elapsed))
        # What solve returns: the answers, each a list of floats in
        # intermediate-variable order with the time it was found, and two times.
        return types.SimpleNamespace(_solutions=answers, _response_time=elapsed, _execution_time=elapsed)


result = vantrel.solve(model, SimulatedAnnealingClient(), num_solves=2)
best = result.best
print("solves:", result.num_solves, "feasible solutions:", len(result))
print("annealed assignment:", {str(v): int(best.values[v]) for v in a.flatten() if best.values[v]})
print("its objective:", best.objective, "feasible:", best.feasible)
assert best.feasible and best.objective == best_value

# A solver working through Python runs jobs one after another; parallel_solve
# takes many (model, client) jobs at once and returns one Result per job.
cheaper = [[c * 0.5 for c in row] for row in cost]
costs = [cost, cheaper]
models = []
for table in costs:
    objective = vantrel.Poly()
    for w in range(n):
        for t in range(n):
            objective += table[w][t] * a[w, t]
    job = objective + one_task_each + one_worker_each
    models.append(job)
for job_result in vantrel.parallel_solve(models, SimulatedAnnealingClient()):
    print("parallel job best objective:", job_result.best.objective)

# Arrays evaluate at a solution's values; where picks between two arrays.
chosen = vantrel.PolyArray([[float(best_assignment[a[w, t]]) for t in range(n)] for w in range(n)])
print("assignment matrix:", chosen.to_numpy().tolist())
print("cost of each worker's task:", vantrel.where(chosen.to_numpy() > 0, np.array(cost), 0).sum(axis=1))

# Models travel as LP and QPLIB files. Weights are not part of either format:
# the save warns about them, and the loaded constraints weigh 1 again.
with tempfile.TemporaryDirectory() as folder:
    for save, load, suffix in [(vantrel.save_lp, vantrel.load_lp, "lp"),
                               (vantrel.save_qplib, vantrel.load_qplib, "qplib")]:
        path = pathlib.Path(folder) / f"assignment.{suffix}"
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            save(model, path)
        # The warning names each weighted constraint on a line of its own:
        # its heading and first entry show what it says.
        heading, first, *others = str(caught[0].message).split("\n")
        print(f"{suffix}: {path.stat().st_size} bytes; {heading}")
        print(first)
        if others:
            print(f"  ... and {len(others)} more")
        loaded, loaded_gen = load(path)
        names = {v.id: v.name for v in loaded.objective.variables}
        assert {tuple(names[i] for i in key): c for key, c in loaded.objective.as_dict().items()} == {
            (str(a[w, t]),): cost[w][t] for w in range(n) for t in range(n) if cost[w][t]}
        assert [c.label for c in loaded.constraints] == [c.label for c in model.constraints]
        # Variables of the returned generator combine with the loaded model.
        extra = loaded_gen.scalar("Binary", name="extra")
        print(f"{suffix}: loaded back {len(loaded.constraints)} constraints;",
              "objective plus a new variable has", len(loaded.objective + extra), "terms")
