"""Reading PolyArrays of constants back as NumPy arrays, through indexing only."""

import numpy as np

import vantrel


def values(a):
    """The numbers of an array of constant polynomials, in a float64 array of its shape."""
    if isinstance(a, vantrel.Poly):
        return np.float64(float(a))
    if a.ndim == 0:
        return np.array(float(a[()]))
    out = np.empty(a.shape)
    for index in np.ndindex(*a.shape):
        out[index] = float(a[index])
    return out


def distinct(shape):
    """Distinct float constants of the given shape."""
    return np.array(np.arange(1, int(np.prod(shape)) + 1, dtype=float).reshape(shape) * 1.5)
