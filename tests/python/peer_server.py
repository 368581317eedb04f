"""The local HTTP(S) peer that http_peer.py starts in a process of its own.

It serves scripted answers on a plain port and, when given certificates, on
TLS ports; it runs a small forward proxy (CONNECT tunnels and plain absolute
URLs); and it answers the test's control requests under /__peer__/ on the
plain port. Everything it receives is recorded for the test to read back.
Two proxies listen: "proxy" takes anyone, "proxy_auth" (when credentials are
configured) answers 407 unless Proxy-Authorization carries them. The
"silent" port accepts connections and never answers.

A service may be mounted at a path prefix (control command "mount", naming a
module beside this file whose Service class takes the config): requests under
the prefix that no script answers go to its handle(method, path, headers,
body), which returns an answer like a scripted one; "service" calls one of
its methods with keyword arguments and replies with the result.

Run as: python peer_server.py CONFIG_JSON, where the config names the TLS
certificate files (optional) and the proxy credentials (optional). It prints
one JSON line with the ports it listens on, then serves until killed.
"""

import base64
import gzip
import importlib
import json
import select
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

CONTROL = "/__peer__/"


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.scripts = {}  # (method or None, path) -> [answer, ...]
        self.requests = []
        self.proxy_requests = []
        self.silent_connections = 0
        self.silent_greetings = 0  # silent connections whose client has sent its first bytes
        self.services = {}  # path prefix -> service object
        self.released = threading.Event()  # set by the test: held answers go out

    def has_script(self, method, path):
        with self.lock:
            return any(self.scripts.get(key) for key in ((method, path), (None, path)))

    def service_for(self, path):
        with self.lock:
            for prefix, service in self.services.items():
                if path == prefix or path.startswith(prefix + "/"):
                    return prefix, service
        return None, None

    def script(self, method, path, answers):
        with self.lock:
            self.scripts[(method, path)] = list(answers)

    def next_answer(self, method, path, consume=True):
        with self.lock:
            for key in ((method, path), (None, path)):
                answers = self.scripts.get(key)
                if answers:
                    # The last answer repeats once the list is used up.
                    return answers.pop(0) if consume and len(answers) > 1 else answers[0]
        return {"status": 404, "body": "no script for " + path}

    def peek_answer(self, method, path):
        return self.next_answer(method, path, consume=False)


STATE = State()


def encode_body(body):
    return base64.b64encode(body).decode("ascii")


class PeerHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "peer"

    def log_message(self, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def handle_any(self):
        split = urlsplit(self.path)
        # A CONNECT names host:port, which urlsplit would take for a scheme.
        path = self.path if self.command == "CONNECT" else split.path
        if not path.startswith(CONTROL):
            answer = STATE.peek_answer(self.command, path)
            if answer.get("drop") == "before_body":
                STATE.next_answer(self.command, path)
                return self.play(answer)
        body = self.read_body()
        if path.startswith(CONTROL):
            return self.control(path[len(CONTROL):], body)
        with STATE.lock:
            STATE.requests.append({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": encode_body(body),
                "tls": isinstance(self.connection, ssl.SSLSocket),
            })
        prefix, service = STATE.service_for(path)
        if service is not None and not STATE.has_script(self.command, path):
            answer = service.handle(self.command, self.path[len(prefix):], dict(self.headers.items()), body)
        else:
            answer = STATE.next_answer(self.command, path)
        self.play(answer)

    do_GET = do_POST = do_DELETE = do_PUT = do_PATCH = do_HEAD = do_CONNECT = handle_any

    def play(self, answer):
        if answer.get("delay"):
            time.sleep(answer["delay"])
        if answer.get("hold"):
            STATE.released.wait(answer["hold"])
        if "raw_b64" in answer:
            self.close_connection = True
            self.wfile.write(base64.b64decode(answer["raw_b64"]))
            return
        if answer.get("endless"):
            return self.play_endless(answer)
        if answer.get("drop"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if "json" in answer:
            body = json.dumps(answer["json"]).encode()
        elif "body_b64" in answer:
            body = base64.b64decode(answer["body_b64"])
        else:
            body = answer.get("body", "").encode()
        headers = dict(answer.get("headers", {}))
        if answer.get("gzip"):
            body = gzip.compress(body)
            if answer["gzip"] == "truncated":
                body = body[: max(1, len(body) // 2)]
            headers["Content-Encoding"] = "gzip"
        if "json" in answer:
            headers.setdefault("Content-Type", "application/json")
        self.send_response(answer.get("status", 200))
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if self.command != "HEAD":
            self.wfile.write(body)

    def play_endless(self, answer):
        """A body that never ends: announced with a huge Content-Length
        ("length"), chunked ("chunked") or read to the close ("close");
        a chunk of 1 MiB, then a chunk-size line that never ends
        ("chunk_line"); or headers that never end ("headers")."""
        mode = answer["endless"]
        self.close_connection = True
        self.send_response(answer.get("status", 200))
        if mode == "headers":
            self.flush_headers()
            line = b"X-Filler: " + b"f" * 4000 + b"\r\n"
            try:
                while True:
                    self.wfile.write(line * 16)
            except OSError:
                return
        if mode == "length":
            self.send_header("Content-Length", str(1 << 40))
        elif mode in ("chunked", "chunk_line"):
            self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        piece = b"x" * 65536
        if mode == "chunked":
            piece = b"%x\r\n" % len(piece) + piece + b"\r\n"
        try:
            if mode == "chunk_line":
                self.wfile.write(b"100000\r\n" + b"x" * (1 << 20) + b"\r\n")
            while True:
                self.wfile.write(piece)
        except OSError:
            pass

    def control(self, command, body):
        if command == "script":
            spec = json.loads(body)
            STATE.script(spec.get("method"), spec["path"], spec["answers"])
            reply = {}
        elif command == "requests":
            with STATE.lock:
                reply = {"requests": STATE.requests, "proxy": STATE.proxy_requests,
                         "silent": STATE.silent_connections, "silent_greetings": STATE.silent_greetings}
        elif command == "mount":
            spec = json.loads(body)
            service = importlib.import_module(spec["module"]).Service(spec.get("config", {}))
            with STATE.lock:
                STATE.services[spec["prefix"]] = service
            reply = {}
        elif command == "service":
            spec = json.loads(body)
            with STATE.lock:
                service = STATE.services[spec["prefix"]]
            reply = {"result": getattr(service, spec["call"])(**spec.get("args", {}))}
        elif command == "release":
            STATE.released.set()
            reply = {}
        elif command == "reset":
            STATE.released.clear()
            with STATE.lock:
                STATE.services.clear()
                STATE.scripts.clear()
                STATE.requests.clear()
                STATE.proxy_requests.clear()
                STATE.silent_connections = 0
                STATE.silent_greetings = 0
            reply = {}
        else:
            self.send_error(400)
            return
        data = json.dumps(reply).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128  # a parallel_solve connects many jobs at once

    def __init__(self, address, handler, cert, key):
        super().__init__(address, handler)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)

    def get_request(self):
        sock, addr = super().get_request()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return  # a client that refuses our certificate hangs up here
        super().finish_request(request, client_address)


class PlainServer(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128  # a parallel_solve connects many jobs at once


def pipe(a, b):
    sockets = [a, b]
    while True:
        ready, _, _ = select.select(sockets, [], [], 60)
        if not ready:
            return
        for s in ready:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


class ProxyHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    credentials = None  # "user:password" when the proxy asks for them

    def log_message(self, *args):
        pass

    def authorised(self):
        with STATE.lock:
            STATE.proxy_requests.append({
                "method": self.command,
                "target": self.path,
                "proxy_authorization": self.headers.get("Proxy-Authorization"),
                "authorization": self.headers.get("Authorization"),
            })
        if self.credentials is None:
            return True
        expected = "Basic " + base64.b64encode(self.credentials.encode()).decode()
        if self.headers.get("Proxy-Authorization") == expected:
            return True
        self.send_response(407)
        self.send_header("Proxy-Authenticate", 'Basic realm="peer"')
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        return False

    def do_CONNECT(self):
        if not self.authorised():
            return
        host, port = self.path.rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        try:
            pipe(self.connection, upstream)
        finally:
            upstream.close()

    def forward(self):
        if not self.authorised():
            return
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length else b""
        split = urlsplit(self.path)
        upstream = socket.create_connection((split.hostname, split.port or 80))
        target = split.path + ("?" + split.query if split.query else "")
        lines = [f"{self.command} {target} HTTP/1.1"]
        for k, v in self.headers.items():
            if k.lower() not in ("proxy-authorization", "proxy-connection", "connection"):
                lines.append(f"{k}: {v}")
        lines.append("Connection: close")
        upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        self.close_connection = True
        try:
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                self.wfile.write(data)
        finally:
            upstream.close()

    do_GET = do_POST = do_DELETE = forward


def serve_silent():
    """A port that accepts connections and never says a word (a TLS
    handshake or an answer that never comes)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []

    def greeted(conn):
        # Its first bytes (a TLS client hello) are left unread: the handshake stays unanswered.
        try:
            if conn.recv(1, socket.MSG_PEEK):
                with STATE.lock:
                    STATE.silent_greetings += 1
        except OSError:
            pass

    def accept():
        while True:
            conn, _ = listener.accept()
            held.append(conn)
            with STATE.lock:
                STATE.silent_connections += 1
            threading.Thread(target=greeted, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    config = json.loads(sys.argv[1])
    ports = {"http": serve(PlainServer(("127.0.0.1", 0), PeerHandler))}
    for name, pair in config.get("tls", {}).items():
        ports[name] = serve(TlsServer(("127.0.0.1", 0), PeerHandler, pair["cert"], pair["key"]))
    ports["proxy"] = serve(PlainServer(("127.0.0.1", 0), ProxyHandler))
    ports["silent"] = serve_silent()
    if config.get("proxy_credentials"):
        auth_handler = type("AuthProxyHandler", (ProxyHandler,), {"credentials": config["proxy_credentials"]})
        ports["proxy_auth"] = serve(PlainServer(("127.0.0.1", 0), auth_handler))
    print(json.dumps(ports), flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
