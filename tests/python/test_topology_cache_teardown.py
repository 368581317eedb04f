"""The cache of dwave.graphs topologies behind clique embedding, while an
evicted topology's teardown runs Python code and another thread embeds.

The cache keeps the last four graphs for the whole process, so each case runs
in a fresh interpreter, where it alone fills the cache."""

from helpers import run_in_child

# The topology that the cache gets wraps the real graph with a part whose
# teardown is Python code. The first topology of the first graph holds its
# teardown open, once the cache evicts it, until another thread has embedded
# on that graph; a search handed a topology that is not live (being torn down
# or gone) ends the child at once, before it can touch the dying object.
EMBED_DURING_AN_EVICTED_TOPOLOGYS_TEARDOWN = """
import collections, os, threading
import dwave.graphs as dg
import minorminer.busclique as busclique
import vantrel
from vantrel import _testing as T

state = {}  # id of each topology -> "live" or "torn down"; gone once freed
builds = collections.Counter()  # topologies built per number of rows
begun, embedded, ended = threading.Event(), threading.Event(), threading.Event()


class Part:
    def __init__(self, owner, gate):
        self.owner, self.gate = id(owner), gate

    def __del__(self):
        state[self.owner] = "torn down"
        if self.gate:
            begun.set()
            if not embedded.wait(60):
                print("the other thread never embedded", flush=True)
        del state[self.owner]
        if self.gate:
            ended.set()


class Topology:
    def __init__(self, graph, gate):
        self.graph = graph
        self.part = Part(self, gate)
        state[id(self)] = "live"


chimera_graph = dg.chimera_graph


def generator(*shape, **lists):
    rows = shape[0]
    builds[rows] += 1
    return Topology(chimera_graph(*shape, **lists), gate=rows == 1 and builds[rows] == 1)


find = busclique.find_clique_embedding


def search(size, topology):
    if state.get(id(topology)) != "live":
        print("the search got a topology that is not live:", state.get(id(topology), "freed"), flush=True)
        os._exit(1)
    return find(size, topology.graph)


dg.chimera_graph = generator
busclique.find_clique_embedding = search


def chimera(rows):
    g = chimera_graph(rows, 2, 4)
    edges = sorted((min(a, b), max(a, b)) for a, b in g.edges)
    return T.store_graph(f"topology teardown {rows}", "Chimera", [rows, 2, 4], sorted(g.nodes), edges, rows * 16)


graphs = {rows: chimera(rows) for rows in range(1, 6)}
x = vantrel.VariableGenerator().array("Binary", 3)
p = x[0] * x[1] + x[1] * x[2] + x[0] * x[2]
for rows in range(1, 5):
    vantrel.embed(p, graphs[rows], "Clique")

other_chains, inside = [], []


def embed_the_evicted_graph():
    begun.wait(60)
    try:
        other_chains.append(len(vantrel.embed(p, graphs[1], "Clique")[1]))
    except Exception as error:
        other_chains.append(repr(error))
    finally:
        # Whether this embedding came while the teardown was held open.
        inside.append(begun.is_set() and not ended.is_set())
        embedded.set()


other = threading.Thread(target=embed_the_evicted_graph)
other.start()
chains = vantrel.embed(p, graphs[5], "Clique")[1]  # evicts the first graph's topology
print("teardown held open by the fifth graph's embedding", begun.is_set(), flush=True)
begun.set()  # lets the other thread go should the teardown never have begun
other.join(60)
print("chains", len(chains), other_chains)
print("embedded during the teardown", inside)
# The cache holds rows 3, 4, 5 and 1 again: embedding on them builds nothing.
for rows in (3, 4, 5, 1):
    vantrel.embed(p, graphs[rows], "Clique")
print("builds", sorted(builds.items()))
"""


def test_a_graph_embedded_during_its_evicted_topologys_teardown_gets_a_fresh_topology():
    proc = run_in_child(EMBED_DURING_AN_EVICTED_TOPOLOGYS_TEARDOWN, timeout=180)
    assert proc.stdout.splitlines() == [
        "teardown held open by the fifth graph's embedding True",
        "chains 3 [3]",
        "embedded during the teardown [True]",
        "builds [(1, 2), (2, 1), (3, 1), (4, 1), (5, 1)]",
    ], proc.stderr
    assert proc.returncode == 0, proc.stderr
