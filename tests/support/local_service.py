#!/usr/bin/python3
"""Local HTTPS development service for tests, benchmarks and the demo.

Serves the setup tree, the website, client-settings and WebView2 hosts from
one directory on four ports, answers launch-ticket redemption, and lets a test
inject transport faults and read back every request, and every connection the
requests came on, through a small control API under /__control/ on the API port. Files carry an ETag and a Last-Modified
date and answer byte ranges under If-Range: one range ("bytes=N-", "bytes=N-M", "bytes=-N") as a 206
with its Content-Range, several as a multipart/byteranges answer (faults can make the service refuse either,
or answer them wrongly).

Run as a program (see --help), or import LocalService for in-process use:

    svc = LocalService(root, cert, key, ports={"api": 0, ...}).start()
    ...
    svc.stop()
"""

import argparse
import base64
import email.utils
import http
import http.server
import json
import mimetypes
import os
import signal
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from pathlib import Path

ROLES = ("api", "website", "settings", "webview2")
DEFAULT_PORTS = {"api": 18443, "website": 18444, "settings": 18445, "webview2": 18446}

# Each non-API host serves its own subfolder, so the API tree stays exactly the
# layout of the published setup files.
SUBFOLDERS = {"api": "", "website": "_website", "settings": "_settings", "webview2": "_webview2"}

# Exact (path, query) pairs that map to a fixed file, relative to the role's folder.
ALIASES = {
    "webview2": {("/fwlink/p/", "LinkId=2124703"): "installer.exe"},
}

REDEEM_PATH = "/v1/authentication-ticket/redeem"
# Website paths whose answers a test sets (ServiceState.set_answer).
ANSWER_PATHS = {"/client/rpc-presence", "/client/place-name"}
SESSION_COOKIE_NAME = ".VANTORSECURITY"
DEFAULT_SESSION_VALUE = "dev-session-0123456789abcdef0123456789abcdef"

HTML_PAGE = (b"<!DOCTYPE html>\n<html><head><title>Korvale</title></head>"
             b"<body><p>This page is not the file you asked for.</p></body></html>\n")

STREAM_CHUNK = 256 * 1024
IDLE_TIMEOUT = 60  # seconds a keep-alive connection may sit idle

FAULT_KEYS = {
    "status", "html", "no_length", "chunked", "zero_length", "redirects", "redirect_to", "redirect_status",
    "stall_after_head", "stall_mid_body", "after_bytes", "reset_mid_body", "slow",
    "head_lines", "trickle_head", "cut_after", "no_etag", "ignore_range", "misplaced_range",
    "truncate_to", "flip_byte", "then_offline", "then_certificate", "head_delay",
    "single_range_only", "bad_multipart", "short_part", "new_validator_after", "deaf_after",
    "ignore_if_range", "garbled_ranges",
}


def default_cookie(value):
    return f"{SESSION_COOKIE_NAME}={value}; domain=localhost; path=/; secure; HttpOnly"


def check_fault(fault):
    """Reject malformed faults up front, so a typo fails the test that made it."""
    if not isinstance(fault, dict):
        raise ValueError("fault must be an object")
    unknown = set(fault) - FAULT_KEYS
    if unknown:
        raise ValueError(f"unknown fault keys: {sorted(unknown)}")

    def number(key, integer=False, minimum=0):
        if key in fault:
            v = fault[key]
            ok = isinstance(v, int) if integer else isinstance(v, (int, float))
            if isinstance(v, bool) or not ok or v < minimum:
                raise ValueError(f"{key} must be a {'whole ' if integer else ''}number >= {minimum}")

    number("status", True, 100)
    number("redirects", True)
    number("stall_after_head")
    number("stall_mid_body")
    number("head_delay")
    number("after_bytes", True)
    number("reset_mid_body", True)
    number("truncate_to", True)
    number("flip_byte", True)
    number("new_validator_after", True)
    if "status" in fault and fault["status"] > 599:
        raise ValueError("status must be at most 599")
    if "cut_after" in fault:
        cut = fault["cut_after"]
        cuts = cut if isinstance(cut, list) else [cut]
        if not all(isinstance(c, int) and not isinstance(c, bool) and c >= 0 for c in cuts):
            raise ValueError("cut_after must be a byte offset >= 0 or a list of them")
    for key in ("html", "no_length", "chunked", "zero_length", "no_etag", "ignore_range", "misplaced_range",
                "then_offline", "single_range_only", "bad_multipart", "short_part", "deaf_after",
                "ignore_if_range", "garbled_ranges"):
        if key in fault and not isinstance(fault[key], bool):
            raise ValueError(f"{key} must be true or false")
    if "then_certificate" in fault and (not isinstance(fault["then_certificate"], str)
                                        or not fault["then_certificate"].isidentifier()):
        raise ValueError("then_certificate names a certificate beside the service's own (other, wrongname)")
    if "redirect_to" in fault and not isinstance(fault["redirect_to"], str):
        raise ValueError("redirect_to must be an absolute URL")
    if "redirect_status" in fault:
        code = fault["redirect_status"]
        if "redirect_to" not in fault or isinstance(code, bool) or not isinstance(code, int) or not 300 <= code <= 399:
            raise ValueError("redirect_status is the 3xx status that a redirect_to answers with")
    if "head_lines" in fault and (not isinstance(fault["head_lines"], list)
                                  or not all(isinstance(line, str) for line in fault["head_lines"])):
        raise ValueError("head_lines must be a list of raw header lines")
    if "trickle_head" in fault:
        trickle = fault["trickle_head"]
        if (not isinstance(trickle, dict) or set(trickle) - {"interval", "lines"}
                or not isinstance(trickle.get("interval"), (int, float)) or trickle["interval"] <= 0
                or not isinstance(trickle.get("lines"), int) or trickle["lines"] <= 0):
            raise ValueError('trickle_head must be {"interval": seconds > 0, "lines": n > 0}')
    if "slow" in fault:
        slow = fault["slow"]
        if (not isinstance(slow, dict) or set(slow) - {"bytes_per_second", "chunk"}
                or not isinstance(slow.get("bytes_per_second"), (int, float))
                or slow["bytes_per_second"] <= 0
                or not isinstance(slow.get("chunk", 1024), int) or slow.get("chunk", 1024) <= 0):
            raise ValueError('slow must be {"bytes_per_second": B > 0, "chunk": C > 0}')
    return fault


def fault_key(path):
    """Faults match the request path alone; any query given with the key is dropped."""
    return path.split("?", 1)[0]


class ServiceState:
    """What the four servers share: faults, recorded requests, the redemption answer."""

    def __init__(self, session_value=DEFAULT_SESSION_VALUE):
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.session_value = session_value
        self.faults = {}
        self.requests = []
        self.connections = []
        self.redeem = self.default_redeem()
        self.answers = {}
        # What a "then_offline" or "then_certificate" fault switches as its answer goes out; set by LocalService.
        self.after_answer = None
        # Set by such a switch: no connection stays open after its answer, so every later request connects
        # anew and meets what the switch changed.
        self.keep_no_connections = False
        # A switch that waits for the answers of several paths (LocalService.switch_after): the paths still
        # to be answered, and the switch.
        self.switch_pending, self.switch = set(), None

    def default_redeem(self):
        return {"status": 200, "set_cookies": [default_cookie(self.session_value)], "body": ""}

    def set_fault(self, path, fault):
        with self.lock:
            if fault:
                self.faults[fault_key(path)] = check_fault(dict(fault))
            else:
                self.faults.pop(fault_key(path), None)

    def set_switch(self, paths, switch):
        switch = check_fault(dict(switch))
        if not paths or set(switch) - {"then_offline", "then_certificate"} or len(switch) != 1:
            raise ValueError("a switch names its paths and one of then_offline, then_certificate")
        with self.lock:
            self.switch_pending, self.switch = {fault_key(p) for p in paths}, switch

    def answering(self, path):
        """Whether a switch waits while this path is answered, and the switch when this answer is its last."""
        with self.lock:
            if self.switch is None:
                return False, None
            self.switch_pending.discard(fault_key(path))
            last = self.switch if not self.switch_pending else None
            if last:
                self.switch = None
            return True, last

    def fault_for(self, path):
        """The path's fault for one request: a list of cuts gives this request the first one left."""
        with self.lock:
            fault = dict(self.faults.get(fault_key(path), {}))
            if "new_validator_after" in fault:
                # This many answers show the file as it is; every later one as if it had been published again.
                left = fault["new_validator_after"]
                self.faults[fault_key(path)]["new_validator_after"] = max(0, left - 1)
                fault["republished"] = left == 0
            cuts = fault.get("cut_after")
            if isinstance(cuts, list):
                if cuts:
                    fault["cut_after"] = cuts[0]
                    self.faults[fault_key(path)]["cut_after"] = cuts[1:]
                else:
                    del fault["cut_after"]
            return fault

    def clear_faults(self):
        with self.lock:
            self.faults.clear()

    def set_redeem(self, answer):
        """Keys not given keep their default value."""
        answer = dict(answer)
        unknown = set(answer) - {"status", "set_cookies", "body"}
        status = answer.get("status", 200)
        cookies = answer.get("set_cookies", self.default_redeem()["set_cookies"])
        if (unknown or not isinstance(status, int) or not 100 <= status <= 599
                or not isinstance(cookies, list) or not all(isinstance(c, str) for c in cookies)
                or not isinstance(answer.get("body", ""), str)):
            raise ValueError('redeem answer is {"status": int, "set_cookies": [str], "body": str}')
        with self.lock:
            self.redeem = {**self.default_redeem(), **answer}

    def redeem_answer(self):
        with self.lock:
            return dict(self.redeem)

    def reset_redeem(self):
        with self.lock:
            self.redeem = self.default_redeem()

    def record(self, entry):
        with self.lock:
            entry["seq"] = len(self.requests) + 1
            self.requests.append(entry)

    def connected(self, role, port, peer):
        """Notes a connection as it is accepted; its number goes into each request it carries."""
        with self.lock:
            entry = {"id": len(self.connections) + 1, "time": time.time(), "role": role, "port": port,
                     "peer": list(peer[:2])}
            self.connections.append(entry)
            return entry["id"]

    def recorded_connections(self):
        with self.lock:
            return [dict(c) for c in self.connections]

    def answered(self, entry, status, sent):
        """Completes a recorded request with its answer: the status and the body bytes sent."""
        with self.lock:
            entry["status"] = status
            entry["sent"] = sent

    def recorded(self):
        with self.lock:
            return list(self.requests)

    def clear_requests(self):
        """Forgets the requests and the connections they came on."""
        with self.lock:
            self.requests.clear()
            self.connections.clear()

    def reset(self):
        self.clear_faults()
        with self.lock:
            self.switch_pending, self.switch = set(), None
        self.clear_requests()
        self.reset_redeem()
        self.clear_answers()

    # ---- website answers (presence and place names) ------------------------
    # The presence watcher asks the website what a player is doing. A test sets the raw body (bytes or
    # text, any content) and status of each path; the query (place id, token) only shows in the
    # recorded requests. Without an answer the path is served from the tree like any other.

    def set_answer(self, path, body, status=200):
        if path not in ANSWER_PATHS:
            raise ValueError(f"answers are served only for {sorted(ANSWER_PATHS)}")
        if isinstance(body, str):
            body = body.encode("utf-8")
        if not isinstance(body, (bytes, bytearray)) or not isinstance(status, int) or not 100 <= status <= 599:
            raise ValueError("an answer is a body (bytes or text) and a status from 100 to 599")
        with self.lock:
            self.answers[path] = {"status": status, "body": bytes(body)}

    def answer_for(self, path):
        with self.lock:
            answer = self.answers.get(path)
            return dict(answer) if answer else None

    def clear_answers(self):
        with self.lock:
            self.answers.clear()


class FileBody:
    """A response body read from disk in pieces, so large bundles never sit in memory; start and length
    select a byte range of the file."""

    def __init__(self, path, start=0, length=None):
        self.path = path
        self.start = start
        self.length = os.path.getsize(path) - start if length is None else length

    def chunks(self, size=STREAM_CHUNK):
        with open(self.path, "rb") as f:
            f.seek(self.start)
            left = self.length
            while left > 0:
                data = f.read(min(size, left))
                if not data:
                    return
                left -= len(data)
                yield data


class GarbledBody(FileBody):
    """The file's bytes of the range, each one changed: as long as the range, and not its content."""

    def chunks(self, size=STREAM_CHUNK):
        for data in super().chunks(size):
            yield bytes(b ^ 0x5A for b in data)


class PiecesBody:
    """A body made of several bodies one after the other: a multipart answer's heads and file parts."""
    start = 0

    def __init__(self, pieces):
        self.pieces = pieces
        self.length = sum(p.length for p in pieces)

    def chunks(self, size=STREAM_CHUNK):
        for piece in self.pieces:
            yield from piece.chunks(size)


class BytesBody:
    start = 0

    def __init__(self, data):
        self.data = data
        self.length = len(data)

    def chunks(self, size=STREAM_CHUNK):
        for i in range(0, len(self.data), size):
            yield self.data[i:i + size]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = IDLE_TIMEOUT

    # set per server class
    role = "api"
    folder = None
    state = None
    quiet = False

    def handle(self):
        self.server.track(self.connection, True)
        self.connection_id = self.state.connected(self.role, self.server.server_port, self.client_address)
        try:
            self.connection.do_handshake()
            super().handle()
        except (ssl.SSLError, OSError, ValueError):
            # The peer went away or spoke something other than TLS, or a reset
            # fault closed the connection's files under the request loop.
            pass
        finally:
            self.server.track(self.connection, False)

    def log_message(self, fmt, *args):
        pass  # replaced by one line per request in _log

    def _log(self, status, sent, note=""):
        if not self.quiet:
            sys.stderr.write(f"[{self.role}:{self.server.server_port}] {self.command} {self.path}"
                             f" -> {status} ({sent} bytes){note}\n")

    # All methods share one entry point; routing decides what is allowed.
    def do_GET(self):
        self._serve()

    do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_GET

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = self.headers.get("Content-Length")
        if length is None:
            return None
        return self.rfile.read(int(length))

    def _serve(self):
        if getattr(self, "deaf", False):
            # A kept connection that the network dropped without a word: the request is taken and never
            # answered, and the connection stays open until the client gives up on it.
            self.state.record({"time": time.time(), "role": self.role, "port": self.server.server_port,
                               "connection": self.connection_id, "method": self.command, "path": self.path,
                               "headers": [[k, v] for k, v in self.headers.items()], "status": "unanswered",
                               "sent": 0})
            self.state.stopping.wait(IDLE_TIMEOUT)
            self.close_connection = True
            return
        self.server.set_idle(self.connection, False)
        try:
            self._serve_request()
        finally:
            if self.state.keep_no_connections:
                self.close_connection = True
            else:
                self.server.set_idle(self.connection, True)

    def _serve_request(self):
        self.entry = None
        body = self._read_body()
        path, _, query = self.path.partition("?")
        if path.startswith("/__control/") and self.role == "api":
            return self._control(path, body)

        self.entry = {
            "time": time.time(),
            "role": self.role,
            "port": self.server.server_port,
            "connection": self.connection_id,
            "method": self.command,
            "path": self.path,
            "http_version": self.request_version,
            "tls_version": self.connection.version(),
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": None if body is None else body.decode("utf-8", "replace"),
            "body_base64": None if body is None else base64.b64encode(body).decode("ascii"),
        }
        self.state.record(self.entry)

        fault = self.state.fault_for(path)
        params = [p for p in query.split("&") if p and not p.startswith("hop=")]
        hop = next((p[4:] for p in query.split("&") if p.startswith("hop=")), None)
        query = "&".join(params)

        if "redirect_to" in fault:
            return self._redirect(fault["redirect_to"], "redirect_to", fault.get("redirect_status", 302))
        if "redirects" in fault:
            done = int(hop) if hop and hop.isdigit() else 0
            if done < fault["redirects"]:
                nxt = f"{path}?{query + '&' if query else ''}hop={done + 1}"
                host = self.headers.get("Host") or f"localhost:{self.server.server_port}"
                return self._redirect(f"https://{host}{nxt}", f"hop {done + 1}/{fault['redirects']}",
                                      head_delay=fault.get("head_delay"))
        if "status" in fault:
            status = fault["status"]
            text = f"{status} {self._phrase(status)}\n".encode()
            return self._send(status, [("Content-Type", "text/plain; charset=utf-8")],
                              BytesBody(text), fault, "status")
        if fault.get("html"):
            return self._send(200, [("Content-Type", "text/html; charset=utf-8")],
                              BytesBody(HTML_PAGE), fault, "html")

        status, headers, content = self._route(path, query, fault)
        waiting, switch = self.state.answering(path)
        if waiting:
            # Answered before the switch: its connection must not carry a later request past it.
            self.close_connection = True
        if switch is None and ("then_offline" in fault or "then_certificate" in fault):
            switch = fault
        if self.state.after_answer and switch:
            # Switched before this answer leaves, so the client's next connection cannot slip in before it.
            self.close_connection = True
            self.state.after_answer(switch)
        self._send(status, headers, content, fault)
        if fault.get("deaf_after"):
            self.deaf = True

    def _route(self, path, query, fault):
        if self.role == "api" and path == REDEEM_PATH:
            if self.command != "POST":
                return 405, [("Allow", "POST"), ("Content-Type", "text/plain")], BytesBody(b"POST only\n")
            answer = self.state.redeem_answer()
            headers = [("Content-Type", "application/json")]
            headers += [("Set-Cookie", c) for c in answer["set_cookies"]]
            return answer["status"], headers, BytesBody(answer["body"].encode("utf-8"))
        if self.command not in ("GET", "HEAD"):
            return 405, [("Allow", "GET, HEAD"), ("Content-Type", "text/plain")], BytesBody(b"GET only\n")
        answer = self.state.answer_for(path) if self.role == "website" else None
        if answer:
            return answer["status"], [("Content-Type", "application/json")], BytesBody(answer["body"])
        file = self._find_file(path, query)
        if file is None:
            return 404, [("Content-Type", "text/plain")], BytesBody(b"not found\n")
        return self._file_answer(file, fault)

    def _file_answer(self, file, fault):
        """A file with its validators, or the parts of it a range request asks for."""
        info = file.stat()
        # A truncated file is shorter for ranges too: its end records are gone, as on a broken mirror.
        size = min(info.st_size, fault.get("truncate_to", info.st_size))
        mtime_ns = info.st_mtime_ns + (1_000_000_000 if fault.get("republished") else 0)
        etag = f'"{size:x}-{mtime_ns:x}"'
        modified = email.utils.formatdate(mtime_ns / 1e9, usegmt=True)
        headers = [("Content-Type", self._content_type(file)), ("Accept-Ranges", "bytes"),
                   ("Date", email.utils.formatdate(time.time(), usegmt=True)), ("Last-Modified", modified)]
        if not fault.get("no_etag"):
            headers.append(("ETag", etag))
        whole = (200, headers, FileBody(file, 0, size))
        asked = self.headers.get("Range")
        if not asked or fault.get("ignore_range") or self.command != "GET":
            return whole
        guard = self.headers.get("If-Range")
        if fault.get("ignore_if_range"):
            guard = None  # ranges of whatever the file is now, as a server without If-Range gives them
        if guard is not None and guard != (modified if not guard.startswith(('"', "W/")) else etag):
            return whole  # the client's bytes are of another version of the file
        spans = self._ranges(asked, size)
        if spans is None:
            return whole  # malformed: the whole file, as the standard allows
        if not spans:
            return 416, [("Content-Range", f"bytes */{size}"), ("Content-Type", "text/plain")], BytesBody(b"")
        # A cache that mixed up its objects: the asked ranges, with other bytes in them (all but a range that
        # ends with the file, so the archive's directory still reads).
        def part(path, start, length):
            garbled = fault.get("garbled_ranges") and start + length < size
            return (GarbledBody if garbled else FileBody)(path, start, length)
        if len(spans) == 1:
            first, last = spans[0]
            if fault.get("misplaced_range"):
                first, last = 0, size - 1
            return (206, headers + [("Content-Range", f"bytes {first}-{last}/{size}")],
                    part(file, first, last - first + 1))
        if fault.get("single_range_only"):
            return whole  # as servers that serve one range but not several do
        if fault.get("misplaced_range"):
            spans = [(first + 1, min(last + 1, size - 1)) for first, last in spans]
        boundary = "KORVALE_PARTS_0123456789"
        content_type = self._content_type(file)
        headers = [h for h in headers if h[0] != "Content-Type"]
        headers.append(("Content-Type", f"multipart/byteranges; boundary={boundary}"))
        written = "OTHER_BOUNDARY" if fault.get("bad_multipart") else boundary
        pieces = []
        for n, (first, last) in enumerate(spans):
            head = (f"\r\n--{written}\r\nContent-Type: {content_type}\r\n"
                    f"Content-Range: bytes {first}-{last}/{size}\r\n\r\n").encode()
            # A short part: its last byte left out, the delimiter following at once.
            length = last - first + (0 if fault.get("short_part") and n == 0 else 1)
            pieces += [BytesBody(head), part(file, first, length)]
        pieces.append(BytesBody(f"\r\n--{written}--\r\n".encode()))
        return 206, headers, PiecesBody(pieces)

    @staticmethod
    def _ranges(asked, size):
        """The (first, last) pairs a Range header asks for, clipped to the file; [] when none is satisfiable,
        None when the header is malformed."""
        unit, _, wanted = asked.partition("=")
        if unit.strip() != "bytes":
            return None
        spans = []
        for item in wanted.split(","):
            first, dash, last = item.strip().partition("-")
            if not dash or (first and not first.isdigit()) or (last and not last.isdigit()) or not (first or last):
                return None
            if not first:  # the last N bytes
                first, last = max(0, size - int(last)), size - 1
            else:
                first, last = int(first), min(int(last), size - 1) if last else size - 1
            if first < size and first <= last:
                spans.append((first, last))
        return spans

    def _find_file(self, path, query):
        alias = ALIASES.get(self.role, {}).get((path, query))
        rel = urllib.parse.unquote(path).lstrip("/")
        parts = rel.split("/")
        if alias is None and (".." in parts or "\\" in rel or "\0" in rel
                              or (self.role == "api" and parts[0].startswith("_"))):
            return None
        candidates = [alias] if alias else []
        if query:
            candidates.append(f"{rel}?{query}")  # a file for one exact query, e.g. a place id
        candidates.append(rel)
        for c in candidates:
            p = self.folder / c
            if p.is_dir():
                p = p / "index.html"
            if p.is_file():
                return p
        return None

    @staticmethod
    def _content_type(file):
        guessed = mimetypes.guess_type(file.name)[0]
        if guessed:
            return guessed
        with open(file, "rb") as f:
            head = f.read(64).lstrip()
        return "application/json" if head[:1] in (b"{", b"[") else "application/octet-stream"

    @staticmethod
    def _phrase(status):
        try:
            return http.HTTPStatus(status).phrase
        except ValueError:
            return "Status"

    def _redirect(self, location, note, status=302, head_delay=None):
        """A slow server is slow on every hop: head_delay holds each redirect's head too."""
        self._send(status, [("Location", location), ("Content-Type", "text/plain")],
                   BytesBody(b"moved\n"), {} if head_delay is None else {"head_delay": head_delay}, note)

    def _head(self, status, headers, extra_lines=()):
        lines = [f"HTTP/1.1 {status} {self._phrase(status)}"]
        lines += [f"{k}: {v}" for k, v in headers]
        lines += list(extra_lines)  # raw, as a hostile server or proxy would send them
        # UTF-8 so a test can send header bytes above 0x7E on purpose.
        return ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8")

    def _write_head(self, status, headers, fault):
        head = self._head(status, headers, fault.get("head_lines", ()))
        trickle = fault.get("trickle_head")
        if not trickle:
            self.wfile.write(head)
            return
        # The status line, then one made-up header line per interval, then the real head.
        first, _, rest = head.partition(b"\r\n")
        self.wfile.write(first + b"\r\n")
        for n in range(trickle["lines"]):
            if self.state.stopping.wait(trickle["interval"]):
                return
            self.wfile.write(b"X-Trickle: %d\r\n" % n)
            self.wfile.flush()
        self.wfile.write(rest)

    def _send(self, status, headers, body, fault, note=""):
        """Write one response, applying the delivery faults to the body."""
        head_only = self.command == "HEAD" or status < 200 or status in (204, 304)
        if fault.get("zero_length"):
            body = BytesBody(b"")
        if "truncate_to" in fault and not head_only:
            # A shorter file announced as the whole: the transfer itself is complete and correct.
            if isinstance(body, FileBody):
                body = FileBody(body.path, body.start, min(body.length, fault["truncate_to"]))
            elif isinstance(body, PiecesBody):
                pass  # its parts are of the truncated file already
            else:
                body = BytesBody(body.data[:fault["truncate_to"]])
        flip = fault.get("flip_byte")
        closing = bool(fault.get("no_length") or "stall_after_head" in fault
                       or "stall_mid_body" in fault or "reset_mid_body" in fault or "cut_after" in fault)
        headers = list(headers)
        # Chunked bodies carry no Content-Length either, but end with their own marker.
        chunked = bool(fault.get("chunked")) and not head_only
        if chunked:
            headers.append(("Transfer-Encoding", "chunked"))
        elif not fault.get("no_length"):
            headers.append(("Content-Length", str(body.length)))
        if closing or self.close_connection:
            headers.append(("Connection", "close"))
            self.close_connection = True
        notes = [note] if note else []
        notes += [k for k in fault if k not in ("redirects", "redirect_to", "redirect_status", "status", "html")]
        note = f" [{', '.join(notes)}]" if notes else ""

        sent = 0
        try:
            if "head_delay" in fault and self.state.stopping.wait(fault["head_delay"]):
                return
            self._write_head(status, headers, fault)
            if "stall_after_head" in fault:
                self.state.stopping.wait(fault["stall_after_head"])
                return
            if head_only:
                return
            cut = None
            if "stall_mid_body" in fault:
                cut = fault.get("after_bytes", 0)
            elif "reset_mid_body" in fault:
                cut = fault["reset_mid_body"]
            elif "cut_after" in fault:
                # An offset into the whole file: a range that starts past it is cut at once.
                cut = max(0, fault["cut_after"] - body.start)
            slow = fault.get("slow")
            chunk = slow.get("chunk", 1024) if slow else STREAM_CHUNK
            started = time.monotonic()
            for data in body.chunks(chunk):
                if cut is not None:
                    data = data[:max(0, cut - sent)]
                if flip is not None and sent <= flip - body.start < sent + len(data):
                    # One damaged byte at this offset of the whole file, as a bad disk or cache would send.
                    at = flip - body.start - sent
                    data = data[:at] + bytes([data[at] ^ 0xFF]) + data[at + 1:]
                if data:
                    if slow:  # pace against the start so small sleeps don't add up
                        due = started + sent / slow["bytes_per_second"]
                        self.state.stopping.wait(max(0.0, due - time.monotonic()))
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data) if chunked else data)
                    sent += len(data)
                if cut is not None and sent >= cut:
                    break
            if chunked and cut is None:
                self.wfile.write(b"0\r\n\r\n")
            if "stall_mid_body" in fault:
                self.state.stopping.wait(fault["stall_mid_body"])
            elif "reset_mid_body" in fault:
                # Let the bytes leave before the reset discards the send queue.
                time.sleep(0.2)
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                # The descriptor closes only with its last file object; closing them
                # all here makes the close an immediate reset instead of a later FIN.
                self.rfile.close()
                self.wfile.close()
                self.connection.close()
            elif "cut_after" in fault:
                # An orderly end of the connection, not a reset: the peer just stops getting bytes.
                self.connection.shutdown(socket.SHUT_RDWR)
        except (ssl.SSLError, OSError):
            self.close_connection = True
        finally:
            if self.entry is not None:
                self.state.answered(self.entry, status, sent)
            self._log(status, sent, note)

    # ---- control API -------------------------------------------------------

    def _control(self, path, body):
        try:
            data = json.loads(body) if body else None
            result = self._control_action(path.rstrip("/"), data)
            if result is None:
                return self._json(404, {"error": f"no control action {self.command} {path}"})
            self._json(200, result)
        except (ValueError, TypeError, KeyError) as e:
            self._json(400, {"error": str(e)})

    def _control_action(self, path, data):
        s, m = self.state, self.command
        if path == "/__control/faults":
            if m == "GET":
                with s.lock:
                    return dict(s.faults)
            if m == "POST":
                s.set_fault(data["path"], data.get("fault"))
                return {"ok": True}
            if m == "DELETE":
                s.clear_faults()
                return {"ok": True}
        elif path == "/__control/requests":
            if m == "GET":
                return s.recorded()
            if m == "DELETE":
                s.clear_requests()
                return {"ok": True}
        elif path == "/__control/connections" and m == "GET":
            return s.recorded_connections()
        elif path == "/__control/redeem":
            if m == "GET":
                return s.redeem_answer()
            if m == "POST":
                s.set_redeem(data or {})
                return {"ok": True}
            if m == "DELETE":
                s.reset_redeem()
                return {"ok": True}
        elif path == "/__control/answers":
            if m == "POST":
                body = data.get("body", "")
                if "body_base64" in data:
                    body = base64.b64decode(data["body_base64"])
                s.set_answer(data["path"], body, data.get("status", 200))
                return {"ok": True}
            if m == "DELETE":
                s.clear_answers()
                return {"ok": True}
        elif path == "/__control/reset" and m == "POST":
            s.reset()
            return {"ok": True}
        return None

    def _json(self, status, obj):
        data = json.dumps(obj).encode("utf-8")
        self.wfile.write(self._head(status, [("Content-Type", "application/json"),
                                             ("Content-Length", str(len(data)))]) + data)


class TLSServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, handler, context):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.context = context
        self.open_connections = set()
        self.idle_connections = set()  # kept open after an answer, waiting for the next request
        self.connections_lock = threading.Lock()
        super().__init__(address, handler)

    def server_bind(self):
        # HTTPServer's own bind looks up the host's full name, which can hang
        # without a resolver; nothing here needs that name.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def get_request(self):
        sock, addr = self.socket.accept()
        # The handshake runs on the connection's own thread (Handler.handle),
        # so a silent peer cannot hold up the accept loop.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def track(self, conn, is_open):
        with self.connections_lock:
            (self.open_connections.add if is_open else self.open_connections.discard)(conn)
            if not is_open:
                self.idle_connections.discard(conn)

    def set_idle(self, conn, idle):
        with self.connections_lock:
            if idle and conn in self.open_connections:
                self.idle_connections.add(conn)
            else:
                self.idle_connections.discard(conn)

    def close_idle_connections(self):
        with self.connections_lock:
            conns = list(self.idle_connections)
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close_connections(self):
        with self.connections_lock:
            conns = list(self.open_connections)
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class LocalService:
    """The four servers of the development service, run on background threads.

    ports: role -> port; 0 picks a free port (read the result from .ports).
    """

    def __init__(self, root, cert, key, host="127.0.0.1", ports=None, faults=None,
                 session_value=DEFAULT_SESSION_VALUE, quiet=False):
        self.root = Path(root)
        self.host = host
        self.ports = dict(DEFAULT_PORTS, **(ports or {}))
        self.state = ServiceState(session_value)
        for path, fault in (faults or {}).items():
            self.state.set_fault(path, fault)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.minimum_version = ssl.TLSVersion.TLSv1_2
        self.context.load_cert_chain(str(cert), str(key))
        self.cert = cert
        self.state.after_answer = self._after_answer
        self.quiet = quiet
        self.servers = {}
        self.threads = []

    def start(self):
        for role in ROLES:
            (self.root / SUBFOLDERS[role]).mkdir(parents=True, exist_ok=True)
        try:
            for role in ROLES:
                handler = type(f"{role.capitalize()}Handler", (Handler,), {
                    "role": role, "folder": self.root / SUBFOLDERS[role],
                    "state": self.state, "quiet": self.quiet})
                server = TLSServer((self.host, self.ports[role]), handler, self.context)
                self.servers[role] = server
                self.ports[role] = server.server_port
        except OSError:
            self.stop()
            raise
        for role, server in self.servers.items():
            t = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                                 name=f"local-service-{role}", daemon=True)
            t.start()
            self.threads.append(t)
        return self

    def stop(self):
        self.state.stopping.set()  # wakes stalled and slow responses
        if self.threads:
            for server in self.servers.values():
                server.shutdown()
        for server in self.servers.values():
            server.server_close()
            server.close_connections()
        self.servers.clear()
        self.threads.clear()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def url(self, role, path="/"):
        return f"https://localhost:{self.ports[role]}{path}"

    # Direct access to the control state, for in-process tests.
    def set_fault(self, path, fault):
        self.state.set_fault(path, fault)

    def clear_faults(self):
        self.state.clear_faults()

    def switch_after(self, paths, switch):
        """A switch ({"then_offline": True} or {"then_certificate": name}) made as the last of these paths is
        answered, for requests a client makes side by side; until then every answer closes its connection, so
        none is kept to carry a later request past the switch."""
        self.state.set_switch(paths, switch)

    def switch_waiting(self):
        """The paths a switch still waits for."""
        with self.state.lock:
            return sorted(self.state.switch_pending)

    def requests(self):
        return self.state.recorded()

    def connections(self):
        """Every connection accepted since the last reset, in order: id, time, role, port, peer address."""
        return self.state.recorded_connections()

    def clear_requests(self):
        self.state.clear_requests()

    def set_redeem(self, **answer):
        self.state.set_redeem(answer)

    def set_answer(self, path, body, status=200):
        self.state.set_answer(path, body, status)

    def reset(self):
        self.state.reset()
        self.state.keep_no_connections = False
        self.online()
        self.use_certificate(None)

    # ---- faults of the whole service: refused connections, foreign certificates ---------------------

    def use_certificate(self, name):
        """Serves every port with the named certificate beside the service's own (e.g. "other", "wrongname"),
        or with its own again for None; connections made from then on see it."""
        context = self.context if name is None else self._context_of(name)
        for server in self.servers.values():
            server.context = context

    def _context_of(self, name):
        folder = Path(self.cert).parent
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(str(folder / f"{name}.pem"), str(folder / f"{name}.key"))
        return context

    def go_offline(self):
        """Every port refuses new connections until online() is called; open ones finish their answers."""
        for server in self.servers.values():
            server.shutdown()
            server.server_close()
        self.servers.clear()
        self.threads.clear()

    def online(self):
        if not self.servers:
            self.state.stopping.clear()
            self.start()

    def _after_answer(self, fault):
        # A client keeps connections open between requests: those would carry its next request past the switch.
        self.state.keep_no_connections = True
        for server in self.servers.values():
            server.close_idle_connections()
        if "then_certificate" in fault:
            self.use_certificate(fault["then_certificate"])
        if fault.get("then_offline"):
            # From the answering thread: the servers' own loops run on threads of their own.
            self.go_offline()

    # ---- offline periods (launcher copy and self-update tests) -------------

    def offline(self):
        """A block during which every port refuses connections, as on a machine without network; the same
        service, with its faults and recorded requests, listens again afterwards."""
        return _Offline(self)


class _Offline:
    def __init__(self, service):
        self.service = service

    def __enter__(self):
        self.service.stop()
        return self.service

    def __exit__(self, *exc):
        self.service.state.stopping.clear()
        self.service.start()

    # ---- end of offline periods --------------------------------------------


def main(argv=None):
    p = argparse.ArgumentParser(description="Local HTTPS development service.")
    p.add_argument("--root", required=True, help="service directory (setup tree, _website, _settings, _webview2)")
    p.add_argument("--cert", required=True, help="server certificate chain, PEM")
    p.add_argument("--key", required=True, help="server private key, PEM")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on")
    for role in ROLES:
        p.add_argument(f"--{role}-port", type=int, default=DEFAULT_PORTS[role], metavar="PORT")
    p.add_argument("--faults", help='JSON file {"/request/path": {fault}, ...} applied at start')
    p.add_argument("--session-value", default=DEFAULT_SESSION_VALUE,
                   help="value of the session cookie that redemption sets by default")
    p.add_argument("--ready-file", help="written (JSON with pid and ports) once every port listens")
    p.add_argument("--quiet", action="store_true", help="do not log requests")
    args = p.parse_args(argv)

    faults = json.loads(Path(args.faults).read_text("utf-8")) if args.faults else {}
    ports = {role: getattr(args, f"{role}_port") for role in ROLES}
    service = LocalService(args.root, args.cert, args.key, args.host, ports, faults,
                           args.session_value, args.quiet).start()

    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    if args.ready_file:
        # Written whole and then renamed, so a waiting fixture never reads half a file.
        tmp = Path(args.ready_file + ".tmp")
        tmp.write_text(json.dumps({"pid": os.getpid(), "ports": service.ports}), "utf-8")
        os.replace(tmp, args.ready_file)
    print("ready", " ".join(f"{r}={service.ports[r]}" for r in ROLES), flush=True)
    while not done.wait(0.5):
        pass
    service.stop()
    if args.ready_file:
        Path(args.ready_file).unlink(missing_ok=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
