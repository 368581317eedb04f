"""What reading an answer's header block costs, over a plain connection and over TLS.

The library reads headers one byte at a time from the connection's stream.
The test peer (tests/python/http_peer.py, in a process of its own on
127.0.0.1) answers with header lines that never end; the request reads them
until the 1 MiB bound fails it, through the request hook of the tests (a
fresh client, the exchange on an interruptible call's worker). Next to it,
the same request for a two-byte answer: the connection, the TLS handshake
and the thread around them, which the header read pays as well.

The cases take turns over several rounds (default 5); the table gives each
one's median and best, and the ratio plain / TLS of the medians (above 1:
the plain connection is the slower).

Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/http_headers_bench.py [--rounds N]
"""
import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python"))

from http_peer import Peer  # noqa: E402

import vantrel  # noqa: E402

HEAD_BOUND = "Response error: the answer's headers are longer than 1048576 bytes"


def head_read(url):
    """Seconds to read endless headers up to the bound."""
    start = time.perf_counter()
    try:
        vantrel._testing.http_request("GET", url, "/endless")
    except RuntimeError as error:
        seconds = time.perf_counter() - start
        if str(error) != HEAD_BOUND:
            raise
        return seconds
    raise AssertionError(f"{url}: endless headers were read whole")


def small_answer(url):
    """Seconds for a request of a two-byte answer."""
    start = time.perf_counter()
    body = vantrel._testing.http_request("GET", url, "/small")
    seconds = time.perf_counter() - start
    assert body == b"ok", body
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    print(f"--- {vantrel.__file__}")
    with tempfile.TemporaryDirectory() as folder:
        peer = Peer(folder)
        try:
            # The peer's certificates, for this process's TLS context.
            os.environ["SSL_CERT_FILE"] = peer.ca_file
            os.environ.pop("SSL_CERT_DIR", None)
            peer.reset()
            peer.script("/endless", {"status": 200, "endless": "headers"})
            peer.script("/small", {"status": 200, "body": "ok"})
            cases = {
                ("headers", "plain"): lambda: head_read(peer.url),
                ("headers", "tls"): lambda: head_read(peer.https_url),
                ("small", "plain"): lambda: small_answer(peer.url),
                ("small", "tls"): lambda: small_answer(peer.https_url),
            }
            for case in cases.values():  # warm-up: the first TLS context loads the CA file
                case()
            times = {name: [] for name in cases}
            for _ in range(args.rounds):
                for name, case in cases.items():
                    times[name].append(case())
        finally:
            peer.close()

    print(f"--- {args.rounds} rounds, the cases taking turns")
    labels = {"headers": "1 MiB of headers, to the bound", "small": "a two-byte answer"}
    print(f"{'':<36} {'plain ms':>10} {'TLS ms':>10}  {'plain/TLS':>9}")
    for what, label in labels.items():
        plain = statistics.median(times[(what, "plain")])
        tls = statistics.median(times[(what, "tls")])
        print(f"{label:<36} {plain * 1e3:10.1f} {tls * 1e3:10.1f}  {plain / tls:8.2f}x")
        for side in ("plain", "tls"):
            print(f"{'':<4}{side:<6} best {min(times[(what, side)]) * 1e3:.1f} ms, rounds: "
                  + " ".join(f"{t * 1e3:.1f}" for t in times[(what, side)]))


if __name__ == "__main__":
    main()
