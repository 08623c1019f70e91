#!/usr/bin/python3
"""A small HTTP proxy for tests: tunnels CONNECT requests (https through a proxy), optionally asks for Basic
authentication, serves a proxy configuration script at /proxy.pac (whole, never, or one byte every two
seconds: pac_delivery), and keeps a log of what it was asked.

    proxy = ProxyStandIn(auth=("user", "secret"), pac="function FindProxyForURL(u, h) { ... }").start()
    proxy.port, proxy.log(), proxy.clear()
    proxy.stop()

Run as a program for manual use: proxy_stand_in.py --port 3128 [--auth user:secret].
"""

import argparse
import base64
import select
import socket
import socketserver
import sys
import threading
import time


class ProxyHandler(socketserver.StreamRequestHandler):
    timeout = 30
    rbufsize = 0  # unbuffered: no byte meant for the tunnel may stay behind in a reader's buffer

    def handle(self):
        try:
            line = self.rfile.readline(65536).decode("latin-1").rstrip("\r\n")
            headers = {}
            while True:
                raw = self.rfile.readline(65536)
                if raw in (b"\r\n", b"\n", b""):
                    break
                name, _, value = raw.decode("latin-1").partition(":")
                headers[name.strip().lower()] = value.strip()
        except OSError:
            return
        method, _, rest = line.partition(" ")
        target = rest.rpartition(" ")[0] if " " in rest else rest
        entry = {"time": time.time(), "method": method, "target": target, "user": None, "status": None}
        self.server.owner.record(entry)
        if method == "CONNECT":
            self.tunnel(target, headers, entry)
        elif method == "GET" and target == "/proxy.pac" and self.server.owner.pac is not None:
            self.serve_script(entry)
        else:
            self.answer(entry, 400, b"only CONNECT here\n")

    def serve_script(self, entry):
        """The configuration script as its server's delivery says: whole, never (the connection held open
        without a byte), or trickled one byte every two seconds."""
        owner = self.server.owner
        if owner.pac_delivery == "silent":
            entry["status"] = "silent"
            owner.stopping.wait(owner.hold_seconds)
            return
        if owner.pac_delivery == "trickle":
            entry["status"] = "trickle"
            body = owner.pac.encode()
            head = ("HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                    f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode("latin-1")
            try:
                for byte in head + body:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    if owner.stopping.wait(2):
                        return
            except OSError:
                pass
            return
        self.answer(entry, 200, owner.pac.encode(), "application/x-ns-proxy-autoconfig")

    def answer(self, entry, status, body=b"", content_type="text/plain", extra=()):
        entry["status"] = status
        head = [f"HTTP/1.1 {status} {'OK' if status == 200 else 'Refused'}", f"Content-Type: {content_type}",
                f"Content-Length: {len(body)}", "Connection: close", *extra]
        try:
            self.wfile.write(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)
        except OSError:
            pass

    def authorised(self, headers, entry):
        wanted = self.server.owner.auth
        if wanted is None:
            return True
        scheme, _, token = headers.get("proxy-authorization", "").partition(" ")
        try:
            user, _, password = base64.b64decode(token, validate=True).decode("utf-8").partition(":")
        except (ValueError, UnicodeDecodeError):
            return False
        if scheme.lower() != "basic" or (user, password) != wanted:
            return False
        entry["user"] = user
        return True

    def tunnel(self, target, headers, entry):
        if not self.authorised(headers, entry):
            self.answer(entry, 407, b"proxy authentication required\n",
                        extra=['Proxy-Authenticate: Basic realm="stand-in"'])
            return
        host, _, port = target.rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except (OSError, ValueError):
            self.answer(entry, 502, b"cannot reach the target\n")
            return
        entry["status"] = 200
        with upstream:
            self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self.pipe(self.connection, upstream)

    def pipe(self, client, upstream):
        """Copies bytes both ways until either side ends or the proxy stops."""
        ends = [client, upstream]
        while not self.server.owner.stopping.is_set():
            readable, _, broken = select.select(ends, [], ends, 0.2)
            if broken:
                return
            for sock in readable:
                try:
                    data = sock.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                (upstream if sock is client else client).sendall(data)


class ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, owner):
        self.owner = owner
        super().__init__(address, ProxyHandler)


class ProxyStandIn:
    """The proxy on a free port (or the given one) of 127.0.0.1, run on a background thread."""

    def __init__(self, port=0, auth=None, pac=None, pac_delivery="whole", hold_seconds=120):
        if pac_delivery not in ("whole", "silent", "trickle"):
            raise ValueError("pac_delivery is whole, silent or trickle")
        self.requested_port = port
        self.auth = auth
        self.pac = pac
        # How /proxy.pac is answered; a held connection ends after hold_seconds or when the stand-in stops.
        self.pac_delivery = pac_delivery
        self.hold_seconds = hold_seconds
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.entries = []
        self.server = None
        self.thread = None

    @property
    def port(self):
        return self.server.server_address[1]

    def start(self):
        self.server = ProxyServer(("127.0.0.1", self.requested_port), self)
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05},
                                       name="proxy-stand-in", daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.stopping.set()
        if self.server:
            self.server.shutdown()
            self.server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def record(self, entry):
        with self.lock:
            self.entries.append(entry)

    def log(self):
        with self.lock:
            return [dict(e) for e in self.entries]

    def clear(self):
        with self.lock:
            self.entries.clear()


def main(argv=None):
    p = argparse.ArgumentParser(description="HTTP proxy stand-in (CONNECT only).")
    p.add_argument("--port", type=int, default=3128)
    p.add_argument("--auth", help="user:password that the proxy asks for")
    args = p.parse_args(argv)
    auth = tuple(args.auth.split(":", 1)) if args.auth else None
    proxy = ProxyStandIn(args.port, auth).start()
    print(f"proxy on 127.0.0.1:{proxy.port}", flush=True)
    try:
        while True:
            time.sleep(1)
    except KeyboardInterrupt:
        pass
    proxy.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
