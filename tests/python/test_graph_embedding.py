"""Hardware graphs, to_edges and embed against D-Wave's packages.

Graphs come from dwave.graphs (stored through the test hook, since Graph has
no constructor); chains are checked with dwave-system's verify_embedding and
the embedded polynomial by brute-force energies, never chain by chain
(minorminer is randomised)."""

import datetime
import fractions
import itertools
import time

import dwave.graphs as dg
import minorminer.busclique
import networkx as nx
import numpy as np
import pytest
from dwave.embedding import verify_embedding

import vantrel
from vantrel import _testing as T

from helpers import CHILD_SIGNS, DEFAULT_SIGINT, read_line_within, run_in_child

TIMEOUT = datetime.timedelta(seconds=5)


def store(key, graph, kind, shape, num_nodes):
    edges = sorted((min(a, b), max(a, b)) for a, b in graph.edges)
    return T.store_graph(key, kind, shape, sorted(graph.nodes), edges, num_nodes)


def kings_graph(rows, cols):
    g = nx.Graph()
    g.add_nodes_from(range(rows * cols))
    for r, c in itertools.product(range(rows), range(cols)):
        for dr, dc in ((0, 1), (1, -1), (1, 0), (1, 1)):
            rr, cc = r + dr, c + dc
            if 0 <= rr < rows and 0 <= cc < cols:
                g.add_edge(r * cols + c, rr * cols + cc)
    return g


TOPOLOGIES = {
    "chimera": lambda: (dg.chimera_graph(4), "Chimera", [4, 4, 4], 128),
    "pegasus": lambda: (dg.pegasus_graph(3), "Pegasus", [3], 3 * 24 * 2),
    "zephyr": lambda: (dg.zephyr_graph(2, 4), "Zephyr", [2, 4], 4 * 4 * 2 * 5 * 2),
    "kings": lambda: (kings_graph(8, 8), "Kings", [8, 8], 64),
}


@pytest.fixture(scope="module", params=sorted(TOPOLOGIES))
def topology(request):
    nxg, kind, shape, count = TOPOLOGIES[request.param]()
    count = max(count, max(nxg.nodes) + 1)
    return nxg, store(f"test-{request.param}", nxg, kind, shape, count)


def evaluate(poly_dict, values):
    return sum(c * np.prod([values[i] for i in key]) for key, c in poly_dict.items())


def spread(chains, logical, size, fill):
    physical = [fill] * size
    for k, chain in enumerate(chains):
        for u in chain:
            physical[int(u)] = logical[k]
    return physical


def problem(kind, n):
    x = vantrel.VariableGenerator().array(kind, n)
    rng = np.random.default_rng(n)
    p = vantrel.sum(float(rng.uniform(-2, 2)) * x[i] * x[j] for i in range(n) for j in range(i + 1, n) if (i + j) % 3)
    return p + vantrel.sum(float(rng.uniform(-1, 1)) * x[i] for i in range(n)) + 0.5


@pytest.mark.parametrize("method", ["Minor", "Clique", "Default", "Parallel", vantrel.EmbeddingMethod.Parallel])
@pytest.mark.parametrize("kind", ["Binary", "Ising"])
def test_embedding_is_valid_and_keeps_energies(topology, method, kind):
    nxg, graph = topology
    n = 5
    p = problem(kind, n)
    embedded, chains, edges = vantrel.embed(p, graph, method, TIMEOUT)
    assert edges == vantrel.to_edges(p)
    assert len(chains) == n and all(c.dtype == np.uint32 for c in chains)
    embedding = {k: [int(u) for u in c] for k, c in enumerate(chains)}
    assert verify_embedding(embedding, [(a, b) for a, b in edges if a != b], nxg)
    source = p.as_dict()
    target = embedded.as_dict()
    size = max(int(u) for c in chains for u in c) + 1
    values = (0, 1) if kind == "Binary" else (-1, 1)
    for logical in itertools.product(values, repeat=n):
        physical = spread(chains, logical, size, values[0])
        # the Ising chain penalty leaves out its constant s per coupler
        assert evaluate(target, physical) == pytest.approx(evaluate(source, logical) + (0 if kind == "Binary" else
                                                           evaluate(target, spread(chains, [1] * n, size, 1)) -
                                                           evaluate(source, [1] * n)))


def test_broken_chain_costs_more(topology):
    nxg, graph = topology
    p = problem("Binary", 7)
    embedded, chains, _ = vantrel.embed(p, graph, "Clique", TIMEOUT, chain_strength=3.0)
    long = next(c for c in chains if len(c) > 1)
    size = max(int(u) for c in chains for u in c) + 1
    target = embedded.as_dict()
    agreeing = [0] * size
    broken = list(agreeing)
    broken[int(long[0])] = 1
    # breaking a chain pays the penalty, far above any share of a term
    assert evaluate(target, broken) > evaluate(target, agreeing)


def test_clique_embedding_on_dwave_topology_is_busclique(topology):
    nxg, graph = topology
    _, chains, _ = vantrel.embed(problem("Binary", 6), graph, "Clique")
    embedding = {k: [int(u) for u in c] for k, c in enumerate(chains)}
    assert verify_embedding(embedding, list(itertools.combinations(range(6), 2)), nxg)


@pytest.mark.parametrize(
    "rows, cols, n, expected",
    [
        (2, 2, 3, [[0, 1], [2], [3]]),
        (3, 4, 4, [[0, 1, 2], [4, 9], [5, 8], [6, 10]]),
        (1, 1, 1, [[0]]),
        (2, 1, 2, [[0], [1]]),
    ],
)
def test_kings_clique_chains(rows, cols, n, expected):
    graph = store(f"kings-{rows}x{cols}", kings_graph(rows, cols), "kings", [rows, cols], rows * cols)
    x = vantrel.VariableGenerator().array("Binary", n)
    p = vantrel.sum(x[i] * x[j] for i in range(n) for j in range(i + 1, n)) + x[0]
    _, chains, _ = vantrel.embed(p, graph, "Clique")
    assert [c.tolist() for c in chains] == expected


@pytest.mark.parametrize("rows, cols, n", [(2, 2, 4), (3, 2, 4), (1, 5, 2)])
def test_kings_grid_too_small(rows, cols, n):
    graph = store(f"kings-{rows}x{cols}", kings_graph(rows, cols), "Kings", [rows, cols], rows * cols)
    x = vantrel.VariableGenerator().array("Binary", n)
    p = vantrel.sum(x[i] * x[j] for i in range(n) for j in range(i + 1, n))
    with pytest.raises(RuntimeError) as info:
        vantrel.embed(p, graph, "Clique")
    assert str(info.value) == "clique embedding failed: the problem size may be too large to embed in the target graph"


COMPLETE = ("complete-3", "Complete", [3], [0, 1, 2], [(0, 1), (0, 2), (1, 2)], 3)


@pytest.mark.parametrize("method", ["Default", "Clique", "Parallel"])
def test_graph_without_clique_support(method):
    graph = T.store_graph(*COMPLETE)
    x = vantrel.VariableGenerator().array("Binary", 2)
    with pytest.raises(RuntimeError, match="^not supported graph type for embedding$"):
        vantrel.embed(x[0] * x[1], graph, method)


def test_minor_on_complete_graph():
    graph = T.store_graph(*COMPLETE)
    x = vantrel.VariableGenerator().array("Binary", 3)
    embedded, chains, _ = vantrel.embed(x[0] * x[1] + x[1] * x[2] + x[0] * x[2], graph, "Minor")
    assert sorted(c.tolist() for c in chains) == [[0], [1], [2]]


def test_minor_too_large():
    graph = T.store_graph(*COMPLETE)
    x = vantrel.VariableGenerator().array("Binary", 5)
    p = vantrel.sum(x[i] * x[j] for i in range(5) for j in range(i + 1, 5))
    with pytest.raises(RuntimeError) as info:
        vantrel.embed(p, graph, "Minor", 0.5)
    assert str(info.value) == "minor embedding failed: the problem size may be too large to embed in the target graph"


@pytest.mark.parametrize("method", ["Minor", "Default", "Parallel"])
def test_minor_search_runs_over_the_ids_that_occur(topology, method):
    # Ids far apart and far above the graph's size: only the five that occur
    # are searched (id 12345 has a linear term alone), the others get empty
    # chains, and the failure texts never come from the search library.
    nxg, graph = topology
    high = 20_000
    x = vantrel.VariableGenerator().array("Binary", high + 1)
    ids = [3, 17, 9_000, 12_345, high]
    p = x[3] * x[17] + x[17] * x[9_000] - x[9_000] * x[high] + 2 * x[high] * x[3] - x[12_345] + 0.5
    embedded, chains, edges = vantrel.embed(p, graph, method, 1.0)
    assert len(chains) == high + 1
    assert [k for k, c in enumerate(chains) if len(c)] == ids
    embedding = {k: [int(u) for u in chains[k]] for k in ids}
    assert verify_embedding(embedding, [(a, b) for a, b in edges if a != b], nxg)
    # Chain-consistent assignments keep the energy.
    size = max(max(c) for c in embedding.values()) + 1
    for logical in itertools.product((0, 1), repeat=len(ids)):
        values = dict(zip(ids, logical))
        physical = [0] * size
        for k, chain in embedding.items():
            for u in chain:
                physical[u] = values[k]
        assert evaluate(embedded.as_dict(), physical) == pytest.approx(evaluate(p.as_dict(), values))


def test_both_attempts_fail():
    graph = store("kings-2x2", kings_graph(2, 2), "Kings", [2, 2], 4)
    x = vantrel.VariableGenerator().array("Binary", 6)
    p = vantrel.sum(x[i] * x[j] for i in range(6) for j in range(i + 1, 6))
    for method in ("Default", "Parallel"):
        with pytest.raises(RuntimeError) as info:
            vantrel.embed(p, graph, method, 0.5)
        assert str(info.value).startswith("both clique and minor embeddings failed")


@pytest.mark.parametrize(
    "method, timeout, message",
    [
        ("Minor", 0.0, "timeout must be positive"),
        ("Parallel", 0.0, "timeout must be positive"),
        ("Minor", datetime.timedelta(seconds=-1), "timeout must be positive"),
    ],
)
def test_timeout_must_be_positive(method, timeout, message):
    graph = store("kings-3x3", kings_graph(3, 3), "Kings", [3, 3], 9)
    x = vantrel.VariableGenerator().array("Binary", 2)
    with pytest.raises(ValueError, match=f"^{message}$"):
        vantrel.embed(x[0] * x[1], graph, method, timeout)


def test_default_with_zero_timeout_uses_the_clique():
    graph = store("kings-3x3", kings_graph(3, 3), "Kings", [3, 3], 9)
    x = vantrel.VariableGenerator().array("Binary", 2)
    _, chains, _ = vantrel.embed(x[0] * x[1], graph, "Default", 0.0)
    assert [c.tolist() for c in chains] == [[0], [1]]


def test_constant_polynomial_runs_no_search():
    graph = store("kings-3x3", kings_graph(3, 3), "Kings", [3, 3], 9)
    embedded, chains, edges = vantrel.embed(vantrel.Poly(4.0), graph, "Minor", 0.0)
    assert chains == [] and edges == [] and embedded.as_dict() == {(): 4.0}


def test_unused_ids_get_chains():
    graph = store("kings-8x8", kings_graph(8, 8), "Kings", [8, 8], 64)
    x = vantrel.VariableGenerator().array("Binary", 6)
    _, chains, edges = vantrel.embed(x[0] * x[5], graph, "Clique")
    assert len(chains) == 6 and edges == [(0, 5)]


@pytest.mark.parametrize("name", ["parallel", "PARALLEL", "PaRaLlEl"])
def test_method_names_in_any_case(name):
    graph = store("kings-3x3", kings_graph(3, 3), "Kings", [3, 3], 9)
    x = vantrel.VariableGenerator().array("Binary", 2)
    _, chains, _ = vantrel.embed(x[0] * x[1], graph, name, 1.0)
    assert len(chains) == 2


@pytest.mark.parametrize("name", ["paralle", "parallell", "", "minor "])
def test_unknown_method_name(name):
    graph = store("kings-3x3", kings_graph(3, 3), "Kings", [3, 3], 9)
    x = vantrel.VariableGenerator().array("Binary", 2)
    with pytest.raises(ValueError) as info:
        vantrel.embed(x[0] * x[1] * x[0], graph, name)
    assert str(info.value) == f"conversion from string {name} to enum type EmbeddingMethod failed"


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda x, i: x[0] * x[1] * x[2], "high-order polynomial cannot be converted to graph edges"),
        (lambda x, i: x[0] * x[1] + i, "poly must be a quadratic polynomial only in binary or Ising variables"),
    ],
)
def test_embed_value_errors(make, message):
    graph = store("kings-8x8", kings_graph(8, 8), "Kings", [8, 8], 64)
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", 3)
    i = gen.scalar("Integer", bounds=(0, 3))
    with pytest.raises(ValueError, match=f"^{message}$"):
        vantrel.embed(make(x, i), graph, "Clique")


def test_timeout_type():
    graph = store("kings-3x3", kings_graph(3, 3), "Kings", [3, 3], 9)
    x = vantrel.VariableGenerator().array("Binary", 2)
    with pytest.raises(TypeError):
        vantrel.embed(x[0] * x[1], graph, "Clique", "1s")


class Seconds(float):
    pass


def embed_call_error(timeout):
    graph = store("kings-3x3", kings_graph(3, 3), "Kings", [3, 3], 9)
    x = vantrel.VariableGenerator().array("Binary", 2)
    with pytest.raises(TypeError) as info:
        vantrel.embed(x[0] * x[1], graph, "Clique", timeout)
    return str(info.value)


# Unlike solve's, embed's time limit is a timedelta or a float, never a number
# of another type: those fail to match as a str does.
@pytest.mark.parametrize("timeout, shown", [
    (1, "int"), (0, "int"), (True, "bool"), (np.int64(1), "int64"), (fractions.Fraction(1, 2), "fractions.Fraction"),
])
def test_timeout_of_another_number_type_does_not_match(timeout, shown):
    expected = embed_call_error("1s")
    assert expected.endswith("Invoked with types: vantrel.Poly, vantrel.Graph, str, str")
    assert embed_call_error(timeout) == expected[:-len("str")] + shown


@pytest.mark.parametrize("timeout", [0.5, Seconds(0.5), np.float64(0.5), datetime.timedelta(milliseconds=500)])
def test_timeout_as_float_or_timedelta(timeout):
    graph = store("kings-3x3", kings_graph(3, 3), "Kings", [3, 3], 9)
    x = vantrel.VariableGenerator().array("Binary", 2)
    _, chains, _ = vantrel.embed(x[0] * x[1], graph, "Minor", timeout)
    assert len(chains) == 2
    with pytest.raises(ValueError, match="^timeout must be positive$"):
        vantrel.embed(x[0] * x[1], graph, "Minor", -timeout)


def test_chain_strength_scales_penalty():
    graph = store("kings-3x3", kings_graph(3, 3), "Kings", [3, 3], 9)
    x = vantrel.VariableGenerator().array("Binary", 3)
    p = 2 * x[0] * x[1] + 2 * x[1] * x[2] + 2 * x[0] * x[2]
    # Q = 12, N = 3: s = max(1, strength * 2)
    for strength, s in ((0.0, 1.0), (1.0, 2.0), (3.0, 6.0)):
        embedded, chains, _ = vantrel.embed(p, graph, "Clique", chain_strength=strength)
        u, v = (int(a) for a in chains[0])
        assert embedded.as_dict()[(min(u, v), max(u, v))] == pytest.approx(-4 * s)
        assert embedded.as_dict()[(u,)] == pytest.approx(2 * s)


# --- to_edges -------------------------------------------------------------------------------------


def test_to_edges_cases():
    gen = vantrel.VariableGenerator()
    x = gen.array("Binary", 3)
    i = gen.scalar("Integer", bounds=(0, 3))
    assert vantrel.to_edges(vantrel.Poly(3.0)) == []
    assert vantrel.to_edges(2 * x[2] + x[0]) == [(2, 2), (0, 0)]
    assert vantrel.to_edges(x[1] * x[0]) == [(0, 1)]
    assert vantrel.to_edges(i * i + i) == [(3, 3), (3, 3)]
    with pytest.raises(ValueError, match="^high-order polynomial cannot be converted to graph edges$"):
        vantrel.to_edges(x[0] * x[1] + x[0] * x[1] * x[2])


def test_to_edges_sparse_and_table_forms_agree():
    x = vantrel.VariableGenerator().array("Binary", 4)
    q = np.arange(16.0).reshape(4, 4)
    sparse = x @ q @ x
    table = vantrel.sum(float(q[a, b]) * x[a] * x[b] for a in range(4) for b in range(4))
    assert sorted(vantrel.to_edges(sparse)) == sorted(vantrel.to_edges(table))


# --- Graph ----------------------------------------------------------------------------------------


def test_graph_properties_and_texts():
    graph = T.store_graph("path-3", "kings", [1, 3], [0, 2], [(0, 2)], 4)
    assert graph.type == "Kings" and graph.shape == [1, 3] and graph.nodes == [0, 2]
    assert graph.edges == [(0, 2)] and graph.adjacency == [[2], [], [0], []]
    text = '{"type": Kings, "shape": [1, 3], "nodes": [0, 2], "edges": [(0, 2)], "adjacency": [[2], [], [0], []]}'
    assert str(graph) == text and repr(graph) == f"Graph({text})"
    assert graph.nodes is not graph.nodes
    graph.nodes.append(7)
    assert graph.nodes == [0, 2]


def test_empty_unknown_graph_text():
    graph = T.store_graph("nothing", "", [], [], [], 0)
    assert str(graph) == '{"type": Unknown, "shape": [], "nodes": [], "edges": [], "adjacency": []}'


@pytest.mark.parametrize("name, expected", [("PEGASUS", "Pegasus"), ("zePhyr", "Zephyr"), ("king", "Unknown"),
                                            ("complete", "Complete"), ("CHIMERA", "Chimera")])
def test_graph_type_names(name, expected):
    assert T.store_graph(f"name-{name}", name, [], [], [], 0).type == expected


def test_graph_has_no_constructor():
    with pytest.raises(TypeError, match="no constructor defined"):
        vantrel.Graph()


def test_stored_graph_keeps_first_entry():
    first = T.store_graph("twice", "kings", [1, 2], [0, 1], [(0, 1)], 2)
    second = T.store_graph("twice", "chimera", [1], [0], [], 1)
    assert second.type == "Kings" and T.stored_graph("twice").edges == first.edges
    assert T.stored_graph("never stored") is None


class Printer:
    def __init__(self):
        self.calls = []

    def text(self, t):
        self.calls.append(("text", t))

    def breakable(self, sep=" "):
        self.calls.append(("breakable", sep))

    def group(self, indent, open, close):
        calls = self.calls

        class Group:
            def __enter__(self):
                calls.append(("open", indent, open))

            def __exit__(self, *args):
                calls.append(("close", close))

        return Group()


def test_graph_pretty_printing():
    graph = T.store_graph("pretty", "kings", [2], [0, 1], [(0, 1)], 2)
    p = Printer()
    graph._repr_pretty_(p, True)
    assert p.calls == [("text", "Graph(...)")]
    p = Printer()
    graph._repr_pretty_(p, False)
    texts = "".join(c[1] if c[0] == "text" else c[2] if c[0] == "open" else c[1] if c[0] == "close" else ""
                    for c in p.calls)
    assert texts == 'Graph({"type": Kings,"shape": [2],"nodes": [0,1],"edges": [(0, 1)],"adjacency": [[1],[0]]})'


def test_embedding_method_texts():
    assert str(vantrel.EmbeddingMethod.Parallel) == "Parallel"
    assert repr(vantrel.EmbeddingMethod.Parallel) == "EmbeddingMethod.Parallel"


# A child forked while another thread searches a clique (busclique held in
# the parent until the child has ended) searches one of its own; one left
# waiting is ended at 10 s. The parent tells whether the other search was
# still under way at the fork, the child whether it searched.
FORK_DURING_A_CLIQUE_SEARCH = """
import os, signal, threading
import dwave.graphs as dg
import minorminer.busclique as busclique
import vantrel
from vantrel import _testing as T
g = dg.chimera_graph(4)
graph = T.store_graph("fork during a search", "Chimera", [4, 4, 4], sorted(g.nodes),
                      sorted((min(a, b), max(a, b)) for a, b in g.edges), 128)
x = vantrel.VariableGenerator().array("Binary", 4)
p = x[0] * x[1] + x[2] * x[3] + x[0] * x[3]
parent = os.getpid()
searching, child_ended, searched = threading.Event(), threading.Event(), threading.Event()
searched_here = []
search = busclique.find_clique_embedding
def slow_search(*args, **kwargs):
    if os.getpid() == parent:
        searching.set()
        child_ended.wait(60)
    else:
        searched_here.append(True)
    found = search(*args, **kwargs)
    if os.getpid() == parent:
        searched.set()
    return found
busclique.find_clique_embedding = slow_search
other = threading.Thread(target=vantrel.embed, args=(p, graph, "Clique"), daemon=True)
other.start()
assert searching.wait(30), "the other thread never began to search"
during = not searched.is_set()
pid = os.fork()
if pid == 0:
    signal.alarm(10)
    _, chains, _ = vantrel.embed(p, graph, "Clique")
    os._exit(2 if not searched_here else 0 if len(chains) == 4 else 1)
_, status = os.waitpid(pid, 0)
child_ended.set()
other.join(60)
print("forked during the search", during, "child", os.waitstatus_to_exitcode(status))
"""


def test_clique_search_in_a_child_forked_during_another():
    proc = run_in_child(FORK_DURING_A_CLIQUE_SEARCH, timeout=120)
    # Child status 2: it searched nothing of its own.
    assert proc.stdout.splitlines() == ["forked during the search True child 0"], proc.stderr


# The main thread searches a clique while another thread's search (busclique
# made slow) holds the search lock, and gets Ctrl+C meanwhile. The other
# search is parked in a select() first, which needs no interpreter lock: the
# main thread's only wait is then its call's.
CTRL_C_DURING_ANOTHER_CLIQUE_SEARCH = CHILD_SIGNS + """
import os, select, threading, time
import dwave.graphs as dg
import minorminer.busclique as busclique
import vantrel
from vantrel import _testing as T
g = dg.chimera_graph(4)
graph = T.store_graph("Ctrl+C during a search", "Chimera", [4, 4, 4], sorted(g.nodes),
                      sorted((min(a, b), max(a, b)) for a, b in g.edges), 128)
x = vantrel.VariableGenerator().array("Binary", 4)
p = x[0] * x[1] + x[2] * x[3] + x[0] * x[3]
searching, searched = threading.Event(), threading.Event()
held, let_go = os.pipe()
search = busclique.find_clique_embedding
def slow_search(*args, **kwargs):
    if not searching.is_set():
        searching.set()
        select.select([held], [], [], 60)  # until the main thread's call has ended
    found = search(*args, **kwargs)
    searched.set()
    return found
busclique.find_clique_embedding = slow_search
other = threading.Thread(target=vantrel.embed, args=(p, graph, "Clique"))
other.start()
deadline = time.monotonic() + 60
while not (searching.is_set() and parked(other)):
    assert time.monotonic() < deadline, "the other thread never waited inside its search"
    time.sleep(0.001)

def embed():
    return vantrel.embed(p, graph, "Clique")

try:
    print("waiting", flush=True)
    embed()
    print("returned", flush=True)
except KeyboardInterrupt as error:
    print("KeyboardInterrupt", "in the call" if raised_in(error, embed) else "outside the call",
          "after the search" if searched.is_set() else "during the search", flush=True)
os.write(let_go, b"x")
other.join()
print("chains", len(vantrel.embed(p, graph, "Clique")[1]))
"""


def test_ctrl_c_ends_a_wait_for_another_threads_clique_search():
    from test_interruptible import run_child
    from test_parallel_solve import interrupt_waiting_child
    child = run_child(CTRL_C_DURING_ANOTHER_CLIQUE_SEARCH)
    read_line_within(child, "waiting", never="the child never began its search")
    lines, _ = interrupt_waiting_child(child)  # while it waits for the other search
    assert lines == ["KeyboardInterrupt in the call during the search", "chains 4"]


def complete_poly(n):
    x = vantrel.VariableGenerator().array("Binary", n)
    return vantrel.sum(x[i] * x[j] for i in range(n) for j in range(i + 1, n))


# King's graph 512x512: one pass of the search over K60 takes far longer than
# the limit, and the set-up walks all 262,144 nodes. The bound is generous:
# the limit must bound the search, not the machine's load.
@pytest.mark.parametrize("threads", [0, 1], ids=["pool threads", "one thread"])
@pytest.mark.parametrize("method", ["Minor", "Parallel"])
def test_minor_time_limit_bounds_the_whole_search(method, threads):
    graph = vantrel.HitachiClient().graph
    p = complete_poly(60)
    vantrel.set_num_threads(threads)
    try:
        start = time.monotonic()
        if method == "Minor":
            with pytest.raises(RuntimeError, match="^minor embedding failed: the problem size may be too large"):
                vantrel.embed(p, graph, method, 0.5)
        else:
            _, chains, _ = vantrel.embed(p, graph, method, 0.5)
            assert len(chains) == 60
        elapsed = time.monotonic() - start
    finally:
        vantrel.set_num_threads(0)
    assert elapsed < 6.0


# Ctrl+C during a search with a long limit ends the call with
# KeyboardInterrupt of its own, not raised while a RuntimeError is handled.
# The search runs on threads that the call starts: Ctrl+C comes once one of
# them has used CPU time, so the call is inside its wait for the search.
CTRL_C_DURING_A_MINOR_SEARCH = """
import os, signal, threading, time
import vantrel
vantrel.set_num_threads(THREADS)
graph = vantrel.HitachiClient().graph
x = vantrel.VariableGenerator().array("Binary", 60)
p = vantrel.sum(x[i] * x[j] for i in range(60) for j in range(i + 1, 60))

def cpu_ticks(task):
    try:
        with open(f"/proc/self/task/{task}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except FileNotFoundError:  # the thread has ended
        return 0
    return int(fields[11]) + int(fields[12])  # user and system time

earlier = set(os.listdir("/proc/self/task"))
sent = []

def press_ctrl_c_once_the_search_runs():
    earlier.add(str(threading.get_native_id()))
    while not any(cpu_ticks(task) for task in set(os.listdir("/proc/self/task")) - earlier):
        time.sleep(0.01)
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)

def embed():
    return vantrel.embed(p, graph, "Minor", 60.0)

threading.Thread(target=press_ctrl_c_once_the_search_runs, daemon=True).start()
try:
    try:
        embed()
        print("returned")
    except RuntimeError as error:
        print("RuntimeError", error)
except KeyboardInterrupt as interruption:
    print("KeyboardInterrupt", "in the call" if raised_in(interruption, embed) else "outside the call",
          type(interruption.__context__).__name__, time.monotonic() - sent[0] < 20)
"""


@pytest.mark.parametrize("threads", [0, 1], ids=["pool threads", "one thread"])
def test_ctrl_c_during_a_minor_search_raises_keyboard_interrupt(threads):
    code = DEFAULT_SIGINT + CHILD_SIGNS + CTRL_C_DURING_A_MINOR_SEARCH.replace("THREADS", str(threads))
    proc = run_in_child(code, timeout=120)
    assert proc.stdout.splitlines() == ["KeyboardInterrupt in the call NoneType True"], proc.stderr


@pytest.mark.parametrize("answer", [[[0]], {0: "a"}, {"k": [0]}], ids=["not a dict", "chain of str", "key of str"])
def test_clique_chains_of_other_types_are_a_bad_cast(monkeypatch, answer):
    graph = store("bad-cast-chimera", dg.chimera_graph(2), "Chimera", [2, 2, 4], 32)
    monkeypatch.setattr(minorminer.busclique, "find_clique_embedding", lambda *args, **kwargs: answer)
    with pytest.raises(RuntimeError) as e:
        vantrel.embed(problem("Binary", 2), graph, "Clique")
    assert str(e.value) == "bad cast"


# A chain map from busclique with a source node the problem does not have is
# refused; an empty one is a clique that was not found, which Default follows
# with a minor search.
@pytest.mark.parametrize("answer, message", [
    ({0: [0], 1: [4], 2: [5]}, "minorminer.busclique.find_clique_embedding returns invalid chain map"),
    ({}, "clique embedding failed: the problem size may be too large to embed in the target graph"),
], ids=["key beyond the nodes", "empty"])
def test_clique_chain_maps_that_give_no_embedding(monkeypatch, answer, message):
    nxg = dg.chimera_graph(2)
    graph = store("chain-map-chimera", nxg, "Chimera", [2, 2, 4], 32)
    monkeypatch.setattr(minorminer.busclique, "find_clique_embedding", lambda *args, **kwargs: answer)
    p = problem("Binary", 2)
    with pytest.raises(RuntimeError) as e:
        vantrel.embed(p, graph, "Clique")
    assert str(e.value) == message
    if answer:
        return
    _, chains, edges = vantrel.embed(p, graph, "Default", TIMEOUT)
    assert verify_embedding({k: [int(u) for u in c] for k, c in enumerate(chains)},
                            [(a, b) for a, b in edges if a != b], nxg)
