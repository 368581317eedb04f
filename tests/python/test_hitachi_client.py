"""HitachiClient without a service: settings, parameters, printing, the
King's graphs of the machine types, and the request that a dry run builds
(coordinates, rounding and ranges per machine type, checks)."""

import gc
import itertools
import json
import pathlib
import warnings

import pytest

import vantrel

Client = vantrel.HitachiClient
DEFAULT_URL = "https://annealing-cloud.com/api/v2"
TOO_HIGH = ("the degree of the objective polynomial is too high to solve. The ising quadratic polynomial or ising "
            "matrix is required.")


@pytest.fixture
def s():
    return vantrel.VariableGenerator().array("Ising", 4)


def request(client, objective, tmp_path):
    """The body that a dry run writes, as text."""
    client.write_request_data = tmp_path / "request.json"
    assert client.solve(objective, dry_run=True) is None
    return (tmp_path / "request.json").read_text()


def model_of(client, objective, tmp_path):
    return json.loads(request(client, objective, tmp_path))["model"]


def warnings_of(recwarn):
    return [str(w.message) for w in recwarn]


class TestSettings:
    def test_defaults(self):
        c = Client()
        assert (c.token, c.url, c.proxy, c.write_request_data, c.write_response_data) == ("", DEFAULT_URL, None,
                                                                                          None, None)
        p = c.parameters
        assert (p.type, p.num_executions) == (4, None)
        assert [getattr(p.outputs, k) for k in ("energies", "spins", "execution_time", "num_outputs",
                                                 "averaged_spins", "averaged_energy")] == [None] * 6
        assert [getattr(p.parameters, k) for k in ("temperature_num_steps", "temperature_step_length",
                                                    "temperature_initial", "temperature_target")] == [None] * 4
        assert c.version == "v2"
        assert DEFAULT_URL.startswith("https://")

    def test_empty_arguments_give_the_default_client(self):
        assert str(Client("", "", None)) == str(Client()) == str(Client(token="", url=""))
        assert repr(Client("", "")) == repr(Client())

    def test_constructor_arguments(self):
        c = Client("tok", "http://127.0.0.1:1/x", "http://proxy:3128")
        assert (c.token, c.url, c.proxy) == ("tok", "http://127.0.0.1:1/x", "http://proxy:3128")

    def test_url_is_never_empty(self):
        c = Client()
        c.url = "not an address"
        assert c.url == "not an address"
        with pytest.raises(ValueError, match="^url is empty$"):
            c.url = ""
        assert c.url == "not an address"

    @pytest.mark.parametrize("name", ["url", "token", "proxy"])
    def test_control_characters_are_refused(self, name):
        c = Client()
        with pytest.raises(ValueError, match="control characters"):
            setattr(c, name, "a\r\nInjected: 1")

    def test_paths(self, tmp_path):
        c = Client()
        c.write_request_data = str(tmp_path / "a")
        c.write_response_data = tmp_path / "b"
        assert c.write_request_data == pathlib.Path(tmp_path / "a")
        assert isinstance(c.write_request_data, pathlib.Path)
        c.write_request_data = None
        assert c.write_request_data is None

    @pytest.mark.parametrize("value", [3, 4, 5])
    def test_supported_types(self, value):
        c = Client()
        c.parameters.type = value
        assert c.parameters.type == value

    @pytest.mark.parametrize("value", [2, 6, 0, -4, 2**31 - 1])
    def test_unsupported_types(self, value):
        c = Client()
        with pytest.raises(ValueError, match=f"^type {value} is not supported.$"):
            c.parameters.type = value
        assert c.parameters.type == 4

    @pytest.mark.parametrize("owner, name, value", [
        ("parameters", "type", 2**31),
        ("parameters", "type", 4.0),
        ("parameters", "num_executions", "3"),
        ("outputs", "energies", 1),
        ("outputs", "spins", "yes"),
        ("outputs", "num_outputs", 2**31),
        ("temperature", "temperature_num_steps", 1.5),
        ("temperature", "temperature_initial", "hot"),
    ])
    def test_wrong_types_change_nothing(self, owner, name, value):
        c = Client()
        target = {"parameters": c.parameters, "outputs": c.parameters.outputs,
                  "temperature": c.parameters.parameters}[owner]
        before = getattr(target, name)
        with pytest.raises(TypeError):
            setattr(target, name, value)
        assert getattr(target, name) == before

    @pytest.mark.parametrize("owner, name, value, read", [
        ("parameters", "num_executions", 7, 7),
        ("outputs", "energies", False, False),
        ("outputs", "num_outputs", 0, 0),
        ("outputs", "averaged_energy", True, True),
        ("temperature", "temperature_step_length", -2, -2),
        ("temperature", "temperature_initial", 1, 1.0),
        ("temperature", "temperature_target", 0.25, 0.25),
    ])
    def test_values_read_back_and_reset(self, owner, name, value, read):
        c = Client()
        target = {"parameters": c.parameters, "outputs": c.parameters.outputs,
                  "temperature": c.parameters.parameters}[owner]
        setattr(target, name, value)
        assert getattr(target, name) == read and type(getattr(target, name)) is type(read)
        setattr(target, name, None)
        assert getattr(target, name) is None

    def test_views_write_through_and_outlive_the_client(self):
        c = Client()
        outputs = c.parameters.outputs
        temperature = c.parameters.parameters
        outputs.energies = True
        assert c.parameters.outputs.energies is True
        del c
        gc.collect()
        outputs.spins = False
        temperature.temperature_initial = 2.0
        assert (outputs.energies, outputs.spins, temperature.temperature_initial) == (True, False, 2.0)

    @pytest.mark.parametrize("cls", [Client.Parameters, Client.Parameters.Outputs,
                                     Client.Parameters.TemperatureParameters, Client.Result, Client.Result.Result])
    def test_nested_classes_cannot_be_created(self, cls):
        with pytest.raises(TypeError):
            cls()

    def test_acceptable_degrees(self):
        d = Client().acceptable_degrees
        assert str(d) == str(vantrel.AcceptableDegrees({"Ising": "Quadratic"}, {}, {}))


SOLVE_TEXT = ("This method takes the polynomial that the solver accepts, so it runs no conversion of the model. "
              "Use :func:`~vantrel.solve` to solve a model that needs a conversion. It returns the raw response of "
              "the solver.")


class TestHelp:
    @pytest.mark.parametrize("cls, text", [
        (Client, "Client for Hitachi Annealing Cloud Web, a CMOS annealing machine whose variables sit on a King's "
                 "graph. Vantrel embeds the model into that graph before it sends the request."),
        (Client.Parameters, "Parameters that the client sends with every request."),
        (Client.Result, "Raw response that the solver returned."),
        (Client.Parameters.Outputs, None),
        (Client.Parameters.TemperatureParameters, None),
        (Client.Result.Result, None),
    ])
    def test_class_docstrings(self, cls, text):
        assert cls.__doc__ == text

    @pytest.mark.parametrize("name, texts", [
        ("url", ["URL of the service that the client sends to."]),
        ("token", ["API token of the user.", "The client needs it for every request. Its text never appears in the "
                                             "output of ``repr()``."]),
        ("proxy", ["URL of the proxy that the client goes through, or ``None`` for no proxy."]),
        ("write_request_data", ["Path of the file that receives a copy of the request, or ``None`` to write none.",
                                "Use it to inspect what the client sends."]),
        ("write_response_data", ["Path of the file that receives a copy of the response, or ``None`` to write none."]),
        ("parameters", ["Parameters that the client sends with every request."]),
        ("version", ["Version of the API that the client speaks.",
                     "The client holds this text, so reading it sends no request."]),
        ("acceptable_degrees", ["Degrees of the polynomial that the solver accepts.",
                                ":func:`~vantrel.solve` reads it to decide the conversion of the model."]),
    ])
    def test_member_docstrings(self, name, texts):
        # Summary and further text are paragraphs of their own, in that order.
        paragraphs = getattr(Client, name).__doc__.split("\n\n")
        start = paragraphs.index(texts[0])
        assert paragraphs[start:start + len(texts)] == texts

    def test_solve_docstring(self):
        doc = Client.solve.__doc__
        assert "\n\nSend the objective function and the constraints to the solver.\n\n" + SOLVE_TEXT in doc
        assert doc.count("The objective function that the solver minimizes.") == 2
        assert doc.count("When ``True``, ask the service to check the request, and return ``None``.") == 2
        assert doc.count(SOLVE_TEXT) == 1

    @pytest.mark.parametrize("owner, names", [
        (Client, ["graph"]),
        (Client.Parameters, ["type", "num_executions", "outputs", "parameters"]),
        (Client.Result, ["status", "message", "job_id", "result"]),
        (Client.Result.Result, ["execution_time", "energies", "spins", "averaged_energy", "averaged_spins"]),
    ])
    def test_undocumented_members_show_only_their_signature(self, owner, names):
        for name in names:
            assert "\n\n" not in getattr(owner, name).__doc__.strip()


    @pytest.mark.parametrize("owner, name, shown", [
        (Client.Result, "status", "int"),
        (Client.Result, "message", "str | None"),
        (Client.Result, "job_id", "str"),
        (Client.Result, "result", "vantrel.HitachiClient.Result.Result"),
        (Client.Result.Result, "execution_time", "datetime.timedelta"),
        (Client.Result.Result, "energies", "numpy.ndarray[dtype=float64, writable=False]"),
        (Client.Result.Result, "spins", "list[list[tuple[int, int, int]]]"),
        (Client.Result.Result, "averaged_energy", "float | None"),
        (Client.Result.Result, "averaged_spins", "list[tuple[int, int, float]] | None"),
    ])
    def test_result_properties_show_their_getter_signature(self, owner, name, shown):
        assert getattr(owner, name).__doc__ == f"(self) -> {shown}"

    @pytest.mark.parametrize("cls, names", [
        (Client, ["url", "token", "proxy", "write_request_data", "write_response_data", "parameters",
                  "solve", "graph", "__str__", "__repr__", "_repr_pretty_", "version", "acceptable_degrees"]),
        (Client.Parameters, ["type", "num_executions", "outputs", "parameters", "__str__", "__repr__",
                             "_repr_pretty_"]),
        (Client.Parameters.Outputs, ["energies", "spins", "execution_time", "num_outputs", "averaged_spins",
                                     "averaged_energy", "__str__", "__repr__", "_repr_pretty_"]),
        (Client.Result.Result, ["execution_time", "energies", "spins", "averaged_energy", "averaged_spins",
                                "__str__", "__repr__", "_repr_pretty_"]),
    ])
    def test_registration_order(self, cls, names):
        listed = [n for n, a in vars(cls).items()
                  if not isinstance(a, type) and (not n.startswith("__") or n in ("__str__", "__repr__"))]
        assert listed == names


class TestPrinting:
    def test_client_masks_the_token_and_the_proxy_password(self):
        c = Client("s3cret", "https://example.invalid/api/v2", "http://user:pw@proxy:8080")
        c.write_request_data = "/tmp/req.json"
        c.parameters.num_executions = 2
        text = str(c)
        assert text == ('{"token":"***","url":"https://example.invalid/api/v2","proxy":"http://user:***@proxy:8080",'
                        '"write_request_data":"/tmp/req.json","parameters":{"outputs":{},"parameters":{},"type":4,'
                        '"num_executions":2}}')
        assert repr(c) == f"HitachiClient({text})"
        assert c.token == "s3cret"

    def test_empty_token_prints_empty(self):
        assert str(Client()) == ('{"token":"","url":"' + DEFAULT_URL +
                                 '","parameters":{"outputs":{},"parameters":{},"type":4}}')

    def test_parameter_records(self):
        c = Client()
        p = c.parameters
        p.outputs.num_outputs = 0
        p.outputs.energies = False
        p.parameters.temperature_initial = 1
        p.parameters.temperature_num_steps = 10
        assert repr(p.outputs) == 'HitachiClient.Parameters.Outputs({"energies":false,"num_outputs":0})'
        assert repr(p.parameters) == ('HitachiClient.Parameters.Parameters({"temperature_num_steps":10,'
                                      '"temperature_initial":1.0})')
        assert repr(p) == ('HitachiClient.Parameters({"outputs":{"energies":false,"num_outputs":0},"parameters":'
                           '{"temperature_num_steps":10,"temperature_initial":1.0},"type":4})')

    def test_fresh_groups_print_empty_objects(self):
        p = Client().parameters
        assert repr(p.outputs) == "HitachiClient.Parameters.Outputs({})"
        assert str(p.outputs) == str(p.parameters) == "{}"
        assert repr(p.parameters) == "HitachiClient.Parameters.Parameters({})"

    def test_pretty_calls_of_fresh_parameters(self):
        from helpers import LayoutPrinter
        printer = LayoutPrinter()
        Client().parameters._repr_pretty_(printer, False)
        assert printer.calls == [
            ("group", 4, "HitachiClient.Parameters({", "})"), ("enter",), ("breakable", ""),
            ("text", '"outputs": {},'), ("breakable",), ("text", '"parameters": {},'), ("breakable",),
            ("text", '"type": 4'), ("breakable", ""), ("exit", None, None, None)]

    def test_pretty(self):
        from helpers import LayoutPrinter
        c = Client("tok")
        printer = LayoutPrinter()
        assert c.parameters._repr_pretty_(printer, False) is None
        assert printer.rendered() == 'HitachiClient.Parameters({"outputs": {}, "parameters": {}, "type": 4})'
        printer = LayoutPrinter()
        c._repr_pretty_(printer, False)
        assert '"token": "***"' in printer.rendered() and "tok" not in printer.rendered().replace('"token"', "")
        printer = LayoutPrinter()
        c.parameters.parameters._repr_pretty_(printer, True)
        assert printer.rendered() == "HitachiClient.Parameters.Parameters(...)"


def kings_reference(side):
    """(edges, adjacency) of the King's grid by the definition: every pair of
    distinct cells at most one apart in both directions, from the cell that
    reaches the other by (0,-1), (1,-1), (1,0) or (1,1), in node order."""
    edges = []
    for n in range(side * side):
        x, y = n % side, n // side
        for dx, dy in ((0, -1), (1, -1), (1, 0), (1, 1)):
            if 0 <= x + dx < side and 0 <= y + dy < side:
                edges.append((n, n + dx + side * dy))
    adjacency = [[] for _ in range(side * side)]
    for a, b in edges:
        adjacency[a].append(b)
        adjacency[b].append(a)
    return edges, adjacency


class TestGraph:
    @pytest.mark.parametrize("machine, side", [(3, 512), (4, 512), (5, 384)])
    def test_kings_graph_against_the_reference(self, machine, side):
        c = Client()
        c.parameters.type = machine
        g = c.graph
        assert (g.type, g.shape) == ("Kings", [side, side])
        assert g.nodes == list(range(side * side))
        edges, adjacency = kings_reference(side)
        assert g.edges == edges
        assert g.adjacency == adjacency
        assert len(edges) == 2 * (side - 1) * (2 * side - 1)

    def test_neighbour_pairs_by_itertools(self):
        # Small check of the definition itself: every close pair once, no other.
        side = 5
        edges, _ = kings_reference(side)
        cells = list(itertools.product(range(side), repeat=2))
        close = {frozenset((x1 + side * y1, x2 + side * y2)) for (x1, y1), (x2, y2) in itertools.combinations(cells, 2)
                 if abs(x1 - x2) <= 1 and abs(y1 - y2) <= 1}
        assert len(edges) == len(close) and {frozenset(e) for e in edges} == close

    def test_corners_and_interior(self):
        g = Client().graph
        assert sorted(g.adjacency[0]) == [1, 512, 513]
        assert sorted(g.adjacency[511]) == [510, 1022, 1023]
        assert len(g.adjacency[512 * 5 + 7]) == 8
        assert len(g.edges) == 1045506

    def test_types_3_and_4_share_one_graph(self):
        a, b = Client(), Client()
        a.parameters.type = 3
        assert a.graph.edges[:10] == b.graph.edges[:10]


class TestRequest:
    def test_default_body(self, s, tmp_path):
        text = request(Client(), s[0] * s[1], tmp_path)
        assert text == '{"outputs":{},"parameters":{},"type":4,"model":[[0,0,1,0,1.0]]}'

    def test_all_parameters_in_order(self, s, tmp_path):
        c = Client()
        p = c.parameters
        p.num_executions = 3
        p.outputs.averaged_energy = True
        p.outputs.energies = False
        p.outputs.num_outputs = 0
        p.parameters.temperature_target = 0.5
        p.parameters.temperature_num_steps = 10
        body = json.loads(request(c, s[0], tmp_path))
        assert list(body) == ["outputs", "parameters", "type", "num_executions", "model"]
        assert list(body["outputs"].items()) == [("energies", False), ("num_outputs", 0), ("averaged_energy", True)]
        assert list(body["parameters"].items()) == [("temperature_num_steps", 10), ("temperature_target", 0.5)]
        assert body["num_executions"] == 3

    def test_coordinates_of_terms(self, tmp_path):
        gen = vantrel.VariableGenerator()
        s = gen.array("Ising", 262144)
        poly = 2 * s[0] * s[513] - s[511] + 3 * s[262143] + 7
        assert model_of(Client(), poly, tmp_path) == [
            [0, 0, 1, 1, 2.0], [511, 0, 511, 0, -1.0], [511, 511, 511, 511, 3.0]]

    def test_too_many_variables(self, tmp_path):
        gen = vantrel.VariableGenerator()
        s = gen.array("Ising", 262145)
        with pytest.raises(ValueError, match=r"^too many variables for Hitachi CMOS annealing machine \(type 4\)$"):
            request(Client(), s[262144] + s[0], tmp_path)
        c = Client()
        c.parameters.type = 5
        with pytest.raises(ValueError, match=r"\(type 5\)$"):
            request(c, s[384 * 384], tmp_path)

    def test_non_neighbours_are_sent_unchanged(self, s, tmp_path):
        assert model_of(Client(), s[0] * s[3], tmp_path) == [[0, 0, 3, 0, 1.0]]

    @pytest.mark.parametrize("machine, c, sent, warned", [
        (5, 3.0000000000001, 3, False),
        (5, 2.9999999999999, 3, False),
        (5, 2.5, 3, True),
        (5, -2.5, -3, True),
        (5, 0.1, 1, True),
        (5, -0.1, -1, True),
        (5, 7, 7, False),
        (5, -7, -7, False),
        (3, 2147483647, 2147483647, False),
        (3, -2147483648, -2147483648, False),
        (3, 1.5, 2, True),
        (4, 0.25, 0.25, False),
        (4, 3.4028234663852886e38, 3.4028234663852886e38, False),
        (4, -3.4028234663852886e38, -3.4028234663852886e38, False),
    ])
    def test_rounding_per_type(self, s, tmp_path, recwarn, machine, c, sent, warned):
        client = Client()
        client.parameters.type = machine
        [[*_, value]] = model_of(client, c * s[0] * s[1], tmp_path)
        assert value == sent
        expected = [f"Coefficient must be an integer for type {machine}. The coefficient will be rounded up."]
        assert warnings_of(recwarn) == (expected if warned else [])

    @pytest.mark.parametrize("machine, c", [
        (5, 7.2), (5, -7.5), (5, 8), (3, 2147483648), (3, -2147483649), (3, 2147483647.5),
        (4, 1e39), (4, -1e39),
    ])
    @pytest.mark.filterwarnings("ignore:Coefficient must be an integer")
    def test_out_of_range_per_type(self, s, tmp_path, machine, c):
        client = Client()
        client.parameters.type = machine
        with pytest.raises(ValueError, match=rf"^coefficient is out of the acceptable range for type {machine} "
                                             r"\(possibly due to chain constraints\)$"):
            request(client, c * s[0], tmp_path)

    def test_one_warning_per_term(self, s, tmp_path):
        client = Client()
        client.parameters.type = 3
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            assert [t[4] for t in model_of(client, 0.5 * s[0] + 1.5 * s[1] + 2 * s[2], tmp_path)] == [1, 2, 2]
        assert len(caught) == 2

    def test_constant_only_is_trivial(self, s, tmp_path):
        with pytest.raises(ValueError, match="^HitachiClient cannot treat models with no variables$"):
            request(Client(), s[0] - s[0] + 3, tmp_path)

    @pytest.mark.parametrize("make", [
        lambda gen, s: gen.array("Binary", 1)[0] * s[0],
        lambda gen, s: s[0] * s[1] * s[2],
        lambda gen, s: gen.scalar("Integer", bounds=(0, 3)) + s[0],
        lambda gen, s: gen.scalar("Real", bounds=(0, 3)),
    ])
    def test_not_an_ising_quadratic(self, tmp_path, make):
        gen = vantrel.VariableGenerator()
        s = gen.array("Ising", 3)
        with pytest.raises(ValueError) as error:
            request(Client(), make(gen, s), tmp_path)
        assert str(error.value) == TOO_HIGH

    def test_matrix_objective(self, tmp_path, recwarn):
        gen = vantrel.VariableGenerator()
        gen.array("Ising", 2)
        m = gen.matrix("Ising", 2)
        m.quadratic[0, 1] = 2
        m.linear[1] = 3
        assert model_of(Client(), m, tmp_path) == [[2, 0, 3, 0, 2.0], [3, 0, 3, 0, 3.0]]
        assert "the first variable id in the matrix is not 0, which may cause an inefficiency in the solver." in \
            warnings_of(recwarn)

    def test_matrix_from_id_zero_gives_no_warning(self, tmp_path, recwarn):
        gen = vantrel.VariableGenerator()
        m = gen.matrix("Ising", 2)
        m.quadratic[0, 1] = -1
        assert model_of(Client(), m, tmp_path) == [[0, 0, 1, 0, -1.0]]
        assert warnings_of(recwarn) == []

    def test_matrix_warning_comes_before_the_failure(self, tmp_path):
        gen = vantrel.VariableGenerator()
        gen.array("Binary", 5)
        m = gen.matrix("Binary", 2)
        m.quadratic[0, 1] = 1
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with pytest.raises(ValueError) as error:
                request(Client(), m, tmp_path)
        assert str(error.value) == TOO_HIGH
        assert [str(w.message) for w in caught] == [
            "the first variable id in the matrix is not 0, which may cause an inefficiency in the solver."]

    def test_dry_run_without_a_copy_path_writes_nothing(self, s, tmp_path):
        c = Client()
        assert c.solve(s[0], dry_run=True) is None
        c.write_request_data = ""
        assert c.solve(s[0], dry_run=True) is None
        assert list(tmp_path.iterdir()) == []

    def test_dry_run_must_be_a_bool_literal(self, s):
        with pytest.raises(TypeError):
            Client().solve(s[0], dry_run=1)

    def test_unsupported_type_fails_the_build(self, s, tmp_path):
        # Only a stored value can be out of range; the setter refuses it.
        with pytest.raises(ValueError):
            Client().parameters.type = 1
