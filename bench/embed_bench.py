"""embed of a 100-variable clique onto a Pegasus-16 graph, by each method,
against minorminer called from Python on the same graph: busclique's
find_clique_embedding for the clique road and find_embedding for the minor
road (both with chain-count and timing printed, since minorminer is
randomised and its chains differ from run to run). Last, a cycle over five
variables whose ids reach 200,000 by the Minor method, against
find_embedding on the same labels; both embeddings are verified. embed
also returns an (empty) array for every id below the largest, which the
peer's dictionary has no entry for.

Graph objects come from clients only, so the graph is stored through the
test hooks of the development build. Run from the repository root after
`bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/embed_bench.py

Each line gives the best of a few runs; compare ratios within one run.
"""
import datetime
import itertools

import dwave.graphs as dg
import minorminer
from dwave.embedding import verify_embedding
from minorminer import busclique

import vantrel
from vantrel import _testing
from bench_support import report, timed

N = 100
TIMEOUT = datetime.timedelta(seconds=120)
HIGH_IDS = [3, 17, 9_000, 120_000, 200_000]


def main():
    target = dg.pegasus_graph(16)
    edges = sorted((min(a, b), max(a, b)) for a, b in target.edges)
    graph = _testing.store_graph("bench-pegasus-16", "pegasus", [16], sorted(target.nodes), edges, 5760)
    x = vantrel.VariableGenerator().array("Binary", N)
    clique = vantrel.sum(x[i] * x[j] for i in range(N) for j in range(i + 1, N))
    source = list(itertools.combinations(range(N), 2))

    # busclique caches per graph; the first call fills its cache for both sides.
    busclique.find_clique_embedding(N, target)
    peer, chains = timed(lambda: busclique.find_clique_embedding(N, target), repeat=3)
    report("busclique.find_clique_embedding", peer, rate=f"  {sum(map(len, chains.values()))} qubits")
    for method in ("Clique", "Default"):
        seconds, (_, chains, _) = timed(lambda: vantrel.embed(clique, graph, method, TIMEOUT), repeat=3)
        report(f"embed {method}", seconds, peer, "busclique", rate=f"  {sum(map(len, chains))} qubits")

    peer, chains = timed(lambda: minorminer.find_embedding(source, target.edges, timeout=120), repeat=1)
    report("minorminer.find_embedding", peer, rate=f"  {sum(map(len, chains.values()))} qubits")
    for method in ("Minor", "Parallel"):
        seconds, (_, chains, _) = timed(lambda: vantrel.embed(clique, graph, method, TIMEOUT), repeat=1)
        report(f"embed {method}", seconds, peer, "find_embedding", rate=f"  {sum(map(len, chains))} qubits")

    # Only the ids that occur are searched, however high they are.
    y = vantrel.VariableGenerator().array("Binary", HIGH_IDS[-1] + 1)
    cycle = list(zip(HIGH_IDS, HIGH_IDS[1:] + HIGH_IDS[:1]))
    sparse = vantrel.sum(y[a] * y[b] for a, b in cycle)
    peer, chains = timed(lambda: minorminer.find_embedding(cycle, target.edges, timeout=10), repeat=3)
    assert verify_embedding(chains, cycle, target)
    report("minorminer.find_embedding, ids to 200,000", peer, rate=f"  {sum(map(len, chains.values()))} qubits")
    seconds, (_, chains, _) = timed(lambda: vantrel.embed(sparse, graph, "Minor", 10.0), repeat=3)
    assert verify_embedding({v: chains[v].tolist() for v in HIGH_IDS}, cycle, target)
    report("embed Minor, ids to 200,000", seconds, peer, "find_embedding",
           rate=f"  {sum(map(len, chains))} qubits")


if __name__ == "__main__":
    main()
