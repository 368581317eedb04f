"""The README's code that a new user copies: the custom client and the
travelling-salesman tour must run as written, and the tour's size be a tour's."""
import gc
import pathlib
import re

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def python_block_after(heading):
    text = README.read_text(encoding="utf-8")
    start = text.index(heading)
    match = re.compile(r"```python\n(.*?)```", re.S).search(text, start)
    assert match, f"no python block after {heading!r}"
    return match.group(1)


@pytest.fixture
def readme_client():
    """The names the README's client block defines, run as a script would."""
    namespace = {}
    exec(compile(python_block_after("### A client of your own"), "README.md", "exec"), namespace)
    yield namespace
    # Its classes and functions refer to the namespace: break the cycles now
    # rather than leave the objects to the collector at exit.
    namespace.clear()
    gc.collect()


def test_the_smallest_custom_client_solves_its_model(readme_client):
    best = readme_client["result"].best
    assert best.feasible and best.objective == 1.0
    assert [best.values[v] for v in readme_client["q"]] == [1.0, 0.0, 0.0]


def test_a_client_that_ignores_the_constraints_finds_nothing_feasible(readme_client):
    vantrel = readme_client["vantrel"]

    class IgnoringClient(readme_client["BruteForceClient"]):
        def solve(self, objective, constraints, dry_run):
            return super().solve(objective, vantrel.ConstraintList(), dry_run)

    result = vantrel.solve(readme_client["model"], IgnoringClient())
    with pytest.raises(RuntimeError, match="^result has no feasible solution$"):
        result.best


def test_constraints_within_the_accepted_degrees_come_without_penalty(readme_client):
    # The README's two sorts: a linear equality that the client accepts is its
    # own to enforce (empty penalty); a quadratic inequality beyond its linear
    # inequality degree comes with a penalty that holds it.
    vantrel = readme_client["vantrel"]
    q = readme_client["q"]
    model = vantrel.Model(q[0] + q[1], vantrel.one_hot(q) + vantrel.less_equal(q[0] * q[1] + q[2], 1))
    seen = []

    class Recorder:
        acceptable_degrees = vantrel.AcceptableDegrees(
            {"Binary": "Quadratic"}, {"Binary": "Linear"}, {"Binary": "Linear"})

        def solve(self, objective, constraints, dry_run):
            seen.extend((str(c), c.penalty) for c in constraints)

    vantrel.solve(model, Recorder(), dry_run=True)
    (equality, equality_penalty), (inequality, inequality_penalty) = seen[:2]
    assert "==" in equality and "<=" in inequality
    assert equality_penalty == 0 and len(equality_penalty) == 0
    assert len(inequality_penalty) > 0


def test_a_client_that_changes_the_model_leaves_the_scores_as_the_solve_began(readme_client):
    vantrel, q, model = (readme_client[name] for name in ("vantrel", "q", "model"))

    class ChangingClient(readme_client["BruteForceClient"]):
        def solve(self, objective, constraints, dry_run):
            nonlocal model
            model += 100 * q[0]
            model += vantrel.equal_to(q[0], 0, "late")
            return super().solve(objective, constraints, dry_run)

    best = vantrel.solve(model, ChangingClient()).best
    assert best.feasible and best.objective == 1.0
    assert [best.values[v] for v in q] == [1.0, 0.0, 0.0]
    assert str(model.objective) == "101 q_0 + 2 q_1 + 3 q_2" and model.constraints[-1].label == "late"


def test_the_travelling_salesman_tour_has_every_leg_back_to_the_first_city():
    namespace = {}
    exec(compile(python_block_after("## Building large objectives"), "README.md", "exec"), namespace)
    vantrel, d, q, n = (namespace[name] for name in ("vantrel", "d", "q", "n"))
    # Step t goes on to step t + 1, and the last step back to step 0.
    legs = vantrel.sum(d[i, j] * q[t, i] * q[(t + 1) % n, j] for t in range(n) for i in range(n) for j in range(n))
    assert namespace["tour"] == legs


def test_the_size_given_for_the_tour_is_that_of_a_tour():
    # One term per step and pair of cities: each pairs two distinct variables.
    text = README.read_text(encoding="utf-8")
    match = re.search(r"travelling-salesman tour\s+below at (\d+) cities, ([\d,]+) terms", text)
    assert match, "the README gives no size of the tour"
    cities, terms = int(match.group(1)), int(match.group(2).replace(",", ""))
    assert terms == cities ** 3
