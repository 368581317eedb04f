"""Result.ModelConversion and Result.GraphConversion as a Result holds them."""
import gc

import numpy as np
import pytest

import vantrel
from vantrel import VariableGenerator

from helpers import LayoutPrinter


@pytest.fixture
def setup(hooks):
    """Input a, b; intermediate q0..q2 (one unused); a -> q0, b -> q1 + 2 q2."""
    gen, inter = VariableGenerator(), VariableGenerator()
    a, b = gen.scalar("Binary", name="a"), gen.scalar("Integer", bounds=(0, 3), name="b")
    q = inter.array("Binary", 3, name="q")
    mapping = hooks.make_mapping(a, q[0], [(1, q[1] + 2 * q[2])], [(0, 0)], 0)
    model = vantrel.Model(q[0] + q[1] + 2 * q[2])
    result = hooks.make_result(
        [[([1.0, 3.0], 4.0, True, 1.0), ([0.0, 1.0], 1.0, False, 2.0)]],
        a,
        intermediate_values=[[[1.0, 1.0, 1.0], [0.0, 1.0, 0.0]]],
        intermediate_source=q[0],
        model=model,
        mapping=mapping,
        filter=False,
        sort=False,
    )
    return result, (a, b), q


class TestModelConversion:
    def test_members(self, setup):
        result, (a, b), q = setup
        conversion = result.intermediate
        assert conversion.num_variables == 3
        assert conversion.model.objective == q[0] + q[1] + 2 * q[2]
        assert conversion.mapping[b] == q[1] + 2 * q[2]
        assert [v[q[0]] for v in conversion.values_list] == [1.0, 0.0]

    def test_counts_every_variable_of_the_allocator(self, hooks):
        gen = VariableGenerator()
        x = gen.array("Binary", 4)
        gen.scalar("Real")
        r = hooks.make_result([], x[0], model=vantrel.Model(x[0]))
        assert r.intermediate.num_variables == 5
        assert hooks.make_result([], x[0], model=vantrel.Model()).intermediate.num_variables == 0

    def test_two_allocators_are_refused(self, hooks):
        a, b = VariableGenerator().scalar("Binary"), VariableGenerator().scalar("Binary")
        with pytest.raises(ValueError, match="^arithmetic operation between polynomials with different variable "
                                             "allocator is invalid$"):
            hooks.make_result([], a, model=vantrel.Model(a, vantrel.equal_to(b, 1)))

    def test_model_is_shared(self, setup):
        result, _, q = setup
        model = result.intermediate.model
        model += q[0]
        assert result.intermediate.model.objective == 2 * q[0] + q[1] + 2 * q[2]

    def test_members_outlive_the_record(self, setup):
        result, (a, b), q = setup
        model, mapping, values = result.intermediate.model, result.intermediate.mapping, result.intermediate.values_list
        del result, setup
        gc.collect()
        assert str(model.objective) == str(q[0] + q[1] + 2 * q[2])
        assert list(mapping) == [b, a]
        assert len(values) == 2

    def test_values_follow_the_filter(self, setup):
        result, _, q = setup
        result.filter_solution = True
        assert [v[q[0]] for v in result.intermediate.values_list] == [1.0]
        result.filter_solution = False
        result.sort()
        assert [v[q[0]] for v in result.intermediate.values_list] == [1.0, 0.0]

    def test_texts(self, setup):
        result, _, _ = setup
        c = result.intermediate
        assert repr(c) == (
            f'ModelConversion({{"model": {c.model!r}, "mapping": {c.mapping!r}, '
            f'"values_list": {c.values_list!r}, "num_variables": 3}})'
        )
        assert str(c) == (
            f'ModelConversion({{"model": {c.model}, "mapping": {c.mapping}, '
            f'"values_list": {c.values_list}, "num_variables": 3}})'
        )
        p = LayoutPrinter()
        assert c._repr_pretty_(p, False) is None
        assert p.rendered() == repr(c)
        assert ("text", f'"model": {c.model!r},') in p.calls
        assert p.calls[-2:] == [("breakable", ""), ("exit", None, None, None)]
        p = LayoutPrinter()
        c._repr_pretty_(p, True)
        assert p.calls == [("text", "ModelConversion(...)")]

    def test_empty_values(self, hooks):
        x = VariableGenerator().scalar("Binary")
        c = hooks.make_result([], x, model=vantrel.Model(x)).intermediate
        assert '"values_list": ValuesList([]), "num_variables": 1})' in repr(c)


@pytest.fixture
def embedded(hooks):
    gen, physical = VariableGenerator(), VariableGenerator()
    a = gen.scalar("Binary", name="a")
    s = physical.array("Binary", 5, name="s")
    embedding = {
        "src_graph": [(0, 1), (1, 2)],
        "chains": [[0, 4], [1], [2, 3]],
        "poly": s[0] * s[1] + s[4],
        "values_list": [[[1.0, 0.0, 1.0, 1.0, 1.0], [0.0] * 5], [[1.0] * 5]],
        "chain_break_fractions": [[0.0, 1.0], [0.25]],
    }
    result = hooks.make_result(
        [[([1.0], 2.0, True, 1.0), ([0.0], 1.0, False, 1.0)], [([1.0], 0.5, True, 1.0)]],
        a,
        embedding=embedding,
        filter=False,
        sort=False,
    )
    return result, s


class TestGraphConversion:
    def test_members(self, embedded):
        result, s = embedded
        g = result.embedding
        assert g.src_graph == [(0, 1), (1, 2)]
        assert g.num_variables == sum(len(c) for c in g.chains) == 5
        assert g.poly == s[0] * s[1] + s[4]
        assert list(g.chain_break_fractions) == [0.0, 1.0, 0.25]
        assert [v[s[0]] for v in g.values_list] == [1.0, 0.0, 1.0]

    def test_chains_are_read_only_views(self, embedded):
        result, _ = embedded
        chains = result.embedding.chains
        assert [c.tolist() for c in chains] == [[0, 4], [1], [2, 3]]
        assert all(c.dtype == np.uint32 and not c.flags.writeable for c in chains)
        with pytest.raises(ValueError):
            chains[0][0] = 7
        again = result.embedding.chains
        assert again is not chains and again[0] is not chains[0]
        assert np.shares_memory(again[0], chains[0])
        del result, embedded, again
        gc.collect()
        assert chains[2].tolist() == [2, 3]

    def test_lists_follow_filter_and_sort(self, embedded):
        result, s = embedded
        result.filter_solution = True
        g = result.embedding
        assert list(g.chain_break_fractions) == [0.0, 0.25]
        assert len(g.values_list) == len(result) == 2
        result.filter_solution = False
        result.sort()
        assert list(g.chain_break_fractions) == [0.25, 0.0, 1.0]
        part = result.split[0]
        assert list(part.embedding.chain_break_fractions) == [0.0, 1.0]
        assert part.embedding.num_variables == 5

    def test_texts(self, embedded):
        result, _ = embedded
        g = result.embedding
        assert repr(g.chain_break_fractions) == "ChainBreakFractions([0, 1, 0.25])"
        assert str(g.chain_break_fractions) == "[0, 1, 0.25]"
        assert repr(g) == (
            f'GraphConversion({{"src_graph": [(0, 1), (1, 2)], "dst_graph": {g.dst_graph!r}, '
            f'"chains": {g.chains!r}, "poly": {g.poly!r}, '
            f'"values_list":\n                 {g.values_list!r}, "chain_break_fractions": '
            f'{g.chain_break_fractions!r}, "num_variables": 5}})'
        )
        assert str(g).startswith('{"src_graph": [(0, 1), (1, 2)], "dst_graph": {"type": Unknown, ')
        assert '"values_list":\n' + " " * 17 + "[" in str(g)

    def test_pretty(self, embedded):
        result, _ = embedded
        g = result.embedding
        p = LayoutPrinter()
        g.dst_graph._repr_pretty_(p, False)
        graph = p.rendered()
        p = LayoutPrinter()
        g._repr_pretty_(p, False)
        assert p.rendered() == (
            f'GraphConversion({{"src_graph": {{(0, 1), (1, 2)}}, "dst_graph": {graph}, '
            f'"chains": [[0, 4], [1], [2, 3]], '
            f'"poly": {g.poly!r}, "values_list": {g.values_list!r}, '
            f'"chain_break_fractions": ChainBreakFractions([0.0, 1.0, 0.25]), "num_variables": 5}})'
        )
        assert ("text", f'"poly": {g.poly!r},') in p.calls
        p = LayoutPrinter()
        g._repr_pretty_(p, True)
        assert p.calls == [("text", "GraphConversion(...)")]

    def test_empty_graph(self, hooks):
        x = VariableGenerator().scalar("Binary")
        embedding = {"src_graph": [], "chains": [[]], "poly": x, "values_list": [], "chain_break_fractions": []}
        g = hooks.make_result([], x, embedding=embedding).embedding
        assert g.src_graph == []
        assert g.chains[0].shape == (0,)
        assert g.num_variables == 0

    def test_absent(self, hooks):
        assert hooks.make_result([], None).embedding is None


def test_graph_conversion_dst_graph(hooks):
    from vantrel import _testing

    graph = _testing.store_graph("conversion-target", "kings", [1, 2], [0, 1], [(0, 1)], 2)
    x = VariableGenerator().array("Binary", 2)
    embedding = {"src_graph": [(0, 1)], "dst_graph": graph, "chains": [[0], [1]], "poly": x[0] * x[1],
                 "values_list": [[[1.0, 0.0]]], "chain_break_fractions": [[0.0]]}
    result = hooks.make_result([[([1.0], 2.0, True, 1.0)]], x[0], embedding=embedding)
    g = result.embedding
    assert g.dst_graph.type == "Kings" and g.dst_graph.edges == [(0, 1)]
    assert repr(g).startswith(f'GraphConversion({{"src_graph": [(0, 1)], "dst_graph": {graph!r}, ')
    assert result.split[0].embedding.dst_graph.adjacency == [[1], [0]]
    assert g.__class__.dst_graph.__doc__.startswith("Destination (physical) graph used for embedding.")
