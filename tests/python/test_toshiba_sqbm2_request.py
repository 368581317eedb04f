"""The SQBM+ uploads as dry runs write them: the HDF5 problem file read back
with h5py, and the service's QPLIB dialect, both checked against the
polynomial sent."""

import io
import warnings

import h5py
import numpy as np
import pytest

import vantrel
from sqbm_problem import all_binary, evaluate_terms, hdf5_energies, parse_qplib, read_hdf5

Client = vantrel.ToshibaSQBM2Client


def dry_run(tmp_path, *args, **settings):
    c = Client()
    for name, value in settings.items():
        setattr(c, name, value)
    path = tmp_path / "request"
    c.write_request_data = path
    assert c.solve(*args, dry_run=True) is None
    return path.read_bytes()


def h5(body):
    return h5py.File(io.BytesIO(body), "r")


def value(poly, pairs):
    """The polynomial at the values of its generator's variables, given in id order from id 0."""
    pairs = list(pairs)
    return poly.evaluate(vantrel._testing.make_values([float(v) for _, v in pairs], pairs[0][0].as_variable()))


def variables(n, kind="Binary"):
    return vantrel.VariableGenerator().array(kind, n)


def test_qubo_sparse_worked_example(tmp_path):
    x = variables(3)
    with h5(dry_run(tmp_path, 2 * x[0] * x[2] + x[1] - 5)) as f:
        assert sorted(f) == ["qubo"]
        data = f["qubo/data"]
        assert data.attrs["format"] == "csr"
        assert data.dtype == np.float32 and f["qubo/indptr"].dtype == np.uint32
        assert data[:].tolist() == [1, 2]
        assert f["qubo/indices"][:].tolist() == [1, 0]
        assert f["qubo/indptr"][:].tolist() == [0, 0, 1, 2]
        for name in ("data", "indices", "indptr"):
            d = f["qubo"][name]
            assert (d.chunks, d.compression, d.compression_opts, d.shuffle) == (d.shape, "gzip", 1, True)
        # "format": a scalar variable-length UTF-8 string
        attribute = data.attrs.get_id("format")
        assert attribute.shape == ()
        info = h5py.check_string_dtype(attribute.dtype)
        assert (info.encoding, info.length) == ("utf-8", None)


def test_qubo_dense_worked_example(tmp_path):
    x = variables(3)
    with h5(dry_run(tmp_path, 2 * x[0] * x[2] + x[1] - 5, objective_format="Dense")) as f:
        assert f["qubo/data"].attrs["format"] == "dense"
        assert f["qubo/data"][:].tolist() == [[0, 0, 0], [0, 1, 0], [2, 0, 0]]
        assert f["qubo/data"].chunks == (3, 3)


def test_compression_off_is_contiguous(tmp_path):
    x = variables(3)
    with h5(dry_run(tmp_path, x[0] * x[1] + x[2], compression=False)) as f:
        for name in ("data", "indices", "indptr"):
            assert f["qubo"][name].chunks is None and f["qubo"][name].compression is None


def test_linear_only_goes_on_the_diagonal(tmp_path):
    x = variables(3)
    with h5(dry_run(tmp_path, x[0] + 2 * x[2])) as f:
        assert f["qubo/indices"][:].tolist() == [0, 2]
        assert f["qubo/indptr"][:].tolist() == [0, 1, 1, 2]


def test_dense_beyond_the_size_limit_warns_and_sends_sparse(tmp_path):
    x = vantrel.VariableGenerator().array("Binary", 23171)
    with pytest.warns(Warning, match="the dense format exceeds the size that the solver accepts"):
        body = dry_run(tmp_path, x[0] * x[23170], objective_format="Dense")
    with h5(body) as f:
        assert f["qubo/data"].attrs["format"] == "csr"
        assert len(f["qubo/indptr"]) == 23172


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("form", ["Auto", "Dense", "Sparse"])
def test_qubo_matrix_rebuilds_the_polynomial(tmp_path, seed, form):
    rng = np.random.default_rng(seed)
    n = 6
    x = variables(n)
    q = np.tril(rng.integers(-4, 5, (n, n))).astype(float)
    poly = sum((q[i, j] * x[i] * x[j] for i in range(n) for j in range(i + 1)), 0.5 * x[0]) + 3
    problem = read_hdf5(dry_run(tmp_path, poly, objective_format=form))
    xs = all_binary(n)
    expected = [value(poly, zip(x, row)) - 3 for row in xs]
    np.testing.assert_allclose(hdf5_energies(problem, xs), expected)


def test_qplib_form_doubles_and_has_empty_constraints(tmp_path):
    x = variables(3)
    with pytest.warns(Warning, match="it is recommended to use the qubo solver"):
        body = dry_run(tmp_path, 2 * x[0] * x[2] + x[1] - 5, solver="Qplib")
    with h5(body) as f:
        assert sorted(f) == ["constraints", "linear", "qubo"]
        assert f["qubo/data"][:].tolist() == [2, 4]
        assert f["linear/data"][:].tolist() == [0, 0, 0]
        assert f["linear/data"].attrs["format"] == "dense"
        assert f["constraints/coeff/indptr"][:].tolist() == [0]
        assert f["constraints/coeff/data"].shape == (0,)
        assert f["constraints/lower/data"].shape == (0,)
        assert f["qubo/data"].chunks is None  # the Qplib form is never compressed


def test_qplib_form_constant_objective_gets_an_auxiliary_entry(tmp_path):
    x = variables(2)
    objective = vantrel.Poly(3)
    with h5(dry_run(tmp_path, objective, vantrel.less_equal(x[0] + x[1], 1), solver="Qplib")) as f:
        assert f["qubo/data"][:].tolist() == [1]
        assert f["qubo/indices"][:].tolist() == [2]
        assert f["qubo/indptr"][:].tolist() == [0, 0, 0, 1]
        assert f["constraints/coeff/data"][:].tolist() == [1, 1]
        assert f["constraints/coeff/indices"][:].tolist() == [0, 1]
        assert f["constraints/coeff/indptr"][:].tolist() == [0, 2]
        assert f["constraints/lower/data"][:].tolist() == [-np.inf]
        assert f["constraints/upper/data"][:].tolist() == [1]
        assert f["constraints/upper/data"].attrs["format"] == "dense"


def test_qplib_form_quadratic_constraint_joins_the_objective(tmp_path):
    x = variables(2)
    with h5(dry_run(tmp_path, x[0] + x[1], vantrel.less_equal(x[0] * x[1], 0), solver="Qplib")) as f:
        assert f["constraints/coeff/indptr"][:].tolist() == [0]
        # x0, x1 and the penalty x0 x1, doubled; small enough for the dense form
        assert f["qubo/data"].attrs["format"] == "dense"
        assert f["qubo/data"][:].tolist() == [[2, 0], [2, 2]]


@pytest.mark.parametrize("op, bound, lower, upper", [
    ("less_equal", 1, -np.inf, 1),
    ("greater_equal", 1, 1, np.inf),
    ("equal_to", 1, 1, 1),
])
def test_qplib_form_constraint_sides(tmp_path, op, bound, lower, upper):
    x = variables(3)
    c = getattr(vantrel, op)(x[0] + x[1], bound)
    with h5(dry_run(tmp_path, x[0] * x[2], c, solver="Qplib")) as f:
        assert f["constraints/lower/data"][:].tolist() == [lower]
        assert f["constraints/upper/data"][:].tolist() == [upper]


def lines(*rows):
    return "".join(row + "\n" for row in rows).encode()


LOWEST = "-1.797693134862316e+308"
LARGEST = "1.797693134862316e+308"


def test_qplib_text_worked_example(tmp_path, peer):
    from sqbm_peer import client, mount
    mount(peer, version="2.1.0")
    c = client(peer, solver="Qplib")
    g = vantrel.VariableGenerator()
    x0 = g.scalar("Binary")
    y1 = g.scalar("Real", bounds=(-1, 2))
    c.write_request_data = tmp_path / "request"
    c.solve(x0 * y1 + y1 * y1, vantrel.less_equal(x0 + y1, 1.5), dry_run=True)
    assert (tmp_path / "request").read_bytes() == lines(
        "QPLIB_", "QGL", "minimize", "2 # number of variables", "1 # number of constraints",
        f"{LOWEST} # default left-hand-side value", f"{LARGEST} # default right-hand-side value",
        "0 # default value for linear coefficients in objective", "0 # default variable type",
        f"{LARGEST} # default variable upper bound value", f"{LOWEST} # default variable lower bound value",
        "2 # number of quadratic terms in objective", "2 1 2", "2 2 2",
        "0 # number of non-default linear coefficients in objective",
        "2 # number of linear terms in all constraints", "1 1 1", "1 2 1",
        "1 # number of non-default left-hand-sides", f"1 {LOWEST}",
        "1 # number of non-default right-hand-sides", "1 1.5",
        "2 # number of non-default variable upper bounds", "1 1", "2 2",
        "2 # number of non-default variable lower bounds", "1 0", "2 -1",
        "1 # number of non-default variable types", "1 1")
    assert [p for _, p in [(r.method, r.path) for r in peer.requests()]] == ["/sqbm/version"]


def test_qplib_real_with_old_service_takes_the_hdf5_road(tmp_path, peer):
    from sqbm_peer import client, mount
    mount(peer, version="2.0.0")
    c = client(peer, solver="Qplib")
    g = vantrel.VariableGenerator()
    x = g.array("Binary", 2)
    y = g.scalar("Real", bounds=(0, 1))
    c.write_request_data = tmp_path / "request"
    # The HDF5 form holds binary variables only: the real constraint is refused there.
    with pytest.raises(ValueError, match="^the degree of the penalty polynomial is too high to solve$"):
        c.solve(x[0] * x[1], vantrel.less_equal(x[0] + y, 1), dry_run=True)
    assert [r.path for r in peer.requests()] == ["/sqbm/version"]
    c.solve(x[0] * x[1], vantrel.less_equal(x[0] + x[1], 1), dry_run=True)
    assert (tmp_path / "request").read_bytes()[:4] == b"\x89HDF"
    assert len(peer.requests()) == 1  # no real variable: the version is not asked


def test_pubo_worked_example(tmp_path):
    x = variables(4)
    body = dry_run(tmp_path, 2 * x[0] * x[1] * x[2] - x[1] * x[3] + 4 * x[3], solver="Pubo")
    assert body == lines("QPLIB_", "QBB", "minimize", "4 # number of variables",
                         "0 # default value for linear coefficients in objective",
                         "1 # number of quadratic terms in objective", "4 2 -2",
                         "1 # number of pubo terms in objective", "3 2 1 12",
                         "1 # number of non-default linear coefficients in objective", "4 4")


@pytest.mark.parametrize("seed", range(5))
@pytest.mark.parametrize("solver", ["Pubo", "Qplib"])
def test_text_evaluates_as_the_polynomial_less_its_constant(tmp_path, peer, seed, solver):
    from sqbm_peer import client, mount
    mount(peer, version="2.1.0")
    rng = np.random.default_rng(seed)
    g = vantrel.VariableGenerator()
    x = g.array("Binary", 4)
    y = g.array("Real", 2, bounds=(-2, 3))
    v = list(x) + list(y)
    degree = 4 if solver == "Pubo" else 2
    poly = vantrel.Poly(1.5)
    for _ in range(8):
        k = int(rng.integers(1, degree + 1))
        term = vantrel.Poly(float(rng.integers(-5, 6)) / 2)
        for i in rng.integers(0, 6, k):
            term = term * v[i]
        poly = poly + term
    c = client(peer, solver=solver)
    c.write_request_data = tmp_path / "request"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        c.solve(poly, dry_run=True)
    parsed = parse_qplib((tmp_path / "request").read_text(), solver == "Pubo")
    for _ in range(10):
        point = np.concatenate([rng.integers(0, 2, 4), rng.uniform(-2, 3, 2)])
        constant = value(poly, ((var, 0) for var in v))
        assert evaluate_terms(parsed["terms"], point) == pytest.approx(value(poly, zip(v, point)) - constant)


@pytest.mark.parametrize("solver", ["Qubo", "Qplib", "Pubo"])
def test_model_without_variables_is_refused(tmp_path, solver):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match="^No variable appears in the objective function"):
            dry_run(tmp_path, vantrel.Poly(3), solver=solver)


def test_degree_too_high(tmp_path):
    x = variables(3)
    with pytest.raises(ValueError, match="^the degree of the objective polynomial is too high to solve. A binary"):
        dry_run(tmp_path, x[0] * x[1] * x[2])
    g = vantrel.VariableGenerator()
    b = g.array("Binary", 2)
    k = g.scalar("Integer", bounds=(0, 3))
    with pytest.raises(ValueError, match="A quartic polynomial is required in pubo solver API$"):
        dry_run(tmp_path, b[0] * b[1] + k, solver="Pubo")


def test_matrix_objective_warns_for_a_first_id_other_than_zero(tmp_path):
    g = vantrel.VariableGenerator()
    g.array("Binary", 5)
    m = g.matrix("Binary", 2)
    m.quadratic[0, 1] = 1
    m.linear[0] = 1
    with pytest.warns(Warning, match="the first variable id in the matrix is not 0"):
        body = dry_run(tmp_path, m)
    with h5(body) as f:
        assert len(f["qubo/indptr"]) == 8


SPARSE_BECAUSE = "the objective function is sent in a sparse format because {}."


@pytest.mark.parametrize("solver, objective_format, constrained, constant, text", [
    ("Qplib", "Auto", False, False,
     "it is recommended to use the qubo solver instead of qplib for input without constraints"),
    ("Pubo", "Dense", False, False, SPARSE_BECAUSE.format("the pubo solver has no dense format")),
    ("Qplib", "Dense", True, True, SPARSE_BECAUSE.format("the objective function holds no variable")),
])
def test_request_warnings(tmp_path, solver, objective_format, constrained, constant, text):
    x = variables(2)
    objective = x[0] * 0 + 3 if constant else x[0] * x[1] + x[0]
    args = (objective, vantrel.less_equal(x[0] + x[1], 1)) if constrained else (objective,)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        dry_run(tmp_path, *args, solver=solver, objective_format=objective_format)
    assert [str(w.message) for w in caught] == [text]


def test_pubo_text_without_higher_terms_logs_the_auxiliary_terms(tmp_path, caplog):
    x = variables(2)
    body = dry_run(tmp_path, x[0] + x[1], solver="Pubo").decode().splitlines()
    assert body[5:9] == ["1 # number of quadratic terms in objective", "1 1 0",
                         "1 # number of pubo terms in objective", "1 1 1 1 0"]
    assert [r.getMessage() for r in caplog.records if r.name == "vantrel" and r.levelname == "WARNING"] == [
        "Cannot send requests with no quadratic terms in the QPLIB format; an auxiliary zero-coefficient "
        "quadratic term added",
        "Cannot send requests with no PUBO terms in the QPLIB format; an auxiliary zero-coefficient quartic "
        "term added"]


def test_qubo_with_constraints_sends_the_penalties(tmp_path):
    x = variables(2)
    c = vantrel.equal_to(x[0] + x[1], 1)
    problem = read_hdf5(dry_run(tmp_path, x[0], c))
    xs = all_binary(2)
    penalty = [(a + b - 1) ** 2 for a, b in xs]
    np.testing.assert_allclose(hdf5_energies(problem, xs), xs[:, 0] + np.array(penalty) - 1)


def test_no_file_is_made_in_the_temporary_folder(tmp_path, monkeypatch):
    # The HDF5 file is built in memory: nothing under a guessable name in a shared folder.
    shared = tmp_path / "shared"
    shared.mkdir()
    monkeypatch.setenv("TMPDIR", str(shared))
    x = variables(3)
    for solver in ("Qubo", "Qplib"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            dry_run(tmp_path, x[0] * x[1] + x[2], solver=solver)
    assert list(shared.iterdir()) == []


def test_dry_run_without_a_copy_path_writes_nothing():
    x = variables(2)
    assert Client().solve(vantrel.less_equal(x[0] + x[1], 1), dry_run=True) is None
    with pytest.raises(TypeError):
        Client().solve(x[0] * x[1], dry_run=1)
