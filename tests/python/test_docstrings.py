import pydoc

import pytest

import vantrel

t = vantrel._testing

SET_SEED_DOC = (
    "set_seed(seed: int) -> None\n"
    "\n"
    "Set the seed for random number generation.\n"
    "\n"
    "This function sets the seed for random number generation in Vantrel. This affects randomized "
    "encoding methods.\n"
    "Note that this function does not affect the randomness of external solvers used through Vantrel "
    "clients.\n"
    "\n"
    "Args:\n"
    "    seed (int): Seed value to set.\n"
)


def test_set_seed_doc():
    assert vantrel.set_seed.__doc__ == SET_SEED_DOC
    assert "Returns:" not in vantrel.set_seed.__doc__


def test_help_shows_composed_text():
    text = pydoc.render_doc(vantrel.set_num_threads, renderer=pydoc.plaintext)
    assert "Set the maximum number of logical cores that Vantrel uses." in text
    assert "num_threads (int): Maximum number of logical cores to use. ``0`` restores the default." in text


def test_printoptions_defaults_clause():
    assert (
        "    full_print (bool): If ``True``, all items are printed regardless of threshold values. "
        "Defaults to ``None``.\n" in vantrel.set_printoptions.__doc__
    )


def test_method_without_param_texts_lists_every_param():
    expected = (
        "scale(self, factor: int, twice: bool = False) -> None\n"
        "\n"
        "Scale the value.\n"
        "\n"
        "Args:\n"
        "    factor (int)\n"
        "    twice (bool): Defaults to ``False``.\n"
    )
    assert t.DocProbe.scale.__doc__ == expected
    # A bound method composes the same text.
    assert t.DocProbe().scale.__doc__ == expected


def test_bare_constructor_is_not_documented():
    assert t.DocProbe.__init__.__doc__ == (
        "__init__(self, value: int) -> None\n\nMake a probe.\n\nArgs:\n    value (int): Initial value.\n"
    )


def test_overload_headings_skip_empty_overloads():
    assert t.overloaded.__doc__ == (
        "overloaded(x: float) -> float\n"
        "overloaded() -> None\n"
        "overloaded(s: str) -> str\n"
        "\n"
        "First form. Third form.\n"
        ".. admonition:: Overload 1.\n"
        "\n"
        "    Args:\n"
        "        * x (float): A number.\n"
        "\n"
        "    Returns:\n"
        "        float: twice x\n"
        "\n"
        ".. admonition:: Overload 3.\n"
        "\n"
        "    Args:\n"
        "        * s (str)\n"
        "\n"
        "    Returns:\n"
        "        str:\n"
        "\n"
        "    Raises:\n"
        "        ValueError: when s is empty\n"
    )


def test_nested_annotation_and_quoted_comma_do_not_split():
    doc = t.tricky.__doc__
    assert "    items (collections.abc.Sequence[int | None]): Items\n        over two lines.\n" in doc
    assert "    label (str): A label. Defaults to ``'a,b'``.\n" in doc
    assert doc.endswith(
        "\nNote:\n    Line one.\n    Line two.\n"
        "\nExample:\n    >>> tricky([1], 'a,b')\n"
        "\nSee also the guide.\n"
    )


def test_property_doc_has_no_signature():
    assert t.DocProbe.value.__doc__ == "The value.\n\nReturns:\n    int: the stored value\n"


@pytest.mark.parametrize("func", [vantrel.set_seed, vantrel.set_printoptions])
def test_doc_is_stable_across_reads(func):
    assert func.__doc__ == func.__doc__


def test_positional_only_marker_is_not_a_parameter():
    doc = vantrel.Poly.__add__.__doc__
    assert doc.startswith("__add__(self, arg: vantrel.Poly | float, /) -> vantrel.Poly\n")
    assert "\n    Args:\n        * arg (vantrel.Poly | float)\n\n    Returns:\n" in doc
    assert "\n    Args:\n        * arg (ndarray)\n\n    Returns:\n" in doc


@pytest.mark.parametrize(
    "obj, line",
    [
        (vantrel.set_seed, "seed (int): Seed value to set."),
        (t.DocProbe.scale, "twice (bool): Defaults to ``False``."),
        (t.DocProbe().scale, "twice (bool): Defaults to ``False``."),
        (t.DocProbe, "int: the stored value"),
    ],
    ids=["function", "method", "bound method", "class"],
)
def test_help_prints_composed_text(obj, line, capsys, monkeypatch):
    monkeypatch.setattr(pydoc, "pager", lambda text, title="": print(text))
    help(obj)
    # help() indents the text, and a class's members behind " |".
    assert line.strip() in [printed.strip(" |") for printed in capsys.readouterr().out.splitlines()]
