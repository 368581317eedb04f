"""The HTTP layer of the web-service clients against a real local peer:
URL parsing, statuses and retries, gzip, tokens, redirects, TLS and proxies."""

import base64
import gzip
import json
import logging
import os
import shutil
import socket
import subprocess

import pytest

import vantrel
from helpers import FORGERIES, escaped


@pytest.fixture
def http(hooks, fast_retries):
    """The request hook with retry waits of 5 ms per second; restored after."""
    return hooks.http_request


@pytest.fixture
def untrusted(monkeypatch):
    monkeypatch.delenv("SSL_CERT_FILE", raising=False)
    monkeypatch.delenv("SSL_CERT_DIR", raising=False)


def retry_warnings(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "vantrel" and "retrying" in r.getMessage()]


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class TestParseUrl:
    @pytest.mark.parametrize("text, parts", [
        # Without a scheme the connection is TLS.
        ("service.example", ("https", "service.example", "443", "", "", "")),
        ("http://service.example", ("http", "service.example", "80", "", "", "")),
        ("https://service.example", ("https", "service.example", "443", "", "", "")),
        ("http://h:8080", ("http", "h", "8080", "", "", "")),
        ("http://h:0080", ("http", "h", "0080", "", "", "")),
        ("http://h/", ("http", "h", "80", "", "", "")),
        ("http://h/base/path/", ("http", "h", "80", "/base/path", "", "")),
        ("http://h/base/path", ("http", "h", "80", "/base/path", "", "")),
        ("https://user:pw@h:9/v", ("https", "h", "9", "/v", "user", "pw")),
        ("http://us?r:p#w@h", ("http", "h", "80", "", "us?r", "p#w")),
        ("http://h:65535", ("http", "h", "65535", "", "", "")),
        ("http://h:1", ("http", "h", "1", "", "", "")),
    ])
    def test_accepted(self, hooks, text, parts):
        assert hooks.parse_url(text) == parts

    @pytest.mark.parametrize("text", [
        "HTTP://h", "ftp://h", "http://h//", "http://h?q=1", "http://h#top", "http://h:", "http://h:x",
        "http://h:0", "http://h:70000", "http://h:99999999999999999999", "http://h/a:b", "http://h/a//",
        "", "http://", ":80",
    ])
    def test_refused(self, hooks, text):
        with pytest.raises(ValueError) as error:
            hooks.parse_url(text)
        assert str(error.value) == "Invalid URL: " + text

    @pytest.mark.parametrize("text, shown", [
        ("http://u:secret@h:0", "http://u:***@h:0"),
        ("u:secret@h:0", "u:***@h:0"),
        # Passwords the parser cannot take apart are hidden whole.
        ("http://u:se:cret@h", "http://u:***@h"),
        ("http://u:se@cret@h:0", "http://u:***@h:0"),
        ("http://u:@h:0", "http://u:@h:0"),
        # A user name with an "@", a password with a scheme's "://" in it.
        ("http://us@er:pa:ss@h", "http://us@er:***@h"),
        ("u:p://x@h:0", "u:***@h:0"),
    ])
    def test_refused_text_hides_the_password(self, hooks, text, shown):
        with pytest.raises(ValueError) as error:
            hooks.parse_url(text)
        assert str(error.value) == "Invalid URL: " + shown

    def test_refused_proxy_hides_its_password(self, hooks):
        with pytest.raises(ValueError) as error:
            hooks.http_client("http://h", "http://pu:pa:ss@proxy:8")
        assert str(error.value) == "Invalid URL: http://pu:***@proxy:8"

    def test_long_url_parses_without_deep_recursion(self, hooks):
        path = "/" + "a" * 2_000_000
        assert hooks.parse_url("http://h" + path)[3] == path
        with pytest.raises(ValueError):
            hooks.parse_url("http://h" + path + "?")


class TestConstruction:
    @pytest.mark.parametrize("url, origin, base", [
        ("h", "https://h:443", ""),
        ("http://h", "http://h:80", ""),
        ("http://u:p@h:81/base/", "http://h:81", "/base"),
    ])
    def test_origin_and_base_path(self, hooks, url, origin, base):
        assert hooks.http_client(url, None) == (origin, base)

    @pytest.mark.parametrize("proxy", [None, "", "http://127.0.0.1:3128", "127.0.0.1:3128", "http://u:p@proxy:8"])
    def test_proxy_accepted(self, hooks, proxy):
        assert hooks.http_client("http://h", proxy) == ("http://h:80", "")

    @pytest.mark.parametrize("proxy", ["http://proxy:0", "proxy:0", "ftp://proxy", "proxy:99999999999"])
    def test_bad_proxy_quotes_the_proxy_text(self, hooks, proxy):
        with pytest.raises(ValueError) as error:
            hooks.http_client("http://h", proxy)
        assert str(error.value) == "Invalid URL: " + proxy

    def test_https_proxy_refused(self, hooks):
        with pytest.raises(ValueError) as error:
            hooks.http_client("http://h", "https://u:secret@proxy:8443")
        assert str(error.value) == ("Invalid proxy URL: an https:// proxy is not supported, use http://: "
                                    "https://u:***@proxy:8443")


class TestStatuses:
    @pytest.mark.parametrize("status, body, handler, expected", [
        (200, "hello", "default", b"hello"),
        (201, "made", "default", b"made"),
        (204, "", "default", b""),
        (404, "gone", "value", b"handled 404"),
    ])
    def test_answers(self, http, peer, status, body, handler, expected):
        peer.script("/x", {"status": status, "body": body})
        assert http("GET", peer.url, "/x", handler=handler) == expected

    @pytest.mark.parametrize("status, body, handler, message", [
        (404, "x", "default", "404: Not Found"),
        (500, "x", "default", "500: Internal Server Error, x"),
        (599, "x", "default", "599: , x"),
        (400, '{"error": "bad model"}', "service", "400: Bad Request, bad model"),
        (400, "", "service", "400: Bad Request"),
        (400, " \t\r\n", "service", "400: Bad Request"),
        (400, "plain text", "service", "400: Bad Request\nplain text"),
        (400, '{"error": 3}', "service", '400: Bad Request\n{"error": 3}'),
        (400, '["error"]', "service", '400: Bad Request\n["error"]'),
    ])
    def test_errors(self, http, peer, status, body, handler, message):
        peer.script("/x", {"status": status, "body": body})
        with pytest.raises(RuntimeError) as error:
            http("POST", peer.url, "/x", body=b"{}", handler=handler)
        assert str(error.value) == message
        assert len(peer.requests()) == 1

    # Bytes that are no UTF-8 reach the error text as U+FFFD, the way Python's
    # "replace" decoding shows them, instead of a UnicodeDecodeError; a NUL
    # too, instead of cutting the text short.
    @pytest.mark.parametrize("body", [
        b"caf\xe9", b"\xff\xfe", b"\x80x", b"\xc3", b"\xe2\x82", b"\xe2\x82x\xe2\x82\xac",
        b"\xc0\xaf", b"\xe0\x80\xaf", b"\xed\xa0\x80", b"\xf0\x8f\xbf\xbf", b"\xf4\x90\x80\x80",
        b"\xf0\x9f\x98", b"\xf5\x80", b"ok \xf0\x9f\x98\x80 \xe2\x82\xac \xc3\xa9", b"a\x00b",
    ])
    @pytest.mark.parametrize("handler, prefix", [
        ("default", "500: Internal Server Error, "), ("service", "500: Internal Server Error\n")])
    def test_error_bodies_that_are_no_utf8(self, http, peer, body, handler, prefix):
        peer.script("/x", {"status": 500, "body_b64": base64.b64encode(body).decode()})
        with pytest.raises(RuntimeError) as error:
            http("POST", peer.url, "/x", body=b"{}", handler=handler)
        assert str(error.value) == prefix + body.decode("utf-8", "replace").replace("\x00", "\ufffd")

    @pytest.mark.parametrize("text", FORGERIES)
    @pytest.mark.parametrize("handler, answer, prefix", [
        ("default", "{text}", "500: Internal Server Error, "), ("service", "{text}", "500: Internal Server Error\n"),
        ("service", '{{"error": {quoted}}}', "500: Internal Server Error, ")])
    def test_control_characters_of_error_bodies_are_escaped(self, http, peer, text, handler, answer, prefix):
        peer.script("/x", {"status": 500, "body": answer.format(text=text, quoted=json.dumps(text))})
        with pytest.raises(RuntimeError) as error:
            http("POST", peer.url, "/x", body=b"{}", handler=handler)
        assert str(error.value) == prefix + escaped(text)

    @pytest.mark.parametrize("code, reason", [
        (100, "Continue"), (226, "IM Used"), (308, "Permanent Redirect"), (418, "I'm a teapot"),
        (429, "Too Many Requests"), (504, "Gateway Time-out"), (511, "Network Authentication Required"),
        (306, ""), (421, ""), (599, ""),
    ])
    def test_reason_table(self, hooks, code, reason):
        assert hooks.status_reason(code) == reason


class TestRetries:
    def test_429_four_times(self, http, peer, caplog):
        peer.script("/x", {"status": 429, "headers": {"Retry-After": "1"}})
        with pytest.raises(RuntimeError, match=r"^maximum retries exceeded: 429: Too Many Requests$"):
            http("GET", peer.url, "/x")
        assert len(peer.requests()) == 4
        warnings = retry_warnings(caplog)
        assert len(warnings) == 3
        waits = []
        for n, text in enumerate(warnings, start=1):
            prefix, _, rest = text.partition(": retrying after sleep for ")
            assert prefix == "Too Many Requests" and rest.endswith(f" seconds ({n}/3)")
            waits.append(int(rest.split()[0]))
        jitter = waits[0] - 10
        assert 0 <= jitter <= 7 and waits == [10 + jitter, 20 + jitter, 30 + jitter]

    def test_429_then_200(self, http, peer, caplog):
        peer.script("/x", {"status": 429}, {"status": 200, "body": "ok"})
        assert http("GET", peer.url, "/x") == b"ok"
        assert len(peer.requests()) == 2 and len(retry_warnings(caplog)) == 1

    def test_service_post_429_then_503_is_not_retried(self, http, peer, caplog):
        peer.script("/x", {"status": 429}, {"status": 503, "body": ""})
        with pytest.raises(RuntimeError, match=r"^503: Service Unavailable$"):
            http("POST", peer.url, "/x", body=b"{}", handler="service")
        assert len(peer.requests()) == 2 and len(retry_warnings(caplog)) == 1

    def test_handler_without_value_retries_after_one_second(self, http, peer, caplog):
        peer.script("/x", {"status": 503})
        with pytest.raises(RuntimeError, match=r"^maximum retries exceeded: 503: Service Unavailable$"):
            http("GET", peer.url, "/x", handler="retry")
        assert retry_warnings(caplog) == [
            f"503: Service Unavailable, retrying after sleep 1 second ({n}/3)" for n in (1, 2, 3)]

    @pytest.mark.parametrize("method", ["GET", "POST", "DELETE"])
    def test_refused_connection(self, http, caplog, method):
        # Nothing reached the service, so a POST is retried too.
        with pytest.raises(RuntimeError, match=r"^maximum retries exceeded: Connection failed$"):
            http(method, f"http://127.0.0.1:{closed_port()}", "/x", token="tok-123", body=b"{}")
        assert retry_warnings(caplog) == [
            f"Connection failed, retrying after sleep 1 second ({n}/3)" for n in (1, 2, 3)]

    def test_dropped_get_is_retried(self, http, peer):
        peer.script("/x", {"drop": True}, {"drop": True}, {"status": 200, "body": "ok"})
        assert http("GET", peer.url, "/x") == b"ok"
        assert len(peer.requests()) == 3

    def test_dropped_post_is_not_sent_twice(self, http, peer, caplog):
        # The body may have reached the service: another attempt could make a second job.
        peer.script("/x", {"drop": True}, {"status": 200, "body": "ok"})
        with pytest.raises(RuntimeError) as error:
            http("POST", peer.url, "/x", body=b'{"job": 1}')
        assert str(error.value) == "Response error (not retried: the request may have reached the service)"
        assert len(peer.requests()) == 1 and retry_warnings(caplog) == []

    def test_post_cut_off_while_sending_is_no_cancellation(self, http, peer, caplog):
        # The service closes before reading a large body: a failed request, never "Request canceled".
        peer.script("/x", {"drop": "before_body"}, {"status": 200, "body": "ok"})
        with pytest.raises(RuntimeError) as error:
            http("POST", peer.url, "/x", body=b"x" * (16 << 20))
        assert str(error.value) == "Request error (not retried: the request may have reached the service)"
        assert retry_warnings(caplog) == []

    def test_tokens_never_reach_error_texts_or_logs(self, http, peer, caplog):
        peer.script("/x", {"status": 500, "body": "failed"})
        token = "tok-very-secret"
        with pytest.raises(RuntimeError) as error:
            http("GET", peer.url, "/x", token=token)
        with pytest.raises(RuntimeError) as refused:
            http("GET", f"http://127.0.0.1:{closed_port()}", "/x", token=token)
        texts = [str(error.value), str(refused.value)] + [r.getMessage() for r in caplog.records]
        assert not any(token in t or "Bearer" in t or "Authorization" in t for t in texts)


class TestRequests:
    def test_headers_token_and_path(self, http, peer):
        peer.script("/base/v1/x", {"status": 200, "body": "ok"})
        assert http("GET", peer.url + "/base/", "/v1/x", token="tok") == b"ok"
        (request,) = peer.requests()
        assert request.method == "GET" and request.path == "/base/v1/x"
        assert request.header("User-Agent") == "BrellwinVantrel/" + vantrel.__version__
        assert request.header("Authorization") == "Bearer tok"
        assert request.header("Accept-Encoding") is None

    def test_token_stays_for_later_requests(self, http, peer):
        peer.script("/x", {"status": 200})
        http("GET", peer.url, "/x", repeat=2, token="tok")
        assert [r.header("Authorization") for r in peer.requests()] == ["Bearer tok"] * 2
        peer.reset()
        peer.script("/x", {"status": 200})
        http("GET", peer.url, "/x")
        assert peer.requests()[0].header("Authorization") is None

    def test_url_credentials_are_basic_authentication(self, http, peer):
        peer.script("/x", {"status": 200})
        http("GET", peer.url.replace("http://", "http://alice:pw@"), "/x")
        expected = "Basic " + base64.b64encode(b"alice:pw").decode()
        assert peer.requests()[0].header("Authorization") == expected

    def test_delete_sends_the_callers_headers(self, http, peer):
        peer.script("/job/1", {"status": 200, "body": "deleted"}, method="DELETE")
        assert http("DELETE", peer.url, "/job/1", token="key-1") == b"deleted"
        request = peer.requests()[0]
        assert request.method == "DELETE" and request.header("X-Api-Key") == "key-1"

    @pytest.mark.parametrize("compress", [False, True])
    def test_post_body(self, http, peer, compress):
        body = json.dumps({"values": list(range(2000))}).encode()
        peer.script("/x", {"status": 200, "body": "ok"}, method="POST")
        assert http("POST", peer.url, "/x", body=body, compress=compress) == b"ok"
        request = peer.requests()[0]
        assert request.header("Content-Type") == "application/json"
        assert request.header("Content-Encoding") == ("gzip" if compress else None)
        assert request.decoded_body() == body
        assert (len(request.body) < len(body)) == compress

    def test_gzip_answer_kept_as_received_without_decompression(self, http, peer):
        peer.script("/x", {"status": 200, "body": "zipped answer", "gzip": True})
        answer = http("GET", peer.url, "/x")
        assert gzip.decompress(answer) == b"zipped answer"
        assert peer.requests()[0].header("Accept-Encoding") is None

    def test_gzip_answer_decompressed_on_request(self, http, peer):
        peer.script("/x", {"status": 200, "body": "zipped answer", "gzip": True})
        assert http("GET", peer.url, "/x", decompress=True) == b"zipped answer"
        assert peer.requests()[0].header("Accept-Encoding") == "gzip"

    def test_truncated_gzip_fails(self, http, peer):
        # A cut stream is an error, never the part of the answer that could be read.
        peer.script("/x", {"status": 200, "body": "zipped answer " * 50, "gzip": "truncated"})
        with pytest.raises(RuntimeError, match=r"^Compression error$"):
            http("GET", peer.url, "/x", decompress=True)
        assert len(peer.requests()) == 1

    @pytest.mark.parametrize("size, expands", [(1 << 20, True), ((1 << 20) + 1, False)])
    def test_gzip_expansion_is_bounded(self, http, hooks, peer, size, expands):
        # A few kilobytes of gzip that expand far beyond the limit fail before the memory is taken.
        peer.script("/x", {"status": 200, "body": "0" * size, "gzip": True})
        default = hooks.max_decompressed_bytes()
        assert default == 1 << 30
        hooks.set_max_decompressed_bytes(1 << 20)
        try:
            if expands:
                assert http("GET", peer.url, "/x", decompress=True) == b"0" * size
            else:
                with pytest.raises(RuntimeError, match=r"^Compression error: the answer expands beyond 1048576 bytes$"):
                    http("GET", peer.url, "/x", decompress=True)
        finally:
            hooks.set_max_decompressed_bytes(default)
        assert len(peer.requests()) == 1

    @pytest.mark.parametrize("raw, outcome", [
        (b"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", b"ok"),
        (b"HTTP/1.1 500\r\nContent-Length: 4\r\n\r\nfail", "500: Internal Server Error, fail"),
        (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n3\r\n!!!\r\n0\r\n\r\n", b"ok!!!"),
        (b"HTTP/1.0 200 OK\r\n\r\nread to the close", b"read to the close"),
        # Cut short: never the part that arrived.
        (b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", "Response error"),
        (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nok", "Response error"),
        (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nok", "Response error"),
        (b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc", "Response error"),
        (b"HTTP/1.1 -200 OK\r\nContent-Length: 2\r\n\r\nok", "Response error"),
        (b"\x00\x01 no status line\r\n\r\n", "Response error"),
    ])
    def test_raw_answers(self, http, peer, raw, outcome):
        peer.script("/x", {"raw_b64": base64.b64encode(raw).decode()})
        if isinstance(outcome, bytes):
            assert http("GET", peer.url, "/x") == outcome
            return
        # A POST is never sent again once its body went out.
        with pytest.raises(RuntimeError) as error:
            http("POST", peer.url, "/x", body=b"{}")
        suffix = "" if outcome[0].isdigit() else " (not retried: the request may have reached the service)"
        assert str(error.value) == outcome + suffix
        assert len(peer.requests()) == 1

    def test_large_answer_read_whole(self, http, peer):
        body = "z" * (120 * 1024 * 1024)
        peer.script("/big", {"status": 200, "body": body})
        assert len(http("GET", peer.url, "/big")) == len(body)


    @pytest.mark.parametrize("token", ["tok\n", "tok\r\nX-Evil: 1", "to\x00k", "tok\x7f", "\ttok"])
    def test_token_with_a_control_character_is_refused(self, http, peer, token):
        peer.script("/x", {"status": 200})
        with pytest.raises(ValueError) as error:
            http("GET", peer.url, "/x", token=token)
        assert str(error.value) == "token must not contain control characters"
        assert peer.requests() == []

    @pytest.mark.parametrize("where", ["url", "proxy"])
    def test_url_with_a_control_character_is_refused(self, http, peer, where):
        # A line break in the path would end the request line early.
        bad = peer.url + "/a\r\nX-Evil: 1"
        url, proxy = (bad, None) if where == "url" else (peer.url, bad)
        with pytest.raises(ValueError) as error:
            http("GET", url, "/x", proxy=proxy)
        assert str(error.value) == f"{where} must not contain control characters"
        assert peer.requests() == [] and peer.proxy_requests() == []


class TestBoundedAnswers:
    @pytest.fixture
    def small_limit(self, hooks):
        default = hooks.max_answer_bytes()
        assert default == 1 << 30
        hooks.set_max_answer_bytes(1 << 20)
        yield 1 << 20
        hooks.set_max_answer_bytes(default)

    @pytest.mark.parametrize("method", ["GET", "POST"])
    @pytest.mark.parametrize("status", [200, 500])
    @pytest.mark.parametrize("endless", ["length", "chunked", "close"])
    def test_endless_answer_ends_at_the_limit(self, http, peer, small_limit, method, status, endless):
        peer.script("/x", {"status": status, "endless": endless})
        with pytest.raises(RuntimeError, match=r"^Response error: the answer is longer than 1048576 bytes$"):
            http(method, peer.url, "/x", body=b"{}")
        # Never tried again: the next answer would be as long.
        assert len(peer.requests()) == 1

    @pytest.mark.parametrize("method", ["GET", "POST"])
    def test_endless_headers_end_at_a_mebibyte(self, http, peer, method):
        peer.script("/x", {"status": 200, "endless": "headers"})
        with pytest.raises(RuntimeError,
                           match=r"^Response error: the answer's headers are longer than 1048576 bytes$"):
            http(method, peer.url, "/x", body=b"{}")
        assert len(peer.requests()) == 1

    def test_endless_headers_through_a_tls_tunnel(self, http, trusted):
        trusted.script("/x", {"status": 200, "endless": "headers"})
        with pytest.raises(RuntimeError,
                           match=r"^Response error: the answer's headers are longer than 1048576 bytes$"):
            http("GET", trusted.https_url, "/x", proxy=trusted.proxy_url)

    def test_answer_of_the_limit_is_read_whole(self, http, peer, small_limit):
        peer.script("/x", {"status": 200, "body": "y" * small_limit})
        assert http("GET", peer.url, "/x") == b"y" * small_limit

    @pytest.mark.parametrize("handler, prefix", [
        ("default", "500: Internal Server Error, "), ("service", "500: Internal Server Error\n")])
    def test_long_error_bodies_are_cut(self, http, peer, handler, prefix):
        # The cut never splits a character: the two bytes of "é" straddle the limit.
        body = "x" * 4095 + "é" + "y" * (20 << 20)
        peer.script("/x", {"status": 500, "body": body})
        with pytest.raises(RuntimeError) as error:
            http("GET", peer.url, "/x", handler=handler)
        total = len(body.encode())
        assert str(error.value) == prefix + "x" * 4095 + f"é... [cut: {total} bytes in all]"

    def test_service_error_text_is_cut(self, http, peer):
        peer.script("/x", {"status": 400, "json": {"error": "e" * 5000}})
        with pytest.raises(RuntimeError) as error:
            http("GET", peer.url, "/x", handler="service")
        assert str(error.value) == "400: Bad Request, " + "e" * 4096 + "... [cut: 5000 bytes in all]"


class TestEchoedSecrets:
    """A peer that repeats secrets back: the texts that reach exceptions and
    logs show "***" in their place."""

    TOKEN = "tok-7Hq2"

    @pytest.mark.parametrize("handler, prefix", [
        ("default", "401: Unauthorized, "), ("service", "401: Unauthorized\n")])
    def test_token_echoed_in_an_error_body(self, http, peer, caplog, handler, prefix):
        peer.script("/x", {"status": 401, "body": f"invalid token {self.TOKEN} (Authorization: Bearer {self.TOKEN})"})
        with pytest.raises(RuntimeError) as error:
            http("GET", peer.url, "/x", token=self.TOKEN, handler=handler)
        assert str(error.value) == prefix + "invalid token *** (Authorization: Bearer ***)"

    def test_plain_proxy_echoes_its_credentials(self, http, peer):
        # The peer stands in for a plain proxy and answers 407 with what it got.
        user, password = "puser", "pa55-w0rd"
        basic = base64.b64encode(f"{user}:{password}".encode()).decode()
        peer.script("/x", {"status": 407, "body": f"refused {user}:{password} (Basic {basic})"})
        proxy = f"http://{user}:{password}@127.0.0.1:{peer.ports['http']}"
        with pytest.raises(RuntimeError) as error:
            http("GET", "http://service.test", "/x", proxy=proxy)
        assert str(error.value) == "407: Proxy Authentication Required, refused puser:*** (Basic ***)"

    def test_url_password_echoed(self, http, peer):
        basic = base64.b64encode(b"alice:s3cret-pw").decode()
        peer.script("/x", {"status": 403, "body": f"alice:s3cret-pw / {basic}"})
        with pytest.raises(RuntimeError) as error:
            http("GET", peer.url.replace("http://", "http://alice:s3cret-pw@"), "/x")
        assert str(error.value) == "403: Forbidden, alice:*** / ***"


class TestRedirects:
    def test_same_origin_redirect_followed_with_the_token(self, http, peer):
        peer.script("/old", {"status": 302, "headers": {"Location": "/new"}})
        peer.script("/new", {"status": 200, "body": "moved"})
        assert http("GET", peer.url, "/old", token="tok") == b"moved"
        assert [(r.path, r.header("Authorization")) for r in peer.requests()] == [
            ("/old", "Bearer tok"), ("/new", "Bearer tok")]

    def test_absolute_same_origin_redirect_and_307_post(self, http, peer):
        peer.script("/old", {"status": 307, "headers": {"Location": peer.url + "/new"}})
        peer.script("/new", {"status": 200, "body": "moved"})
        assert http("POST", peer.url, "/old", body=b"payload") == b"moved"
        assert [(r.method, r.path, r.body) for r in peer.requests()] == [
            ("POST", "/old", b"payload"), ("POST", "/new", b"payload")]

    @pytest.mark.parametrize("target", ["other_origin", "https_to_http", "protocol_relative", "credentials"])
    def test_other_origins_not_followed(self, http, trusted, target):
        peer = trusted
        start = peer.https_url
        location = {
            "other_origin": peer.https_localhost_url + "/stolen",
            "https_to_http": f"http://127.0.0.1:{peer.ports['https']}/stolen",
            "protocol_relative": f"//127.0.0.1:{peer.ports['http']}/stolen",
            "credentials": peer.url.replace("http://", "http://u:p@") + "/stolen",
        }[target]
        if target == "credentials":
            start = peer.url
        peer.script("/old", {"status": 302, "headers": {"Location": location}, "body": "elsewhere"})
        peer.script("/stolen", {"status": 200, "body": "should not be asked"})
        with pytest.raises(RuntimeError, match=r"^302: Found, elsewhere$"):
            http("GET", start, "/old", token="tok")
        assert [r.path for r in peer.requests()] == ["/old"]

    def test_endless_same_origin_redirects(self, http, peer):
        peer.script("/loop", {"status": 302, "headers": {"Location": "/loop"}})
        with pytest.raises(RuntimeError, match=r"^Redirect count exceeded$"):
            http("GET", peer.url, "/loop")


class TestTls:
    def test_trusted_through_ssl_cert_file(self, http, trusted):
        trusted.script("/x", {"status": 200, "body": "secure"})
        assert http("GET", trusted.https_url, "/x", token="tok") == b"secure"
        assert http("GET", trusted.https_localhost_url, "/x") == b"secure"
        assert all(r.tls for r in trusted.requests())

    @pytest.mark.parametrize("proxied", [False, True])
    def test_host_header_names_the_service(self, http, trusted, proxied):
        trusted.script("/x", {"status": 200, "body": "secure"})
        extra = {"proxy": trusted.proxy_url} if proxied else {}
        assert http("GET", trusted.https_localhost_url, "/x", **extra) == b"secure"
        (seen,) = trusted.requests()
        assert [v for k, v in seen.headers if k.lower() == "host"] == [f"localhost:{trusted.ports['https']}"]

    def test_trusted_through_ssl_cert_dir(self, http, peer, monkeypatch, tmp_path):
        shutil.copy(peer.ca_file, tmp_path / "ca.pem")
        subprocess.run(["openssl", "rehash", str(tmp_path)], check=True, capture_output=True)
        monkeypatch.delenv("SSL_CERT_FILE", raising=False)
        monkeypatch.setenv("SSL_CERT_DIR", str(tmp_path))
        peer.script("/x", {"status": 200, "body": "secure"})
        assert http("GET", peer.https_url, "/x") == b"secure"

    def test_untrusted_certificate_refused(self, http, peer, untrusted):
        peer.script("/x", {"status": 200, "body": "secure"})
        with pytest.raises(RuntimeError, match=r"^maximum retries exceeded: SSL server verification failed$"):
            http("GET", peer.https_url, "/x", token="tok")
        assert peer.requests() == []

    def test_wrong_host_refused(self, http, trusted):
        trusted.script("/x", {"status": 200, "body": "secure"})
        # cpp-httplib 0.18 reports the host name as a kind of its own.
        with pytest.raises(RuntimeError,
                           match=r"^maximum retries exceeded: SSL server (hostname )?verification failed$"):
            http("GET", trusted.wrong_host_url, "/x")
        assert trusted.requests() == []


    @pytest.mark.parametrize("certificate, host, accepted", [
        ("cn_ip_other_san", "127.0.0.1", False),
        ("cn_name_other_san", "localhost", False),
        ("wildcard_ip_cn", "127.0.0.1", False),
        ("cn_only", "localhost", True),
        ("cn_only", "127.0.0.1", False),
        ("https", "127.0.0.1", True),
        ("https", "localhost", True),
    ])
    def test_host_names_checked_by_openssl(self, http, trusted, certificate, host, accepted):
        trusted.script("/x", {"status": 200, "body": "secure"})
        url = f"https://{host}:{trusted.tls_port(certificate)}"
        if accepted:
            assert http("GET", url, "/x") == b"secure"
            return
        with pytest.raises(RuntimeError,
                           match=r"^maximum retries exceeded: SSL server (hostname )?verification failed$"):
            http("GET", url, "/x", token="tok")
        assert trusted.requests() == []


    # A refused certificate is no passing fault: the request fails at once
    # with the text of spent retries, without their waits and warnings.
    @pytest.mark.parametrize("method", ["GET", "POST"])
    @pytest.mark.parametrize("trust, url, proxied", [
        (False, "https_url", False), (True, "wrong_host_url", False), (True, "cn_ip_other_san", False),
        (False, "https_url", True), (True, "wrong_host_url", True)])
    def test_refused_certificate_is_not_retried(self, http, peer, monkeypatch, caplog, method, trust, url, proxied):
        monkeypatch.delenv("SSL_CERT_DIR", raising=False)
        if trust:
            monkeypatch.setenv("SSL_CERT_FILE", peer.ca_file)
        else:
            monkeypatch.delenv("SSL_CERT_FILE", raising=False)
        peer.script("/x", {"status": 200, "body": "secure"})
        target = getattr(peer, url) if hasattr(peer, url) else f"https://127.0.0.1:{peer.tls_port(url)}"
        extra = {"proxy": peer.proxy_url} if proxied else {}
        if method == "POST":
            extra["body"] = b"{}"
        with pytest.raises(RuntimeError,
                           match=r"^maximum retries exceeded: SSL server (hostname )?verification failed$"):
            http(method, target, "/x", token="tok", **extra)
        assert retry_warnings(caplog) == []
        assert peer.requests() == []
        if proxied:
            # One attempt, one tunnel.
            assert [r["method"] for r in peer.proxy_requests()] == ["CONNECT"]


class TestProxy:
    def test_plain_request_through_proxy(self, http, peer):
        peer.script("/x", {"status": 200, "body": "proxied"})
        assert http("GET", peer.url, "/x", proxy=peer.proxy_url) == b"proxied"
        (seen,) = peer.proxy_requests()
        assert seen["method"] == "GET" and seen["target"] == peer.url + "/x"

    def test_tls_tunnel_through_proxy(self, http, trusted):
        trusted.script("/x", {"status": 200, "body": "tunnelled"})
        assert http("POST", trusted.https_url, "/x", body=b"{}", proxy=trusted.proxy_url, token="tok") == b"tunnelled"
        seen = trusted.proxy_requests()
        assert [(s["method"], s["target"]) for s in seen] == [("CONNECT", f"127.0.0.1:{trusted.ports['https']}")]
        # The bearer token travels inside the tunnel only.
        assert all(s["authorization"] is None for s in seen)
        assert trusted.requests()[0].header("Authorization") == "Bearer tok"

    def test_proxy_credentials(self, http, peer):
        peer.script("/x", {"status": 200, "body": "proxied"})
        proxy = peer.proxy_auth_url_with(peer.PROXY_USER, peer.PROXY_PASSWORD)
        assert http("GET", peer.url, "/x", proxy=proxy) == b"proxied"
        expected = "Basic " + base64.b64encode(f"{peer.PROXY_USER}:{peer.PROXY_PASSWORD}".encode()).decode()
        assert peer.proxy_requests()[0]["proxy_authorization"] == expected

    def test_tls_tunnel_through_proxy_with_credentials(self, http, trusted):
        trusted.script("/x", {"status": 200, "body": "tunnelled"})
        proxy = trusted.proxy_auth_url_with(trusted.PROXY_USER, trusted.PROXY_PASSWORD)
        assert http("GET", trusted.https_url, "/x", proxy=proxy) == b"tunnelled"
        expected = "Basic " + base64.b64encode(f"{trusted.PROXY_USER}:{trusted.PROXY_PASSWORD}".encode()).decode()
        assert [(s["method"], s["proxy_authorization"]) for s in trusted.proxy_requests()] == [("CONNECT", expected)]

    def test_tunnelled_requests_carry_no_proxy_credentials(self, http, trusted):
        # Every connection of an attempt (a redirect opens another) asks the
        # proxy with the credentials; the service itself never sees them.
        trusted.script("/old", {"status": 302, "headers": {"Location": "/x"}})
        trusted.script("/x", {"status": 200, "body": "tunnelled"})
        proxy = trusted.proxy_auth_url_with(trusted.PROXY_USER, trusted.PROXY_PASSWORD)
        assert http("GET", trusted.https_url, "/old", proxy=proxy, token="tok", repeat=2) == b"tunnelled"
        expected = "Basic " + base64.b64encode(f"{trusted.PROXY_USER}:{trusted.PROXY_PASSWORD}".encode()).decode()
        assert [(s["method"], s["proxy_authorization"]) for s in trusted.proxy_requests()] == [
            ("CONNECT", expected)] * 4
        assert [(r.path, r.header("Proxy-Authorization"), r.header("Authorization"))
                for r in trusted.requests()] == [("/old", None, "Bearer tok"), ("/x", None, "Bearer tok")] * 2

    def test_tunnel_refused(self, http, trusted):
        # The proxy answers 407 and closes the connection.
        trusted.script("/x", {"status": 200, "body": "tunnelled"})
        with pytest.raises(RuntimeError, match=r"^407: Proxy Authentication Required, $"):
            http("GET", trusted.https_url, "/x", proxy=trusted.proxy_auth_url_with(trusted.PROXY_USER, "bad"))
        assert trusted.requests() == [] and len(trusted.proxy_requests()) == 1

    @pytest.mark.parametrize("status_line", [b"HTTP/1.1200Connection established", b"HTTP/1.1 2000 OK"])
    def test_tunnel_answer_without_a_status_code(self, http, peer, caplog, status_line):
        # The peer stands in for the proxy and answers the CONNECT with a broken status line.
        peer.script("service.test:8443", {"raw_b64": base64.b64encode(status_line + b"\r\n\r\n").decode()})
        with pytest.raises(RuntimeError, match=r"^maximum retries exceeded: Proxy connection failed$"):
            http("GET", "https://service.test:8443", "/x", proxy=peer.url)
        assert [r.method for r in peer.requests()] == ["CONNECT"] * 4
        assert len(retry_warnings(caplog)) == 3

    def test_unreachable_proxy(self, http, trusted, caplog):
        with pytest.raises(RuntimeError, match=r"^maximum retries exceeded: Proxy connection failed$"):
            http("POST", trusted.https_url, "/x", body=b"{}", proxy=f"http://127.0.0.1:{closed_port()}")
        assert len(retry_warnings(caplog)) == 3

    def test_proxy_refuses_missing_credentials(self, http, peer):
        peer.script("/x", {"status": 200, "body": "proxied"})
        proxy = peer.proxy_auth_url_with(peer.PROXY_USER, "wrong")
        with pytest.raises(RuntimeError, match=r"^407: Proxy Authentication Required, $"):
            http("GET", peer.url, "/x", proxy=proxy)
        assert peer.requests() == []
