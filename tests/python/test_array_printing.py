r"""Text, repr and LaTeX forms of PolyArray.

Expected texts are written out in full; in them \n is the only line break.
"""

import numpy as np
import pytest

import vantrel

DS = "$\\displaystyle "


def aligned(body):
    return DS + "\\begin{aligned}" + body + "\\end{aligned}$"


def seven_digits(n, start=1000000):
    """An array of n constants whose texts are all seven bytes wide."""
    return vantrel.PolyArray(np.arange(start, start + n, dtype=np.int64))


def gen_array(*args, **kwargs):
    return vantrel.VariableGenerator().array(*args, **kwargs)


def vector_of_three():
    q = gen_array("Binary", 3)
    return vantrel.PolyArray([q[0], 2 * q[1], q[2] + 1])


def multibyte():
    gen = vantrel.VariableGenerator()
    q = gen.scalar("Binary")
    e = gen.array("Binary", 1, name="\u00e9")[0]
    return vantrel.PolyArray([q, e])


def comma_in_a_name():
    gen = vantrel.VariableGenerator()
    w = gen.array("Binary", (1, 2), name="w")
    gen.variables[0].name = "a, b"
    return w


# (builder, str, repr, _repr_latex_) under the default print options.
FORMS = [
    pytest.param(
        lambda: gen_array("Binary", (2, 3)),
        "[[q_{0,0}, q_{0,1}, q_{0,2}],\n [q_{1,0}, q_{1,1}, q_{1,2}]]",
        "PolyArray([[q_{0,0}, q_{0,1}, q_{0,2}],\n           [q_{1,0}, q_{1,1}, q_{1,2}]])",
        aligned(
            "&\\left[\\begin{matrix}q_{0,0}& q_{0,1}& q_{0,2}\\\\q_{1,0}& q_{1,1}& q_{1,2}\\end{matrix}\\right]"
        ),
        id="2x3",
    ),
    pytest.param(
        vector_of_three,
        "[    q_0,   2 q_1, q_2 + 1]",
        "PolyArray([    q_0,   2 q_1, q_2 + 1])",
        DS + "[    q_0,   2 q_1, q_2 + 1]$",
        id="vector-padded",
    ),
    pytest.param(
        lambda: gen_array("Binary", (2, 2, 2), name="a"),
        "[[[a_{0,0,0}, a_{0,0,1}],\n  [a_{0,1,0}, a_{0,1,1}]],\n [[a_{1,0,0}, a_{1,0,1}],\n  [a_{1,1,0}, a_{1,1,1}]]]",
        "PolyArray([[[a_{0,0,0}, a_{0,0,1}],\n"
        "            [a_{0,1,0}, a_{0,1,1}]],\n"
        "           [[a_{1,0,0}, a_{1,0,1}],\n"
        "            [a_{1,1,0}, a_{1,1,1}]]])",
        aligned(
            "&\\left[\\left[\\begin{matrix}a_{0,0,0}& a_{0,0,1}\\\\a_{0,1,0}& a_{0,1,1}\\end{matrix}\\right]"
            "\\right.\\\\&\\phantom{[}\\left.\\left[\\begin{matrix}a_{1,0,0}& a_{1,0,1}\\\\a_{1,1,0}& a_{1,1,1}"
            "\\end{matrix}\\right]\\right]"
        ),
        id="2x2x2",
    ),
    pytest.param(
        lambda: gen_array("Binary", (1, 1, 1, 2), name="b"),
        "[[[[b_{0,0,0,0}, b_{0,0,0,1}]]]]",
        "PolyArray([[[[b_{0,0,0,0}, b_{0,0,0,1}]]]])",
        aligned(
            "&\\left[\\left[\\left[\\begin{matrix}b_{0,0,0,0}& b_{0,0,0,1}\\end{matrix}\\right]\\right]\\right]"
        ),
        id="1x1x1x2",
    ),
    pytest.param(
        lambda: gen_array("Binary", (2, 1, 1, 1), name="b"),
        "[[[[b_{0,0,0,0}]]],\n [[[b_{1,0,0,0}]]]]",
        "PolyArray([[[[b_{0,0,0,0}]]],\n           [[[b_{1,0,0,0}]]]])",
        aligned(
            "&\\left[\\left[\\left[\\begin{matrix}b_{0,0,0,0}\\end{matrix}\\right]\\right]\\right.\\\\"
            "&\\phantom{[}\\left.\\left[\\left[\\begin{matrix}b_{1,0,0,0}\\end{matrix}\\right]\\right]\\right]"
        ),
        id="2x1x1x1",
    ),
    pytest.param(
        lambda: vantrel.PolyArray(vantrel.VariableGenerator().scalar("Binary")),
        "q_0",
        "PolyArray(q_0)",
        DS + "q_0$",
        id="0d",
    ),
    pytest.param(
        lambda: vantrel.PolyArray(vantrel.VariableGenerator().scalar("Real") * 2 - 1),
        "2 x_0 - 1",
        "PolyArray(2 x_0 - 1)",
        DS + "2 x_0 - 1$",
        id="0d-poly",
    ),
    pytest.param(lambda: gen_array("Binary", ()), "q", "PolyArray(q)", DS + "q$", id="0d-generated"),
    pytest.param(lambda: gen_array("Binary", 0), "[]", "PolyArray([])", DS + "[]$", id="empty-vector"),
    pytest.param(
        lambda: gen_array("Binary", (0, 3)),
        "[]",
        "PolyArray([])",
        aligned("&\\left[\\begin{matrix}\\end{matrix}\\right]"),
        id="empty-0x3",
    ),
    pytest.param(
        lambda: gen_array("Binary", (2, 0, 2)),
        "[]",
        "PolyArray([])",
        aligned("&\\left[\\begin{matrix}\\end{matrix}\\right]"),
        id="empty-2x0x2",
    ),
    pytest.param(
        lambda: vantrel.PolyArray(np.array([[1.5, -2], [0, 3]])),
        "[[1.5,  -2],\n [  0,   3]]",
        "PolyArray([[1.5,  -2],\n           [  0,   3]])",
        aligned("&\\left[\\begin{matrix}1.5&  -2\\\\  0&   3\\end{matrix}\\right]"),
        id="constants",
    ),
    pytest.param(multibyte, "[ q_0, \u00e9_0]", "PolyArray([ q_0, \u00e9_0])", DS + "[ q_0, \u00e9_0]$", id="bytes"),
    pytest.param(
        comma_in_a_name,
        "[[   a, b, w_{0,1}]]",
        "PolyArray([[   a, b, w_{0,1}]])",
        aligned("&\\left[\\begin{matrix}   a& b& w_{0,1}\\end{matrix}\\right]"),
        id="separator-in-name",
    ),
    pytest.param(
        lambda: seven_digits(10),
        "[1000000, 1000001, 1000002, 1000003, 1000004, 1000005, 1000006, 1000007,\n 1000008, 1000009]",
        "PolyArray([1000000, 1000001, 1000002, 1000003, 1000004, 1000005, 1000006, 1000007,\n"
        "           1000008, 1000009])",
        DS + "[1000000, 1000001, 1000002, 1000003, 1000004, 1000005, 1000006, 1000007,\n 1000008, 1000009]$",
        id="wrap-after-eight",
    ),
    pytest.param(
        lambda: vantrel.PolyArray(np.arange(1000000, 1000020).reshape(2, 10)),
        "[[1000000, 1000001, 1000002, 1000003, 1000004, 1000005, 1000006, 1000007,\n"
        "  1000008, 1000009],\n"
        " [1000010, 1000011, 1000012, 1000013, 1000014, 1000015, 1000016, 1000017,\n"
        "  1000018, 1000019]]",
        "PolyArray([[1000000, 1000001, 1000002, 1000003, 1000004, 1000005, 1000006, 1000007,\n"
        "            1000008, 1000009],\n"
        "           [1000010, 1000011, 1000012, 1000013, 1000014, 1000015, 1000016, 1000017,\n"
        "            1000018, 1000019]])",
        # A wrapped row keeps its comma and line feed inside one cell.
        aligned(
            "&\\left[\\begin{matrix}1000000& 1000001& 1000002& 1000003& 1000004& 1000005& 1000006& 1000007,\n"
            "  1000008& 1000009\\\\1000010& 1000011& 1000012& 1000013& 1000014& 1000015& 1000016& 1000017,\n"
            "  1000018& 1000019\\end{matrix}\\right]"
        ),
        id="wrap-in-rows",
    ),
]


@pytest.mark.parametrize("build, text, text_repr, latex", FORMS)
def test_three_forms(build, text, text_repr, latex):
    a = build()
    assert str(a) == text
    assert repr(a) == text_repr
    assert a._repr_latex_() == latex


@pytest.mark.parametrize(
    "name, text, latex",
    [
        # Brackets in names are rewritten like the array's own.
        ("x]]]", "[[x]]]]]", "&\\left[\\begin{matrix}x\\end{matrix}\\right]\\right]\\right]\\right]"),
        ("[y", "[[[y]]", "&\\left[\\left[\\begin{matrix}y\\end{matrix}\\right]\\right."),
    ],
)
def test_brackets_in_names(name, text, latex):
    gen = vantrel.VariableGenerator()
    a = gen.array("Binary", (1, 1))
    gen.variables[0].name = name
    assert str(a) == text
    assert a._repr_latex_() == aligned(latex)


def test_wide_elements_switch_padding_off():
    q = gen_array("Binary", 40)
    first = q[0] + q[1] + q[2] + q[3] + q[4]
    assert str(first) == "q_0 + q_1 + q_2 + q_3 + q_4"  # 27 bytes
    a = vantrel.PolyArray([first] + [q[i] for i in range(1, 40)])
    texts = [str(first)] + [f"q_{i}" if i < 10 else f"q_{{{i}}}" for i in range(1, 40)]
    # 75 // 2 elements on a line, none padded.
    assert str(a) == "[" + ", ".join(texts[:37]) + ",\n " + ", ".join(texts[37:]) + "]"


def test_width_twenty_still_pads():
    gen = vantrel.VariableGenerator()
    a = gen.array("Binary", 1, name="a" * 18)  # "aaa..._0" is 20 bytes
    b = gen.scalar("Binary")
    assert str(vantrel.PolyArray([a[0], b])) == "[" + "a" * 18 + "_0, " + " " * 17 + "q_0]"


def test_views_print_in_their_own_order():
    a = gen_array("Binary", (2, 3))
    assert str(a[:, ::-1]) == "[[q_{0,2}, q_{0,1}, q_{0,0}],\n [q_{1,2}, q_{1,1}, q_{1,0}]]"
    assert str(a[1]) == "[q_{1,0}, q_{1,1}, q_{1,2}]"
    assert str(a[:, 1]) == "[q_{0,1}, q_{1,1}]"
    assert repr(a[::-1, ::2]) == "PolyArray([[q_{1,0}, q_{1,2}],\n           [q_{0,0}, q_{0,2}]])"
    assert str(a[0, 1:1]) == "[]"


def test_elements_use_the_plain_form_and_poly_threshold(restore_printoptions):
    x = vantrel.VariableGenerator().array("Real", 12)
    p = x.to_list()
    total = sum(p[1:], p[0])
    twelve = " + ".join(f"x_{i}" if i < 10 else f"x_{{{i}}}" for i in range(12))
    a = vantrel.PolyArray([[total]])
    # poly_latex_threshold (10) would summarise the polynomial's own LaTeX form.
    assert a._repr_latex_() == aligned("&\\left[\\begin{matrix}" + twelve + "\\end{matrix}\\right]")
    vantrel.set_printoptions(poly_threshold=4)
    assert str(a) == "[[x_0 + x_1 + ... + x_{10} + x_{11}]]"
    assert a._repr_latex_() == aligned("&\\left[\\begin{matrix}x_0 + x_1 + ... + x_{10} + x_{11}\\end{matrix}\\right]")


@pytest.mark.usefixtures("restore_printoptions")
class TestSummaries:
    def test_vector_over_threshold(self):
        vantrel.set_printoptions(array_threshold=6)
        a = gen_array("Binary", 8)
        assert str(a) == "[q_0, q_1, q_2, ..., q_5, q_6, q_7]"
        assert repr(a) == "PolyArray([q_0, q_1, q_2, ..., q_5, q_6, q_7])"

    def test_rows_over_threshold(self):
        vantrel.set_printoptions(array_threshold=6)
        a = gen_array("Binary", (8, 2))
        rows = ["[q_{0,0}, q_{0,1}]", "[q_{1,0}, q_{1,1}]", "[q_{2,0}, q_{2,1}]", "...",
                "[q_{5,0}, q_{5,1}]", "[q_{6,0}, q_{6,1}]", "[q_{7,0}, q_{7,1}]"]
        assert str(a) == "[" + ",\n ".join(rows) + "]"
        assert repr(a) == "PolyArray([" + ",\n           ".join(rows) + "])"
        # The LaTeX form has its own threshold (default 10): not summarised here.
        assert "..." not in a._repr_latex_()

    def test_latex_threshold(self):
        vantrel.set_printoptions(array_latex_threshold=6)
        a = gen_array("Binary", (8, 2))
        assert "..." not in str(a)
        assert a._repr_latex_() == aligned(
            "&\\left[\\begin{matrix}q_{0,0}& q_{0,1}\\\\q_{1,0}& q_{1,1}\\\\q_{2,0}& q_{2,1}\\\\...& \\\\"
            "q_{5,0}& q_{5,1}\\\\q_{6,0}& q_{6,1}\\\\q_{7,0}& q_{7,1}\\end{matrix}\\right]"
        )

    def test_latex_default_threshold_summarises_long_axes(self):
        a = gen_array("Binary", (11, 1), name="r")
        # r_{10,0} is one byte wider than the others, which are padded to it.
        shown = [f" r_{{{i},0}}" for i in (0, 1, 2, 3, 4)] + ["...& "]
        shown += [f" r_{{{i},0}}" for i in (6, 7, 8, 9)] + ["r_{10,0}"]
        assert a._repr_latex_() == aligned(
            "&\\left[\\begin{matrix}" + "\\\\".join(shown) + "\\end{matrix}\\right]"
        )

    def test_latex_of_a_vector_is_its_text_under_the_latex_threshold(self):
        a = gen_array("Binary", 11)
        # Nine six-byte fields per line (75 // 8).
        padded = [f"   q_{i}" for i in range(10)] + ["q_{10}"]
        assert str(a) == "[" + ", ".join(padded[:9]) + ",\n " + ", ".join(padded[9:]) + "]"
        # The ellipsis takes no place in the count: the tenth shown element starts a new line.
        shown = [f"   q_{i}" for i in (0, 1, 2, 3, 4)] + ["..."] + [f"   q_{i}" for i in (6, 7, 8, 9)]
        assert a._repr_latex_() == DS + "[" + ", ".join(shown) + ",\n q_{10}]$"

    def test_latex_ellipsis_inside_rows(self):
        vantrel.set_printoptions(array_latex_threshold=6)
        a = gen_array("Binary", (2, 8), name="x")

        def row(i):
            return "& ".join([f"x_{{{i},{j}}}" for j in (0, 1, 2)] + ["..."] + [f"x_{{{i},{j}}}" for j in (5, 6, 7)])

        assert a._repr_latex_() == aligned(
            "&\\left[\\begin{matrix}" + row(0) + "\\\\" + row(1) + "\\end{matrix}\\right]"
        )

    def test_ellipsis_between_blocks(self):
        vantrel.set_printoptions(array_threshold=6, array_latex_threshold=6)
        a = gen_array("Binary", (7, 1, 1), name="x")
        blocks = [f"[[x_{{{i},0,0}}]]" for i in (0, 1, 2)] + ["..."] + [f"[[x_{{{i},0,0}}]]" for i in (4, 5, 6)]
        assert str(a) == "[" + ",\n ".join(blocks) + "]"
        block = "\\left[\\begin{matrix}x_{%d,0,0}\\end{matrix}\\right]"
        middle = "&\\phantom{[}\\left." + block + "\\right.\\\\"
        assert a._repr_latex_() == aligned(
            "&\\left[" + block % 0 + "\\right.\\\\"
            + middle % 1 + middle % 2
            + "&\\phantom{[}\\phantom{[}...& \\\\"
            + middle % 4 + middle % 5
            + "&\\phantom{[}\\left." + block % 6 + "\\right]"
        )

    def test_ellipsis_between_rows_of_an_inner_block(self):
        vantrel.set_printoptions(array_threshold=6, array_latex_threshold=6)
        a = gen_array("Binary", (1, 8, 1), name="x")
        rows = [f"[x_{{0,{i},0}}]" for i in (0, 1, 2)] + ["..."] + [f"[x_{{0,{i},0}}]" for i in (5, 6, 7)]
        assert str(a) == "[[" + ",\n  ".join(rows) + "]]"
        cells = [f"x_{{0,{i},0}}" for i in (0, 1, 2)] + ["...& "] + [f"x_{{0,{i},0}}" for i in (5, 6, 7)]
        assert a._repr_latex_() == aligned(
            "&\\left[\\left[\\begin{matrix}" + "\\\\".join(cells) + "\\end{matrix}\\right]\\right]"
        )

    def test_mixed_axes(self):
        # Over the threshold, but only the long axis is summarised.
        vantrel.set_printoptions(array_threshold=6)
        a = seven_digits(9)
        assert str(vantrel.PolyArray([[a[0], a[1], a[2]], [a[3], a[4], a[5]], [a[6], a[7], a[8]]])) == (
            "[[1000000, 1000001, 1000002],\n [1000003, 1000004, 1000005],\n [1000006, 1000007, 1000008]]"
        )

    def test_full_line_before_the_ellipsis(self):
        # Eight seven-byte texts fill a line: the ellipsis follows without a space.
        vantrel.set_printoptions(array_threshold=16)
        texts = [str(1000000 + i) for i in range(20)]
        assert str(seven_digits(20)) == (
            "[" + ", ".join(texts[:8]) + ", ...,\n " + ", ".join(texts[12:]) + "]"
        )

    @pytest.mark.parametrize(
        "threshold, n, text",
        [
            (0, 1000, None),
            (0, 1001, "[     q_0, ..., q_{1000}]"),
            (1, 3, "[q_0, ..., q_2]"),
            (2, 3, "[q_0, ..., q_2]"),
            (3, 3, "[q_0, q_1, q_2]"),
            (3, 4, "[q_0, ..., q_3]"),
            (4, 5, "[q_0, q_1, ..., q_3, q_4]"),
            (5, 6, "[q_0, q_1, ..., q_4, q_5]"),
            (6, 6, "[q_0, q_1, q_2, q_3, q_4, q_5]"),
            (4294967295, 3, "[q_0, q_1, q_2]"),
        ],
    )
    def test_thresholds(self, threshold, n, text):
        vantrel.set_printoptions(array_threshold=threshold)
        a = gen_array("Binary", n)
        if text is None:
            assert "..." not in str(a)
            assert str(a).count(",") == n - 1
        else:
            assert str(a) == text

    def test_full_print(self):
        vantrel.set_printoptions(array_threshold=2, array_latex_threshold=2, full_print=True)
        a = gen_array("Binary", 3)
        assert str(a) == "[q_0, q_1, q_2]"
        b = gen_array("Binary", (8, 2))
        assert "..." not in str(b)
        assert "..." not in b._repr_latex_()

    def test_options_are_read_at_each_call(self):
        a = gen_array("Binary", 3)
        assert str(a) == "[q_0, q_1, q_2]"
        vantrel.set_printoptions(array_threshold=2)
        assert str(a) == "[q_0, ..., q_2]"
        vantrel.set_printoptions(array_threshold=1000)
        assert str(a) == "[q_0, q_1, q_2]"

    @pytest.mark.parametrize(
        "precision, text", [(3, "[0.333,     2]"), (15, "[0.333333333333333,                 2]"), (0, "[0.3,   2]")]
    )
    def test_element_precision(self, precision, text):
        vantrel.set_printoptions(precision=precision)
        assert str(vantrel.PolyArray(np.array([1 / 3, 2.0]))) == text


def test_latex_documentation():
    assert "Return a LaTeX string for rich display in IPython." in vantrel.PolyArray._repr_latex_.__doc__
