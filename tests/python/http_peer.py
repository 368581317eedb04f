"""A real HTTP(S) peer for the web-service client tests.

The server runs in a process of its own (peer_server.py), started once per
session: a test may then send Ctrl+C to a child, or hold the interpreter lock
on purpose, without stopping the peer.

Use the fixture `peer` (conftest.py imports it for every test module). It
is reset before each test; the server process lives for the whole session.

Scripting answers, per path (the path without its query; host:port for a
CONNECT, so the peer can stand in for a proxy), optionally per method:

    peer.script("/v1/health", {"status": 200, "json": {"version": "1.2.3"}})
    peer.script("/v1/sync/solve",
                {"status": 429, "headers": {"Retry-After": "1"}},
                {"status": 200, "body": "done"}, method="POST")

Answers are played in order; the last one repeats once the list is used up.
An unscripted path answers 404 "no script for PATH". Keys of an answer:
  status   HTTP status (default 200)
  headers  dict of response headers
  body     text body; or body_b64 (base64 bytes); or json (any JSON value,
           sent with Content-Type application/json)
  gzip     True: gzip the body and send Content-Encoding gzip;
           "truncated": the same, cut in half (a broken gzip stream)
  delay    seconds to wait before answering
  hold     at most so many seconds to wait for the test's release (below)
           before answering; once released, held answers go out at once
  raw_b64  base64 bytes written as the whole answer (status line included)
  drop     True: close the connection without any answer;
           "before_body": the same before the request body is read (not recorded)
  endless  a body that never ends: "length" (a Content-Length of 1 TiB),
           "chunked" or "close" (no length, read to the close);
           "chunk_line": one chunk of 1 MiB, then a chunk-size line
           whose bytes never end; or "headers": header lines that never end

Recorded requests (`peer.requests()`): a list of Request with method, path
(with the query), headers (case-insensitive `header(name)`), body (bytes),
`text()`/`json()` (gunzipped when Content-Encoding is gzip) and tls (bool).
`peer.proxy_requests()` lists what the proxies saw: dicts of method, target,
proxy_authorization, authorization.

Addresses: peer.url (http://127.0.0.1:PORT), peer.https_url (a certificate
for 127.0.0.1 and localhost signed by the session's test CA), peer.wrong_host_url
(signed by the same CA, issued for another host name), peer.tls_port(name) for
the other certificates of CERTIFICATES, peer.proxy_url (an open
forward proxy), peer.proxy_auth_url_with(user, password) and peer.PROXY_USER /
peer.PROXY_PASSWORD (a proxy that answers 407 without those credentials).
peer.silent_url (https) accepts connections and never answers;
peer.silent_connections() counts them, peer.silent_greetings() those whose
client has sent its first bytes (a TLS handshake that has begun).
peer.ca_file is the CA certificate: trust it with
`monkeypatch.setenv("SSL_CERT_FILE", peer.ca_file)`.

`peer.mount(prefix, module, config)` serves a stateful service (a module
beside peer_server.py) under a path prefix; scripted paths still win, so a
test can make one path of the service fail. `peer.service(prefix, call,
**args)` calls a method of the mounted service and returns its result.

`peer.wait_for_requests(n)` blocks until n requests have arrived (use it to
send Ctrl+C to a subprocess while its request is being served).
A POST to peer.url + "/__peer__/release" (from any process) lets the held
answers go, until the next test.
"""

import base64
import gzip
import json
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent


class Request:
    def __init__(self, record):
        self.method = record["method"]
        self.path = record["path"]
        self.headers = [tuple(h) for h in record["headers"]]
        self.body = base64.b64decode(record["body"])
        self.tls = record["tls"]

    def header(self, name):
        """The value of the first header called `name` (any case), or None."""
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def decoded_body(self):
        if (self.header("Content-Encoding") or "").lower() == "gzip":
            return gzip.decompress(self.body)
        return self.body

    def text(self):
        return self.decoded_body().decode()

    def json(self):
        return json.loads(self.decoded_body())

    def __repr__(self):
        return f"Request({self.method} {self.path})"


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


# The server certificates the test CA signs: name -> (subject CN,
# subjectAltName or None). Host names are checked against them.
CERTIFICATES = {
    "https": ("https", "IP:127.0.0.1,DNS:localhost"),
    "wrong_host": ("wrong_host", "DNS:service.invalid"),
    # The CN names our host, the alternative names do not: those win.
    "cn_ip_other_san": ("127.0.0.1", "DNS:service.invalid"),
    "cn_name_other_san": ("localhost", "DNS:service.invalid"),
    # A wildcard never matches an IP address.
    "wildcard_ip_cn": ("*.0.0.1", None),
    # No alternative names: the CN counts for a host name, never for an IP.
    "cn_only": ("localhost", None),
}


def make_certificates(folder):
    """A test CA and the server certificates of CERTIFICATES that it signs."""
    folder = Path(folder)
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=vantrel test CA",
             "-keyout", "ca.key", "-out", "ca.pem", cwd=folder)
    certs = {}
    for name, (cn, san) in CERTIFICATES.items():
        extensions = (f"subjectAltName={san}\n" if san else "") + "basicConstraints=CA:FALSE\n"
        (folder / f"{name}.ext").write_text(extensions)
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={cn}", "-keyout", f"{name}.key",
                 "-out", f"{name}.csr", cwd=folder)
        _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                 "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.pem", cwd=folder)
        certs[name] = {"cert": str(folder / f"{name}.pem"), "key": str(folder / f"{name}.key")}
    return str(folder / "ca.pem"), certs


class Peer:
    PROXY_USER = "puser"
    PROXY_PASSWORD = "ppass"

    def __init__(self, folder):
        self.ca_file, certs = make_certificates(folder)
        config = {"tls": certs, "proxy_credentials": f"{self.PROXY_USER}:{self.PROXY_PASSWORD}"}
        self.process = subprocess.Popen([sys.executable, str(HERE / "peer_server.py"), json.dumps(config)],
                                        stdout=subprocess.PIPE, text=True)
        self.ports = json.loads(self.process.stdout.readline())
        self.url = f"http://127.0.0.1:{self.ports['http']}"
        self.https_url = f"https://127.0.0.1:{self.ports['https']}"
        self.https_localhost_url = f"https://localhost:{self.ports['https']}"
        self.wrong_host_url = f"https://127.0.0.1:{self.ports['wrong_host']}"
        self.proxy_url = f"http://127.0.0.1:{self.ports['proxy']}"
        self.silent_url = f"https://127.0.0.1:{self.ports['silent']}"

    def tls_port(self, name):
        """The TLS port that presents certificate `name` of CERTIFICATES."""
        return self.ports[name]

    def proxy_auth_url_with(self, user, password):
        return f"http://{user}:{password}@127.0.0.1:{self.ports['proxy_auth']}"

    def _control(self, command, payload=None):
        data = None if payload is None else json.dumps(payload).encode()
        req = urllib.request.Request(f"{self.url}/__peer__/{command}", data=data, method="POST" if data else "GET")
        with urllib.request.urlopen(req, timeout=10) as answer:
            return json.loads(answer.read())

    def script(self, path, *answers, method=None):
        """Answers for `path` (and `method`, when given), played in order."""
        self._control("script", {"path": path, "method": method, "answers": list(answers)})

    def mount(self, prefix, module, config=None):
        self._control("mount", {"prefix": prefix, "module": module, "config": config or {}})

    def service(self, prefix, call, **args):
        return self._control("service", {"prefix": prefix, "call": call, "args": args})["result"]

    def requests(self):
        return [Request(r) for r in self._control("requests")["requests"]]

    def proxy_requests(self):
        return self._control("requests")["proxy"]

    def silent_connections(self):
        return self._control("requests")["silent"]

    def silent_greetings(self):
        """The silent port's connections whose client has sent its first bytes."""
        return self._control("requests")["silent_greetings"]

    def reset(self):
        self._control("reset", {})

    def wait_for_requests(self, count, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            found = self.requests()
            if len(found) >= count:
                return found
            time.sleep(0.02)
        raise TimeoutError(f"the peer received fewer than {count} requests")

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


@pytest.fixture(scope="session")
def peer_session(tmp_path_factory):
    peer = Peer(tmp_path_factory.mktemp("peer"))
    yield peer
    peer.close()


@pytest.fixture
def peer(peer_session):
    peer_session.reset()
    return peer_session


@pytest.fixture
def trusted(peer, monkeypatch):
    """The peer, whose certificates this process and its children trust."""
    monkeypatch.setenv("SSL_CERT_FILE", peer.ca_file)
    monkeypatch.delenv("SSL_CERT_DIR", raising=False)
    return peer
