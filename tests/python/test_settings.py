import pytest

import vantrel

from helpers import IndexLike

DEFAULTS = {
    "full_print": False,
    "precision": 15,
    "poly_threshold": 1000,
    "poly_latex_threshold": 10,
    "array_threshold": 1000,
    "array_latex_threshold": 10,
    "constraintlist_threshold": 100,
    "constraintlist_latex_threshold": 10,
}


def test_print_option_defaults(hooks):
    assert hooks.print_options() == DEFAULTS


@pytest.mark.parametrize("n", [0, 4294967295])
def test_num_threads_out_of_range_means_hardware(hooks, restore_threads, n):
    vantrel.set_num_threads(1)
    vantrel.set_num_threads(n)
    assert hooks.num_threads() == hooks.hardware_threads()
    assert hooks.pool_worker_count() == hooks.hardware_threads()


def test_num_threads_one(hooks, restore_threads):
    assert vantrel.set_num_threads(1) is None
    assert hooks.num_threads() == 1
    assert hooks.pool_worker_count() == 1


def test_num_threads_accepts_index_objects(hooks, restore_threads):
    vantrel.set_num_threads(IndexLike(1))
    assert hooks.num_threads() == 1


@pytest.mark.parametrize(
    "call",
    [
        lambda: vantrel.set_num_threads(-1),
        lambda: vantrel.set_num_threads(2.5),
        lambda: vantrel.set_num_threads("2"),
        lambda: vantrel.set_seed(4294967296),
        lambda: vantrel.set_seed(-1),
        lambda: vantrel.set_seed(1.0),
    ],
)
def test_bad_integer_arguments_raise_type_error(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()


def test_seed_zero_draws(hooks):
    vantrel.set_seed(0)
    assert hooks.rng_state() == 0x1A08EE1184BA6D32
    assert [hooks.rng_draw() for _ in range(3)] == [3894649422, 2055130073, 2315086854]


def test_same_seed_same_draws(hooks):
    vantrel.set_seed(2024)
    first = [hooks.rng_draw() for _ in range(10)]
    vantrel.set_seed(2024)
    assert [hooks.rng_draw() for _ in range(10)] == first


def test_printoptions_updates_only_given(hooks, restore_printoptions):
    vantrel.set_printoptions(precision=3)
    assert hooks.print_options() == {**DEFAULTS, "precision": 3}
    vantrel.set_printoptions()
    assert hooks.print_options() == {**DEFAULTS, "precision": 3}
    vantrel.set_printoptions(True, 4, 5, 6, 7, 8, 9, 10)
    assert hooks.print_options() == dict(zip(DEFAULTS, [True, 4, 5, 6, 7, 8, 9, 10]))


@pytest.mark.parametrize(
    "kwargs",
    [
        {"full_print": 1},
        {"full_print": "yes"},
        {"precision": 3, "full_print": 1},
        {"poly_threshold": -1},
        {"array_threshold": 2**32},
        {"precision": 2.0},
    ],
)
def test_printoptions_bad_argument_changes_nothing(hooks, restore_printoptions, kwargs):
    before = hooks.print_options()
    with pytest.raises(TypeError, match="incompatible function arguments"):
        vantrel.set_printoptions(**kwargs)
    assert hooks.print_options() == before


@pytest.mark.parametrize("precision", [2**31, 2**32 - 1])
def test_precision_past_a_c_int_is_refused(hooks, restore_printoptions, precision):
    vantrel.set_printoptions(precision=3)
    before = hooks.print_options()
    with pytest.raises(ValueError) as info:
        vantrel.set_printoptions(precision=precision, poly_threshold=4)
    assert str(info.value) == "precision must fit a C int"
    assert hooks.print_options() == before
    x = vantrel.VariableGenerator().array("Real", 2)
    assert str(x[0] / 3) == "0.333 x_0"
    assert str(vantrel.PolyArray([x[0] / 3, x[1] / 3])) == "[0.333 x_0, 0.333 x_1]"


def test_largest_c_int_precision_is_kept(hooks, restore_printoptions):
    vantrel.set_printoptions(precision=2**31 - 1)
    assert hooks.print_options()["precision"] == 2**31 - 1


@pytest.mark.parametrize(
    "name,signature",
    [
        ("set_num_threads", "def set_num_threads(num_threads: int) -> None"),
        ("set_seed", "def set_seed(seed: int) -> None"),
        (
            "set_printoptions",
            "def set_printoptions(full_print: bool = None, precision: int = None, poly_threshold: int = None, "
            "poly_latex_threshold: int = None, array_threshold: int = None, array_latex_threshold: int = None, "
            "constraintlist_threshold: int = None, constraintlist_latex_threshold: int = None) -> None",
        ),
    ],
)
def test_signatures(name, signature):
    assert getattr(vantrel, name).__nb_signature__[0][0] == signature
