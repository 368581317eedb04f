"""ConstraintList: construction, comparison, concatenation, weight scaling,
the list protocol, copies, iteration and texts."""

import copy
import gc
import warnings

import pytest

import vantrel
from vantrel import Constraint, ConstraintList, VariableGenerator

SUM_WARNING = "vantrel.sum() is recommended instead of built-in sum() for concatenating ConstraintList"


@pytest.fixture
def cs():
    """Four constraints labelled c0 .. c3 over four binary variables."""
    q = VariableGenerator().array("Binary", 4)
    return [vantrel.equal_to(q[k], 1, f"c{k}") for k in range(4)]


def same(lst, expected):
    """`lst` holds exactly the objects of `expected`, in order."""
    return len(lst) == len(expected) and all(a is b for a, b in zip(lst, expected))


class TestConstruction:
    def test_empty(self):
        assert len(ConstraintList()) == 0
        assert ConstraintList() == ConstraintList()

    @pytest.mark.parametrize("make", [list, tuple, lambda xs: (x for x in xs), lambda xs: iter(xs)])
    def test_from_sequences_and_iterables(self, cs, make):
        assert same(ConstraintList(make(cs[:2])), cs[:2])

    def test_str_is_a_sequence_of_non_constraints(self):
        with pytest.raises(TypeError, match="^argument must be a sequence of Constraint$"):
            ConstraintList("ab")

    def test_bad_item_of_an_iterable(self, cs):
        with pytest.raises(TypeError, match="^argument must be an iterable of Constraint object$"):
            ConstraintList(x for x in [cs[0], 1])

    def test_iteration_errors_propagate(self):
        def broken():
            yield from ()
            raise KeyError("inside")

        with pytest.raises(KeyError):
            ConstraintList(broken())

    def test_sequence_that_cannot_become_a_list(self):
        class Broken:
            def __len__(self):
                return 1

            def __getitem__(self, k):
                raise RuntimeError("no items")

        with pytest.raises(ValueError, match="^failed to convert to list$"):
            ConstraintList(Broken())

    def test_neither_iterable_nor_sequence(self):
        with pytest.raises(TypeError):
            ConstraintList(3)

    def test_class_attributes(self):
        assert ConstraintList.__array_priority__ == 10
        assert ConstraintList.__doc__ == "List-like container of :class:`~vantrel.Constraint` objects."
        hash(ConstraintList())


class TestOperators:
    def test_equality(self, cs):
        lst = ConstraintList(cs[:2])
        assert lst == ConstraintList(cs[:2])
        assert lst == copy.deepcopy(lst)  # copies share the condition
        assert lst != ConstraintList(cs[1::-1])
        assert lst != lst * 2
        assert (lst == 3) is False and (lst != 3) is True

    def test_concatenation(self, cs):
        a, b, c = ConstraintList(cs[:2]), ConstraintList(cs[2:3]), cs[3]
        assert same(a + b, cs[:3])
        assert same(a + c, [cs[0], cs[1], cs[3]])
        # c + a puts c last, as a + c does.
        assert same(c + a, [cs[0], cs[1], cs[3]])
        assert same(a, cs[:2])

    def test_in_place_concatenation(self, cs):
        lst = ConstraintList(cs[:2])
        before = lst
        lst += lst
        assert lst is before
        assert same(lst, cs[:2] * 2)
        lst += cs[2]
        assert lst is before and lst[-1] is cs[2]

    def test_scaling_into_copies(self, cs):
        lst = ConstraintList(cs[:2])
        doubled = lst * 2
        assert doubled[0] is not lst[0]
        assert [c.weight for c in doubled] == [2.0, 2.0]
        assert [c.weight for c in 3 * lst] == [3.0, 3.0]
        assert [c.weight for c in lst / 4] == [0.25, 0.25]
        assert lst[0].weight == 1.0
        assert [c.label for c in doubled] == ["c0", "c1"]

    def test_scaling_in_place(self, cs):
        lst = ConstraintList(cs[:2])
        before = lst
        lst *= 2
        assert lst is before and cs[0].weight == 2.0
        lst /= 4
        assert lst is before and cs[1].weight == 0.5

    @pytest.mark.parametrize("operation", [lambda l: l * -1, lambda l: l.__imul__(-1)])
    def test_refused_factor_changes_nothing(self, cs, operation):
        cs[0].weight = 0
        lst = ConstraintList(cs[:3])
        with pytest.raises(ValueError):
            operation(lst)
        assert [c.weight for c in cs[:3]] == [0.0, 1.0, 1.0]

    def test_builtin_sum(self, cs):
        l1, l2 = ConstraintList(cs[:2]), ConstraintList(cs[2:])
        with pytest.warns(FutureWarning) as record:
            total = sum([l1, l2])
        assert [str(w.message) for w in record] == [SUM_WARNING]
        assert same(total, cs)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            assert sum([l1]) is l1
        with pytest.raises(ValueError, match=r"^unsupported operand type\(s\) for \+: 'int'$"):
            1 + l1


class TestListProtocol:
    def test_indexing(self, cs):
        lst = ConstraintList(cs[:3])
        assert lst[0] is cs[0] and lst[-1] is cs[2] and lst[-3] is cs[0]
        for key in [3, -4]:
            with pytest.raises(IndexError, match="^list index out of range$"):
                lst[key]
            with pytest.raises(IndexError, match="^list index out of range$"):
                lst[key] = cs[3]
        lst[-1] = cs[3]
        assert same(lst, [cs[0], cs[1], cs[3]])
        with pytest.raises(TypeError):
            lst[0:1]

    def test_append_clear_reverse(self, cs):
        lst = ConstraintList()
        lst.append(cs[0])
        lst.append(cs[1])
        lst.reverse()
        assert same(lst, [cs[1], cs[0]])
        lst.clear()
        assert len(lst) == 0
        with pytest.raises(TypeError):
            lst.append(3)

    def test_extend(self, cs):
        lst = ConstraintList(cs[:1])
        lst.extend(cs[1:3])
        assert same(lst, cs[:3])
        with pytest.raises(TypeError, match=r"^ConstraintList.extend\(x\): x must be a list of Constraint$"):
            lst.extend([cs[3], "x"])
        assert same(lst, cs[:3])
        with pytest.raises(TypeError):
            lst.extend(c for c in cs)

    @pytest.mark.parametrize("index, position", [(-1, 0), (0, 0), (1, 1), (2, 2), (100, 2)])
    def test_insert(self, cs, index, position):
        lst = ConstraintList(cs[:2])
        lst.insert(index, cs[3])
        assert lst[position] is cs[3] and len(lst) == 3

    def test_remove_and_count_by_identity(self, cs):
        lst = ConstraintList([cs[0], cs[1], cs[0]])
        assert lst.count(cs[0]) == 2
        assert lst.count(cs[0] * 1.0) == 0
        with pytest.raises(ValueError, match=r"^ConstraintList.remove\(x\): x not in ConstraintList$"):
            lst.remove(cs[0] * 1.0)
        lst.remove(cs[0])
        assert same(lst, [cs[1], cs[0]])

    def test_pop(self, cs):
        lst = ConstraintList(cs[:3])
        assert lst.pop() is cs[2]
        assert lst.pop(None) is cs[1]
        with pytest.raises(IndexError, match="^pop index out of range$"):
            lst.pop(-1)
        with pytest.raises(IndexError, match="^pop index out of range$"):
            lst.pop(1)
        assert lst.pop(0) is cs[0]
        with pytest.raises(IndexError, match="^pop from empty list$"):
            lst.pop()
        with pytest.raises(IndexError, match="^pop index out of range$"):
            lst.pop(0)

    def test_index(self, cs):
        lst = ConstraintList([cs[0], cs[1], cs[0]])
        assert lst.index(cs[0]) == 0
        assert lst.index(cs[0], 1) == 2
        assert lst.index(cs[0], -5) == 0
        assert lst.index(cs[1], 0, 100) == 1
        message = r"^c0: q_0 == 1 \(weight: 1\) is not in ConstraintList$"
        with pytest.raises(ValueError, match=message):
            lst.index(cs[0], 1, 0)
        with pytest.raises(ValueError, match=message):
            lst.index(cs[0], 3)
        with pytest.raises(ValueError, match=r"^c3: q_3 == 1 \(weight: 1\) is not in ConstraintList$"):
            lst.index(cs[3])

    def test_copies(self, cs):
        lst = ConstraintList([cs[0], cs[0]])
        assert copy.copy(lst)[0] is lst[0]
        assert lst.copy()[1] is lst[1]
        assert lst.__copy__() is not lst
        deep = copy.deepcopy(lst)
        assert deep[0] is not lst[0] and deep[0] is not deep[1]
        assert deep == lst
        deep[0].weight = 3
        assert cs[0].weight == 1.0
        assert lst.__deepcopy__()[0] is not lst[0]


class TestIteration:
    def test_yields_the_stored_objects(self, cs):
        lst = ConstraintList(cs)
        it = iter(lst)
        assert iter(it) is it
        assert [c is d for c, d in zip(it, cs)] == [True] * 4
        with pytest.raises(StopIteration):
            next(it)

    def test_iterator_keeps_the_list_alive(self, cs):
        it = iter(ConstraintList(cs[:2]))
        gc.collect()
        assert next(it) is cs[0]
        assert next(it) is cs[1]

    def test_list_growing_while_iterated(self, cs):
        lst = ConstraintList(cs[:1])
        seen = []
        for c in lst:
            seen.append(c)
            if len(lst) < 50:
                lst.append(cs[1])
        assert len(seen) == 50

    def test_list_shrinking_while_iterated(self, cs):
        lst = ConstraintList(cs)
        it = iter(lst)
        next(it)
        lst.clear()
        with pytest.raises(StopIteration):
            next(it)
        lst.extend(cs)
        assert next(it) is cs[1]


class TestTexts:
    def test_empty(self):
        assert str(ConstraintList()) == "[]"
        assert repr(ConstraintList()) == "ConstraintList([])"
        assert ConstraintList()._repr_latex_() == r"$\displaystyle \begin{array}{l}\end{array}$"

    def test_two(self, cs):
        lst = ConstraintList(cs[:2])
        assert str(lst) == "[c0: q_0 == 1 (weight: 1),\n c1: q_1 == 1 (weight: 1)]"
        assert repr(lst) == ('ConstraintList([Constraint({conditional: q_0 == 1, weight: 1, label: "c0"}),\n'
                             '                Constraint({conditional: q_1 == 1, weight: 1, label: "c1"})])')
        assert lst._repr_latex_() == (r"$\displaystyle \begin{array}{l}\text{c0}\colon\ q_0 = 1\ "
                                      r"(\text{weight}\colon\ 1)\\\text{c1}\colon\ q_1 = 1\ (\text{weight}\colon\ 1)"
                                      r"\end{array}$")

    @pytest.mark.parametrize("n, threshold, shown", [
        (3, 0, [0, None, 2]), (2, 1, [0, 1]), (6, 5, [0, 1, None, 4, 5]), (5, 5, [0, 1, 2, 3, 4]),
    ])
    def test_elision(self, restore_printoptions, n, threshold, shown):
        q = VariableGenerator().scalar("Binary")
        lst = ConstraintList([vantrel.one_hot(q, f"c{k}") for k in range(n)])
        vantrel.set_printoptions(constraintlist_threshold=threshold)
        parts = ["..." if k is None else f"c{k}: q_0 == 1 (weight: 1)" for k in shown]
        assert str(lst) == "[" + ",\n ".join(parts) + "]"
        vantrel.set_printoptions(full_print=True)
        assert str(lst).count("q_0 == 1") == n

    def test_latex_threshold(self, restore_printoptions):
        q = VariableGenerator().scalar("Binary")
        lst = ConstraintList([vantrel.one_hot(q) for _ in range(11)])
        assert lst._repr_latex_().count(r"\vdots") == 1
        assert lst._repr_latex_().count("q_0 = 1") == 10
        assert str(lst).count("...") == 0
        vantrel.set_printoptions(constraintlist_latex_threshold=11)
        assert lst._repr_latex_().count(r"\vdots") == 0
