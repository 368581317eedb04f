"""The README's code that a new user copies: the custom client must run as written."""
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
