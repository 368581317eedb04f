"""Result, Result.Solution, the solution and value lists, the split view and
client results, on Results that the test hooks build from plain data."""
import datetime
import gc
import math

import pytest

import vantrel
from vantrel import VariableGenerator

from helpers import IndexLike, LayoutPrinter

nan, inf = math.nan, math.inf
ms = lambda x: datetime.timedelta(milliseconds=x)  # noqa: E731


@pytest.fixture
def gen():
    return VariableGenerator()


@pytest.fixture
def ab(gen):
    return gen.scalar("Binary", name="a"), gen.scalar("Real", name="b")


def sol(a_value, objective, feasible, time=1.0):
    """A solution over (a, b) whose b value tags it."""
    return ([a_value, objective * 10], objective, feasible, time)


def make(hooks, ab, solves, **kw):
    return hooks.make_result(solves, ab[0], model=vantrel.Model(ab[0] + ab[1]), **kw)


def objectives(seq):
    return [s.objective for s in seq]


# Solve 0: feasible 3, infeasible 1, feasible 2; solve 1: infeasible 0.5, feasible -1; solve 2: feasible 7.
SOLVES = [
    [sol(1, 3.0, True), sol(0, 1.0, False), sol(1, 2.0, True)],
    [sol(0, 0.5, False), sol(1, -1.0, True)],
    [sol(1, 7.0, True)],
]


class TestSolution:
    def test_forms(self, hooks, ab):
        r = make(hooks, ab, [[([1.0, 0.5], 1.5, True, 1.5)]])
        s = r.best
        assert repr(s) == (
            'Solution({"values": Values({Poly(a): 1, Poly(b): 0.5}), "feasible": true, "objective": 1.5, '
            '"time": datetime.timedelta(microseconds=1500)})'
        )
        assert str(s) == '{"values": {a: 1, b: 0.5}, "feasible": true, "objective": 1.5, "time": 0:00:00.001500}'
        assert (s.feasible, s.objective, s.time) == (True, 1.5, ms(1.5))
        assert s.values[ab[1]] == 0.5

        p = LayoutPrinter()
        assert s._repr_pretty_(p, False) is None
        assert p.rendered() == repr(s)
        assert p.calls[:3] == [("group", 4, "Solution({", "})"), ("enter",), ("breakable", "")]
        assert p.calls[-2:] == [("breakable", ""), ("exit", None, None, None)]
        p = LayoutPrinter()
        s._repr_pretty_(p, True)
        assert p.calls == [("text", "Solution(...)")]
        with pytest.raises(TypeError):
            s._repr_pretty_(p, 1)

    @pytest.mark.parametrize(
        "objective, text", [(-3.0, "-3"), (1e20, "1e+20"), (inf, "inf"), (0.25, "0.25")]
    )
    def test_objective_text(self, hooks, ab, objective, text):
        s = make(hooks, ab, [[([1.0], objective, False, 1.0)]], filter=False)[0]
        assert f'"feasible": false, "objective": {text},' in repr(s)
        assert s.feasible is False

    @pytest.mark.parametrize(
        "time_ms, delta",
        [
            (0.0, datetime.timedelta(0)),
            (0.0009, datetime.timedelta(0)),
            (0.0015, datetime.timedelta(microseconds=1)),
            (1.5, datetime.timedelta(microseconds=1500)),
            (86400000.0, datetime.timedelta(days=1)),
            (86400000.0 + 1.25, datetime.timedelta(days=1, microseconds=1250)),
            (-1.5, datetime.timedelta(microseconds=-1500)),
        ],
    )
    def test_time_truncates_toward_zero(self, hooks, ab, time_ms, delta):
        assert make(hooks, ab, [[([1.0], 0.0, True, time_ms)]]).best.time == delta

    @pytest.mark.parametrize("time_ms", [nan, inf, 1e20])
    def test_time_out_of_range(self, hooks, ab, time_ms):
        s = make(hooks, ab, [[([1.0], 0.0, True, time_ms)]]).best
        with pytest.raises(OverflowError):
            s.time
        with pytest.raises(OverflowError):
            repr(s)

    def test_no_values(self, hooks, ab):
        s = make(hooks, ab, [[([nan, nan], 0.0, True, 1.0)]]).best
        assert repr(s).startswith('Solution({"values": Values({}),')
        assert str(s).startswith('{"values": {},')

    def test_values_outlive_the_result(self, hooks, ab):
        values = make(hooks, ab, [[([1.0, 0.5], 1.5, True, 1.0)]]).best.values
        gc.collect()
        assert values[ab[1]] == 0.5
        assert len(values) == 2


class TestBestFilterSort:
    def test_filter_and_best(self, hooks, ab):
        r = make(hooks, ab, SOLVES, sort=False)
        assert r.filter_solution is True
        assert len(r) == 4 and bool(r)
        assert objectives(r) == [3.0, 2.0, -1.0, 7.0]
        assert r.best.objective == -1.0
        assert r.num_solves == 3
        r.filter_solution = False
        assert objectives(r) == [3.0, 1.0, 2.0, 0.5, -1.0, 7.0]
        assert r.best.objective == -1.0

    def test_sort_orders_everything_alike(self, hooks, ab):
        r = make(hooks, ab, SOLVES, filter=False, sort=False)
        solutions = r.solutions
        r.sort()
        expected = [-1.0, 2.0, 3.0, 7.0, 0.5, 1.0]
        assert objectives(r) == expected
        assert objectives(solutions) == expected
        assert [r[i].objective for i in range(len(r))] == expected
        # The intermediate values carry the objective as b's tag.
        assert [v[ab[1]] / 10 for v in r.intermediate.values_list] == expected
        assert r.best.objective == r[0].objective
        r.sort()
        assert objectives(r) == expected
        r.filter_solution = True
        assert objectives(r) == [-1.0, 2.0, 3.0, 7.0]
        assert [v[ab[1]] / 10 for v in r.intermediate.values_list] == [-1.0, 2.0, 3.0, 7.0]

    def test_all_infeasible(self, hooks, ab):
        r = make(hooks, ab, [[sol(0, 4.0, False), sol(0, -2.0, False)]])
        assert len(r) == 0 and not r
        with pytest.raises(RuntimeError, match="^result has no feasible solution$"):
            r.best
        r.filter_solution = False
        assert len(r) == 2
        assert r.best.objective == -2.0

    @pytest.mark.parametrize("filter", [True, False])
    def test_no_solution(self, hooks, ab, filter):
        r = make(hooks, ab, [[], []], filter=filter)
        assert len(r) == 0
        assert list(r) == []
        assert r.num_solves == 2
        with pytest.raises(IndexError, match="^list index out of range$"):
            r[0]
        with pytest.raises(RuntimeError, match="^result has no solution$"):
            r.best

    def test_tie_keeps_the_first(self, hooks, ab):
        r = make(hooks, ab, [[([1.0, 1.0], 2.0, True, 1.0), ([1.0, 2.0], 2.0, True, 1.0)]], sort=False)
        assert r.best.values[ab[1]] == 1.0

    def test_nan_objectives_order_after_numbers(self, hooks, ab):
        solves = [[sol(0, 5.0, False), ([1.0, 1.0], nan, True, 1.0), sol(1, 2.0, True), ([1.0, 2.0], nan, False, 1.0)]]
        unsorted = make(hooks, ab, solves, filter=False, sort=False)
        assert unsorted.best.objective == 2.0
        r = make(hooks, ab, solves, filter=False, sort=True)
        seen = objectives(r)
        assert seen[0] == 2.0 and math.isnan(seen[1]) and seen[2] == 5.0 and math.isnan(seen[3])
        assert [s.feasible for s in r] == [True, True, False, False]
        assert r.best.objective == 2.0

    # (objective, feasible) of each solution, and the position of the best,
    # unsorted and sorted (the sort leaves the order of NaN objectives open).
    @pytest.mark.parametrize("entries, best, sorts", [
        pytest.param([(nan, True), (2.0, True)], 1, (False, True), id="number over NaN"),
        pytest.param([(nan, False), (3.0, False)], 1, (False, True), id="infeasible number over NaN"),
        pytest.param([(nan, True), (1.0, False)], 0, (False, True), id="feasible NaN over infeasible number"),
        pytest.param([(3.0, False), (nan, True)], 1, (False, True), id="feasible NaN second"),
        pytest.param([(nan, True), (nan, True)], 0, (False,), id="first of two NaN"),
    ])
    def test_nan_objective_gives_way_only_within_its_feasibility(self, hooks, ab, entries, best, sorts):
        solves = [[([1.0, float(k)], objective, feasible, 1.0) for k, (objective, feasible) in enumerate(entries)]]
        for sort in sorts:
            r = make(hooks, ab, solves, filter=False, sort=sort)
            assert r.best.values[ab[1]] == best, sort

    def test_setting_the_same_filter_keeps_order_and_best(self, hooks, ab):
        r = make(hooks, ab, SOLVES, sort=False)
        best = r.best
        r.filter_solution = True
        assert objectives(r) == [3.0, 2.0, -1.0, 7.0]
        assert r.best.objective == best.objective

    @pytest.mark.parametrize("value", [1, 0, None, "yes"])
    def test_filter_accepts_only_bools(self, hooks, ab, value):
        r = make(hooks, ab, SOLVES)
        with pytest.raises(TypeError):
            r.filter_solution = value
        assert r.filter_solution is True


class TestAccess:
    def test_indexing(self, hooks, ab):
        r = make(hooks, ab, SOLVES, filter=False, sort=False)
        n = len(r)
        assert r[-1].objective == 7.0
        assert r[-n].objective == 3.0
        for key in (n, -n - 1):
            with pytest.raises(IndexError, match="^list index out of range$"):
                r[key]
            with pytest.raises(IndexError, match="^list index out of range$"):
                r.solutions[key]
        for key in (2**63, slice(0, 1), 1.0):
            with pytest.raises(TypeError):
                r[key]
            with pytest.raises(TypeError):
                r.solutions[key]
        assert r.solutions.__getitem__(key=1).objective == 1.0
        assert r.__getitem__(key=1).objective == 1.0
        assert r[IndexLike(-1)].objective == r.solutions[IndexLike(5)].objective == 7.0
        values = r[0].values
        assert values.__getitem__(ab[0]) == 1.0
        with pytest.raises(TypeError):
            values.__getitem__(key=ab[0])

    def test_references_keep_their_owners_alive(self, hooks, ab):
        r = make(hooks, ab, SOLVES, sort=False)
        solution = r[0]
        it = iter(r)
        values_list = r.intermediate.values_list
        solutions = r.solutions
        del r
        gc.collect()
        assert solution.objective == 3.0
        assert next(it).objective == 3.0
        assert len(values_list) == 4
        assert solutions[3].objective == 7.0

    def test_iterator_survives_a_sort(self, hooks, ab):
        r = make(hooks, ab, SOLVES, sort=False)
        it = iter(r.intermediate.values_list)
        first = next(it)
        r.sort()
        rest = list(it)
        assert len(rest) == 3 and first[ab[1]] == 30.0

    def test_empty_lists_print(self, hooks, ab):
        r = make(hooks, ab, [[]])
        for seq, name in ((r.solutions, "SolutionList"), (r.intermediate.values_list, "ValuesList")):
            assert len(seq) == 0 and not seq
            assert repr(seq) == f"{name}([])"
            assert str(seq) == "[]"
            p = LayoutPrinter()
            seq._repr_pretty_(p, False)
            assert p.rendered() == f"{name}([])"

    def test_list_texts(self, hooks, ab):
        r = make(hooks, ab, SOLVES, sort=False)
        assert repr(r.solutions) == "SolutionList([" + ", ".join(repr(s) for s in r) + "])"
        assert str(r.solutions) == "[" + ", ".join(str(s) for s in r) + "]"
        values = r.intermediate.values_list
        assert repr(values) == "ValuesList([" + ", ".join(repr(v) for v in values) + "])"
        for seq in (r.solutions, values):
            p = LayoutPrinter()
            seq._repr_pretty_(p, False)
            assert p.rendered() == repr(seq)
            p = LayoutPrinter()
            seq._repr_pretty_(p, True)
            assert p.calls == [("text", type(seq).__name__ + "(...)")]

    def test_times(self, hooks, ab):
        r = make(hooks, ab, SOLVES, total_time=12.5, response_times=[1.5, 2.0, 0.0015])
        assert r.total_time == ms(12.5)
        assert r.response_time == datetime.timedelta(microseconds=3501)
        assert r.execution_time == datetime.timedelta(microseconds=1750)
        none = make(hooks, ab, [])
        assert none.execution_time == datetime.timedelta(0)
        assert none.response_time == datetime.timedelta(0)

    def test_parts_that_disagree_are_refused(self, hooks, ab):
        with pytest.raises(RuntimeError, match="^solutions and timing size mismatch$"):
            make(hooks, ab, SOLVES, response_times=[1.0])
        with pytest.raises(RuntimeError, match="^solutions and client_result size mismatch$"):
            make(hooks, ab, SOLVES, client_results=[None])
        with pytest.raises(RuntimeError, match="^number solves mismatch$"):
            make(hooks, ab, SOLVES, intermediate_values=[[[1.0]]], intermediate_source=ab[0])
        with pytest.raises(RuntimeError, match="^solutions size mismatch$"):
            make(hooks, ab, SOLVES, intermediate_values=[[[1.0]], [], []], intermediate_source=ab[0])

    def test_classes(self, hooks, ab):
        for cls in (vantrel.Result, vantrel.Values, vantrel.Result.Solution, vantrel.Result.SolutionList,
                    vantrel.Result.SplitView, vantrel.Result.ModelConversion):
            with pytest.raises(TypeError):
                cls()
        assert vantrel.Result.SolutionList.Iterator.__qualname__ == "Result.SolutionList.Iterator"
        assert vantrel.Result.GraphConversion.ChainBreakFractions
        assert not hasattr(vantrel.Result, "ChainBreakFractions")
        assert not hasattr(vantrel.Result, "IntermediateMapping")
        alias = vantrel.Result[int]
        assert alias.__origin__ is vantrel.Result
        r = make(hooks, ab, SOLVES)
        for name in ("num_solves", "best", "solutions", "split", "intermediate", "embedding", "client_result",
                     "total_time"):
            with pytest.raises(AttributeError):
                setattr(r, name, None)
        with pytest.raises(AttributeError):
            r.best.objective = 1.0
        for descriptor in (vantrel.Result._ClientResultDescriptor, vantrel.Result._EmbeddingDescriptor):
            assert callable(descriptor.__get__)
            with pytest.raises(TypeError):
                descriptor()

    def test_getitem_docs_agree(self):
        for cls in (vantrel.Result, vantrel.Result.SolutionList, vantrel.Result.ValuesList,
                    vantrel.Result.GraphConversion.ChainBreakFractions, vantrel.Result.SplitView):
            doc = cls.__getitem__.__doc__
            assert "Return the element at the index." in doc
            assert "A negative index counts from the end, as in a Python list." in doc
            assert "IndexError: The index is out of range." in doc
        assert "Best solution in the result set." in vantrel.Result.best.__doc__
        assert "RuntimeError: The result holds no solution, or it holds no feasible solution." in (
            vantrel.Result.best.__doc__
        )


class TestSplit:
    def test_view(self, hooks, ab):
        r = make(hooks, ab, SOLVES, client_results=["first", None, "third"])
        view = r.split
        assert len(view) == 3 and bool(view)
        parts = list(view)
        assert len(parts) == 3
        assert [p.num_solves for p in parts] == [1, 1, 1]
        assert view[-1].best.objective == 7.0
        for key in (3, -4):
            with pytest.raises(IndexError, match="^list index out of range$"):
                view[key]
        assert [p.client_result for p in view] == ["first", None, "third"]
        assert r.client_result == "third"
        assert view[1].total_time == ms(20.0)
        assert view[1].response_time == ms(2.0)
        assert view[1].execution_time == ms(1.0)

    def test_stepping(self, hooks, ab):
        view = make(hooks, ab, SOLVES).split
        assert next(view).best.objective == 2.0
        assert [p.best.objective for p in iter(view)] == [2.0, -1.0, 7.0]
        assert next(view).best.objective == -1.0
        next(view)
        for _ in range(2):
            with pytest.raises(StopIteration):
                next(view)

    def test_per_solve_lists_follow_the_filter(self, hooks, ab):
        r = make(hooks, ab, SOLVES, sort=False)
        part = r.split[0]
        assert objectives(part) == [3.0, 2.0]
        assert [v[ab[1]] / 10 for v in part.intermediate.values_list] == [3.0, 2.0]
        part.filter_solution = False
        assert objectives(part) == [3.0, 1.0, 2.0]
        assert len(r) == 4 and r.filter_solution
        assert objectives(r.split[0]) == [3.0, 2.0]

    def test_sorted_source_gives_sorted_parts(self, hooks, ab):
        r = make(hooks, ab, SOLVES, filter=False, sort=False)
        assert objectives(r.split[0]) == [3.0, 1.0, 2.0]
        r.sort()
        assert objectives(r.split[0]) == [2.0, 3.0, 1.0]

    def test_no_solves(self, hooks, ab):
        view = make(hooks, ab, []).split
        assert len(view) == 0 and not view
        assert repr(view) == "Result.SplitView([])"
        assert str(view) == "[]"

    def test_texts(self, hooks, ab):
        r = make(hooks, ab, SOLVES)
        assert repr(r.split) == "Result.SplitView([" + ", ".join(repr(p) for p in r.split) + "])"
        assert str(r.split) == "[" + ", ".join(str(p) for p in r.split) + "]"

    def test_loop_over_a_temporary(self, hooks, ab):
        seen = []
        for part in make(hooks, ab, SOLVES).split:
            gc.collect()
            seen.append(part.best.objective)
        assert seen == [2.0, -1.0, 7.0]


class TestClientResult:
    def test_custom_client_objects(self, hooks, ab):
        marker = object()
        r = make(hooks, ab, SOLVES, client_results=[None, None, marker])
        assert r.client_result is marker
        assert r.client_result is marker
        assert r.split[0].client_result is None

    def test_missing_entries_are_none(self, hooks, ab):
        assert make(hooks, ab, SOLVES).client_result is None
        assert make(hooks, ab, SOLVES, client_results=["raw", "raw", None]).client_result is None

    def test_no_solve_has_no_client_result(self, hooks, ab):
        with pytest.raises(RuntimeError, match="^client_result does not exist$"):
            make(hooks, ab, []).client_result

    def test_typed_signatures_name_each_client_kind_with_a_result_class(self):
        # One overload per client kind with a result class, in kind order, then the catch-all.
        # (kind, its result class), in kind order.
        kinds = [(k, f"{k}.Result") for k in ["VantrelAEClient", "BrellwinClient"]]
        kinds += [(k, "dimod.sampleset.SampleSet") for k in
                  ["DWaveSamplerClient", "LeapHybridSamplerClient", "LeapHybridCQMSamplerClient"]]
        kinds += [(k, f"{k}.Result") for k in ["FujitsuDA4Client", "ToshibaSQBM2Client", "GurobiClient", "HitachiClient"]]
        overloads = vantrel.Result._ClientResultDescriptor.__get__.__doc__.splitlines()[:len(kinds) + 1]
        assert overloads == [
            f"__get__(self, instance: Result[{kind}], owner: typing.Any) -> {result}" for kind, result in kinds
        ] + ["__get__(self, instance: typing.Any, owner: typing.Any) -> None"]
        assert " | ".join(result for _, result in kinds) + " | object | None" in vantrel.Result.client_result.__doc__
        # The kinds that embed, in kind order, then the catch-all.
        embedding = vantrel.Result._EmbeddingDescriptor.__get__.__doc__.splitlines()
        assert embedding == [
            "__get__(self, instance: Result[DWaveSamplerClient] | Result[HitachiClient], owner: typing.Any)"
            " -> Result.GraphConversion",
            "__get__(self, instance: typing.Any, owner: typing.Any) -> None"]


class TestResultText:
    NAMES = ["solutions", "filter_solution", "num_solves", "intermediate", "embedding", "client_result",
             "total_time", "execution_time", "response_time"]

    @pytest.mark.parametrize("solves", [SOLVES, [[sol(0, 1.0, False)]]])
    def test_repr_and_str_are_built_from_the_members(self, hooks, ab, solves):
        r = make(hooks, ab, solves)
        names = (["best"] if len(r) else []) + self.NAMES
        assert repr(r) == "Result({" + ", ".join(f'"{n}": {getattr(r, n)!r}' for n in names) + "})"
        assert str(r) == "{" + ", ".join(f'"{n}": {getattr(r, n)}' for n in names) + "}"
        if not len(r):
            assert repr(r).startswith('Result({"solutions": ')

    @pytest.mark.parametrize("solves", [SOLVES, [[sol(0, 1.0, False)]]])
    def test_pretty_matches_repr_with_a_last_comma(self, hooks, ab, solves):
        r = make(hooks, ab, solves, client_results=["raw"] * len(solves))
        p = LayoutPrinter()
        assert r._repr_pretty_(p, False) is None
        assert p.rendered() == repr(r)[:-2] + ",})"
        assert p.calls[-3:] == [("text", f'"response_time": {r.response_time!r},'), ("breakable", ""),
                                ("exit", None, None, None)]
        assert ("text", '"embedding": ') in p.calls
        assert p.calls[p.calls.index(("text", '"embedding": ')) + 1] == ("text", "None")

    def test_a_result_of_no_solve_cannot_be_printed(self, hooks, ab):
        # Its client_result has no last solve to come from.
        r = make(hooks, ab, [])
        for form in (repr, str):
            with pytest.raises(RuntimeError, match="^client_result does not exist$"):
                form(r)
        p = LayoutPrinter()
        with pytest.raises(RuntimeError, match="^client_result does not exist$"):
            r._repr_pretty_(p, False)
        # What was written stays; the outer group is left open.
        assert p.calls[-1] == ("text", '"client_result": ')

    def test_pretty_cycle(self, hooks, ab):
        p = LayoutPrinter()
        make(hooks, ab, SOLVES)._repr_pretty_(p, True)
        assert p.calls == [("text", "Result(...)")]
