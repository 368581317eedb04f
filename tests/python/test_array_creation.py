import sys

import numpy as np
import pytest

import vantrel
from vantrel import PolyArray, Poly, VariableGenerator

from helpers import distinct, run_in_child, values


class TestTypingNames:
    def test_dimension_aliases(self):
        assert vantrel.Dim0 == tuple[()]
        assert vantrel.Dim1 == tuple[vantrel.N]
        assert vantrel.Dim2 == tuple[vantrel.N, vantrel.N]
        assert vantrel.Dim4 == tuple[vantrel.N, vantrel.N, vantrel.N, vantrel.N]

    def test_module_attributes(self):
        assert vantrel.newaxis is None
        assert PolyArray.__array_priority__ == 10
        assert type(vantrel._Dim).__name__ == "TypeVar"
        assert vantrel._Dim.__name__ == "_Dim"
        assert vantrel._Ts.__name__ == "_Ts"
        assert getattr(PolyArray, "__Dim").__name__ == "__Dim"

    def test_generic(self):
        alias = PolyArray[vantrel.Dim2]
        assert alias.__origin__ is PolyArray
        assert PolyArray.Iterator[vantrel.Dim1].__origin__ is PolyArray.Iterator
        assert PolyArray.Iterator.__qualname__ == "PolyArray.Iterator"

    @pytest.mark.parametrize("cls", [vantrel.N, vantrel.Dim])
    def test_markers_have_no_constructor(self, cls):
        with pytest.raises(TypeError):
            cls()


NUMPY_DTYPES = ["int64", "int32", "int16", "int8", "uint64", "uint32", "uint16", "uint8", "float64", "float32"]


class TestFromNumPy:
    @pytest.mark.parametrize("dtype", NUMPY_DTYPES)
    def test_dtypes(self, dtype):
        n = np.arange(1, 7).reshape(2, 3).astype(dtype)
        a = PolyArray(n)
        assert a.shape == n.shape
        np.testing.assert_array_equal(values(a), n.astype(float))

    @pytest.mark.parametrize(
        "make",
        [
            lambda n: n.T,
            lambda n: n[::-1, ::2],
            lambda n: np.asfortranarray(n),
            lambda n: n[:, 1],
            lambda n: np.broadcast_to(n[0], (3, 4)),
        ],
        ids=["transpose", "steps", "fortran", "column", "read-only broadcast"],
    )
    def test_strided_and_read_only(self, make):
        view = make(distinct((3, 4)))
        a = PolyArray(view)
        assert a.shape == view.shape
        np.testing.assert_array_equal(values(a), view)

    def test_read_only_flag(self):
        n = distinct((2, 2))
        n.flags.writeable = False
        np.testing.assert_array_equal(values(PolyArray(n)), n)

    def test_bool_reads_bytes(self):
        raw = np.array([0, 1, 2, 255], dtype=np.uint8).view(np.bool_)
        a = PolyArray(raw)
        np.testing.assert_array_equal(values(a), [0, 1, 1, 1])
        assert a[0] == Poly()

    @pytest.mark.parametrize("shape", [(), (2, 0), (0,)])
    def test_zero_dim_and_empty(self, shape):
        n = np.full(shape, 3.5)
        a = PolyArray(n)
        assert a.shape == shape
        assert a.size == n.size
        if shape == ():
            assert a[()] == Poly(3.5)

    @pytest.mark.parametrize("x, zero", [(0, True), (1e-11, True), (-1e-10, True), (2e-10, False)])
    def test_zero_tolerance(self, x, zero):
        a = PolyArray(np.array([x]))
        assert (a[0] == Poly()) == zero

    def test_uint64_max_stays_positive(self):
        a = PolyArray(np.array([np.iinfo(np.uint64).max], dtype=np.uint64))
        assert float(a[0]) == 2.0**64

    def test_non_finite(self):
        a = PolyArray(np.array([np.inf, -np.inf, np.nan]))
        v = values(a)
        assert v[0] == np.inf and v[1] == -np.inf and np.isnan(v[2])

    def test_independent_of_source(self):
        n = distinct((2, 2))
        a = PolyArray(n)
        n[0, 0] = 100
        assert float(a[0, 0]) == 1.5

    @pytest.mark.parametrize(
        "n, message",
        [
            (np.zeros(2, np.float16), "incompatible with float16 tensor"),
            (np.zeros(2, np.complex128), "incompatible with dtype code 5 tensor"),
        ],
    )
    def test_unsupported_dtypes(self, n, message):
        with pytest.raises(ValueError) as info:
            PolyArray(n)
        assert str(info.value) == message


INHOMOGENEOUS = "The requested array has an inhomogeneous shape"


class TestFromList:
    @pytest.mark.parametrize(
        "items",
        [
            [],
            [[]],
            [[], []],
            [[1, 2], [3, 4]],
            [(1, 2), (3, 4)],
            [[[1], [2]], [[3], [4]], [[5], [6]]],
            [1.5, True, False, 7],
        ],
    )
    def test_shapes_match_numpy(self, items):
        expected = np.array(items, dtype=float)
        a = PolyArray(items)
        assert a.shape == expected.shape
        np.testing.assert_array_equal(values(a), expected)

    @pytest.mark.parametrize(
        "items",
        [
            [[1, 2], [3]],
            [[1], [2, 3]],
            [[1], []],
            [[], [1]],
            [1, [2]],
            [[1], 2],
            [1, [2, 3]],
            [[1, 2, 3], [4], [5, 6]],
            [[1, 2, 3], [4, 5], [6]],
            [[[1]], [2]],
            [[], [[1]]],
            [[1, 2], np.array([3, 4, 5])],
            [1, np.array([2])],
        ],
    )
    def test_inhomogeneous(self, items):
        with pytest.raises(ValueError) as info:
            PolyArray(items)
        assert str(info.value) == INHOMOGENEOUS
        with pytest.raises(ValueError):
            np.array(items, dtype=float)

    def test_arrays_inside_are_sequences(self):
        inner = PolyArray([3, 4])
        a = PolyArray([np.array([1.0, 2.0]), inner])
        assert a.shape == (2, 2)
        np.testing.assert_array_equal(values(a), [[1, 2], [3, 4]])

    def test_zero_dim_items_are_elements(self):
        a = PolyArray([np.array(5.0), PolyArray(Poly(6.0)), np.float32(7)])
        np.testing.assert_array_equal(values(a), [5, 6, 7])

    def test_depth_limit(self):
        nested = 1
        for _ in range(64):
            nested = [nested]
        assert PolyArray(nested).shape == (1,) * 64
        for inner in (nested, []):
            deeper = inner
            for _ in range(65 if inner == [] else 1):
                deeper = [deeper]
            with pytest.raises(ValueError) as info:
                PolyArray(deeper)
            assert str(info.value) == (
                "maximum supported dimension for an array is 64, but the given sequence nests deeper"
            )

    @pytest.mark.parametrize("item, text", [("a", "a"), (None, "None"), ({1: 2}, "{1: 2}"), ({1}, "{1}"), (10**400, str(10**400))])
    def test_items_that_do_not_convert(self, item, text):
        with pytest.raises(TypeError) as info:
            PolyArray([item])
        assert str(info.value) == f"cannot cast an element of sequence from {text} to Poly "

    def test_bytes_and_iterators_are_sequences(self):
        assert values(PolyArray([b"ab"])).tolist() == [[97, 98]]
        a = PolyArray([(x for x in range(3))])
        assert a.shape == (1, 3)

    def test_float_and_getitem_is_an_element(self):
        class Both:
            def __float__(self):
                return 2.5

            def __getitem__(self, i):
                raise IndexError

            def __len__(self):
                return 0

        assert values(PolyArray([Both()])).tolist() == [2.5]

    def test_large_int_rounds_through_double(self):
        assert float(PolyArray([2**53 + 1])[0]) == 9007199254740992.0

    def test_polynomials_are_copied(self):
        gen = VariableGenerator()
        x, y = gen.scalar("Binary"), gen.scalar("Binary")
        p = x + 1
        a = PolyArray([[p, 1], [2.5, y]])
        assert a.shape == (2, 2)
        assert a[0, 0] == x + 1 and a[1, 1] == y
        assert a[0, 0] is not p
        p += x
        assert a[0, 0] == x + 1
        # The copy keeps the allocator: it adds to variables of the same generator.
        assert a[0, 0] + y == x + y + 1

    def test_from_poly_is_zero_dim_and_independent(self):
        x = VariableGenerator().scalar("Integer")
        a = PolyArray(x)
        assert a.shape == () and a.ndim == 0 and a.size == 1
        assert a[()] == x
        a[()] = Poly(3.0)
        assert x != Poly(3.0)

    @pytest.mark.parametrize("bad", [(1, 2), 3, None, "ab", 1.5])
    def test_refused_arguments(self, bad):
        with pytest.raises(TypeError):
            PolyArray(bad)

    def test_refuses_polyarray(self):
        with pytest.raises(TypeError):
            PolyArray(PolyArray([1]))

    def test_list_subclass(self):
        class L(list):
            pass

        assert PolyArray(L([L([1, 2])])).shape == (1, 2)


class TestFromListExactAndSubclassItems:
    """Exact floats, ints, lists and tuples take a shorter route than their
    subclasses and other objects; both must give the same arrays."""

    def test_number_subclasses_match_exact_numbers(self):
        class F(float):
            pass

        class I(int):
            pass

        exact = PolyArray([1.5, -1.0, 2, -1, 0, 0.0])
        sub = PolyArray([F(1.5), F(-1.0), I(2), I(-1), I(0), F(0.0)])
        mixed = PolyArray([np.float64(1.5), -1.0, np.int64(2), I(-1), False, 0.0])
        for a in (exact, sub, mixed):
            assert a.shape == (6,)
            assert values(a).tolist() == [1.5, -1.0, 2.0, -1.0, 0.0, 0.0]

    def test_int_subclass_uses_its_float(self):
        class I(int):
            def __float__(self):
                return 9.5

        assert values(PolyArray([3, I(3)])).tolist() == [3.0, 9.5]

    def test_float_subclass_keeps_its_value(self):
        class F(float):
            def __float__(self):
                return 9.5

        assert values(PolyArray([F(3.0), 3.0])).tolist() == [3.0, 3.0]

    @pytest.mark.parametrize("big", [10**400, -(10**400), 2**1024])
    def test_ints_too_large_for_a_double(self, big):
        class I(int):
            pass

        for item in (big, I(big)):
            with pytest.raises(TypeError) as info:
                PolyArray([1.0, item])
            assert str(info.value) == f"cannot cast an element of sequence from {big} to Poly "

    def test_int_beyond_float_range_but_in_64_bits_is_not_reached(self):
        assert values(PolyArray([2**63 - 1, -(2**63)])).tolist() == [2.0**63, -(2.0**63)]

    def test_sequence_subclasses_with_numbers_are_elements(self):
        class L(list):
            def __float__(self):
                return 4.0

        class T(tuple):
            def __index__(self):
                return 5

        a = PolyArray([L([1, 2]), T((1, 2)), 6])
        assert values(a).tolist() == [4.0, 5.0, 6.0]
        assert PolyArray([[1, 2], (3, 4)]).shape == (2, 2)
        with pytest.raises(ValueError) as info:
            PolyArray([[1, 2], L([3, 4])])
        assert str(info.value) == INHOMOGENEOUS

    def test_poly_subclass_items(self):
        class P(Poly):
            pass

        x = VariableGenerator().scalar("Binary")
        a = PolyArray([[P(2.0), Poly(2.0)], [x, 1]])
        assert a.shape == (2, 2)
        assert a[0, 0] == Poly(2.0) and a[0, 1] == Poly(2.0)
        assert a[1, 0] == x and a[1, 1] == Poly(1.0)

    def test_ragged_after_a_long_first_row(self):
        items = [[1.0] * 100000] + [[1.0]] * 100000
        with pytest.raises(ValueError) as info:
            PolyArray(items)
        assert str(info.value) == INHOMOGENEOUS

    def test_list_shrunk_by_an_item(self):
        items = []

        class Shrink:
            def __float__(self):
                del items[1:]
                return 7.0

        items.extend([Shrink(), 1.0, 2.0])
        a = PolyArray(items)
        assert values(a).tolist() == [7.0]

    def test_nested_lengths_from_iterators_and_tuples(self):
        a = PolyArray([iter([1, 2.5]), (3, 4.5)])
        assert values(a).tolist() == [[1.0, 2.5], [3.0, 4.5]]
        b = PolyArray([(x for x in (1.0, 2)) for _ in range(3)])
        assert values(b).tolist() == [[1.0, 2.0]] * 3


def test_numpy_date_and_time_scalars_are_refused():
    # Their buffers claim an axis and give no strides; read as such they
    # crashed the process, so the calls run in a child.
    child = run_in_child("""
        import numpy as np, vantrel
        a = vantrel.VariableGenerator().array("Binary", 2)
        for call in (lambda: vantrel.PolyArray(np.datetime64("2020-01-01")),
                     lambda: a.__setitem__(0, np.timedelta64(1, "s")),
                     lambda: a.__setitem__(slice(None), np.datetime64("2020-01-01")),
                     lambda: vantrel.einsum("i,->i", vantrel.PolyArray([1, 2]), np.datetime64("2020-01-01"))):
            try:
                call()
            except TypeError as error:
                print(str(error).splitlines()[0])
        print(vantrel.PolyArray(np.float32(0.5)), vantrel.PolyArray(np.bool_(True)).shape, a)
    """)
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == [
        "__init__(): incompatible function arguments. The following argument types are supported:",
        "__setitem__(): incompatible function arguments. The following argument types are supported:",
        "__setitem__(): incompatible function arguments. The following argument types are supported:",
        "invalid data type for einsum",
        "0.5 () [q_0, q_1]"]
