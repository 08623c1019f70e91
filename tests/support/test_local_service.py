"""Tests of the local development service and the bundle publisher."""

import base64
import email.utils
import http.client
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import time
import zipfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import local_service  # noqa: E402
from local_service import HTML_PAGE, LocalService  # noqa: E402

HERE = Path(__file__).resolve().parent
BLOB = os.urandom(20000)
TCP_CLOSE = 7  # tcpi_state after a reset; a peer's FIN leaves CLOSE_WAIT instead
UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) KorvaleBootstrapper/0.1 (+https://localhost)"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    """A throwaway CA and a server certificate for DNS:localhost signed by it."""
    d = tmp_path_factory.mktemp("certs")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Throwaway Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost", cwd=d)
    (d / "ext.cnf").write_text("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                               "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                               "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "ext.cnf", "-out", "server.pem", cwd=d)
    return d


@pytest.fixture(scope="module")
def tls(certs):
    return ssl.create_default_context(cafile=str(certs / "ca.pem"))


@pytest.fixture(scope="module")
def root(tmp_path_factory):
    r = tmp_path_factory.mktemp("root")
    files = {
        "setup/2021/version.txt": b"v1",
        "setup/2021/v1-client.zip": b"PK\x03\x04 pretend bundle",
        "blob.bin": BLOB,
        "_website/client/place-name": b'{"name": "Any place"}',
        "_website/client/place-name?placeId=42": b'{"name": "My Place"}',
        "_webview2/installer.exe": b"MZ installer",
    }
    for rel, data in files.items():
        (r / rel).parent.mkdir(parents=True, exist_ok=True)
        (r / rel).write_bytes(data)
    return r


@pytest.fixture(scope="module")
def service(root, certs):
    ports = {role: 0 for role in local_service.ROLES}
    with LocalService(root, certs / "server.pem", certs / "server.key", ports=ports, quiet=True) as svc:
        yield svc


@pytest.fixture(autouse=True)
def clean(request):
    if "service" in request.fixturenames:
        request.getfixturevalue("service").reset()


def connect(svc, tls, role="api", timeout=5):
    return http.client.HTTPSConnection("localhost", svc.ports[role], context=tls, timeout=timeout)


def fetch(conn, path, method="GET", headers=None, body=None):
    """One exchange; returns status, headers, what body arrived and how reading it ended."""
    started = time.monotonic()
    conn.request(method, path, body=body, headers=headers or {})
    # Python's TLS layer reports a reset as a plain end of data, so a second
    # handle on the socket tells afterwards whether TCP ended in a reset.
    tcp = socket.socket(fileno=os.dup(conn.sock.fileno()))
    resp = conn.getresponse()
    got, ended = b"", None
    try:
        while chunk := resp.read1(4096):  # read1: keep what came before a stall
            got += chunk
        got += resp.read()  # settles the response so the connection can be reused
    except TimeoutError:
        ended = "timeout"
    except ConnectionResetError:
        ended = "reset"
    except http.client.IncompleteRead as e:
        got += e.partial
    # An orderly close before the announced length: the body was cut off.
    length = resp.headers.get("Content-Length")
    if ended is None and length is not None and len(got) < int(length):
        ended = "cut"
    with tcp:
        if tcp.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] == TCP_CLOSE:
            ended = "reset"
    return resp.status, resp.headers, got, ended, time.monotonic() - started


def control(svc, tls, method, path, obj=None):
    conn = connect(svc, tls)
    body = None if obj is None else json.dumps(obj)
    status, _, data, _, _ = fetch(conn, "/__control/" + path, method, body=body)
    return status, json.loads(data)


def test_static_files_over_kept_alive_connections(service, tls):
    cases = [
        ("api", "/setup/2021/version.txt", 200, b"v1"),
        ("api", "/setup/2021/v1-client.zip", 200, b"PK\x03\x04 pretend bundle"),
        ("api", "/setup/2021/v2-client.zip", 404, None),
        ("api", "/_website/client/place-name", 404, None),
        ("api", "/setup/../blob.bin", 404, None),
        ("api", "/blob.bin%00", 404, None),
        ("website", "/client/place-name?placeId=42", 200, b'{"name": "My Place"}'),
        ("website", "/client/place-name?placeId=7&token=x", 200, b'{"name": "Any place"}'),
        ("webview2", "/fwlink/p/?LinkId=2124703", 200, b"MZ installer"),
        ("webview2", "/fwlink/p/?LinkId=1", 404, None),
        ("api", "/blob.bin", 200, BLOB),
    ]
    conns, socks = {}, {}
    for role, path, status, body in cases:
        conn = conns.setdefault(role, connect(service, tls, role))
        got_status, headers, got, ended, _ = fetch(conn, path)
        assert (got_status, ended) == (status, None), path
        assert int(headers["Content-Length"]) == len(got), path
        if body is not None:
            assert got == body, path
        assert socks.setdefault(role, conn.sock) is conn.sock, f"{path}: connection not reused"
    # One connection per role, in the order they were opened, and each request names the one it came on.
    connections = service.connections()
    assert [c["role"] for c in connections] == ["api", "website", "webview2"]
    by_role = {c["role"]: c["id"] for c in connections}
    assert [r["connection"] for r in service.requests()] == [by_role[role] for role, *_ in cases]
    assert control(service, tls, "GET", "connections")[1][:len(connections)] == connections


# fault, status, Content-Length (None: absent), body received, how reading ended
FAULTS = [
    ({"status": 503}, 503, 24, b"503 Service Unavailable\n", None),
    ({"html": True}, 200, len(HTML_PAGE), HTML_PAGE, None),
    ({"no_length": True}, 200, None, BLOB, None),
    ({"zero_length": True}, 200, 0, b"", None),
    ({"slow": {"bytes_per_second": 100000, "chunk": 5000}}, 200, len(BLOB), BLOB, None),
    ({"head_delay": 0.3}, 200, len(BLOB), BLOB, None),
    ({"stall_after_head": 1}, 200, len(BLOB), b"", "timeout"),
    ({"stall_mid_body": 1, "after_bytes": 1000}, 200, len(BLOB), BLOB[:1000], "timeout"),
    ({"reset_mid_body": 1000}, 200, len(BLOB), BLOB[:1000], "reset"),
    ({"cut_after": 1000}, 200, len(BLOB), BLOB[:1000], "cut"),
    ({"truncate_to": 1000}, 200, 1000, BLOB[:1000], None),
    ({"flip_byte": 5}, 200, len(BLOB), BLOB[:5] + bytes([BLOB[5] ^ 0xFF]) + BLOB[6:], None),
]


@pytest.mark.parametrize("fault,status,length,body,ended", FAULTS, ids=[next(iter(f[0])) for f in FAULTS])
def test_faults_shape_the_response(service, tls, fault, status, length, body, ended):
    assert control(service, tls, "POST", "faults", {"path": "/blob.bin?any=query", "fault": fault})[0] == 200
    got_status, headers, got, got_ended, seconds = fetch(connect(service, tls, timeout=0.4), "/blob.bin")
    assert (got_status, got, got_ended) == (status, body, ended)
    assert headers["Content-Length"] == (None if length is None else str(length))
    if "slow" in fault:
        assert seconds >= 0.15  # 20000 bytes at 100000 bytes per second
    if "head_delay" in fault:
        assert seconds >= 0.3


def test_redirect_chain_keeps_the_query_and_ends_at_the_content(service, tls):
    service.set_fault("/fwlink/p/", {"redirects": 3})
    conn = connect(service, tls, "webview2")
    path, hops = "/fwlink/p/?LinkId=2124703", []
    while True:
        status, headers, body, _, _ = fetch(conn, path)
        if status != 302:
            break
        path = headers["Location"].split(str(service.ports["webview2"]), 1)[1]
        hops.append(path)
    assert hops == [f"/fwlink/p/?LinkId=2124703&hop={n}" for n in (1, 2, 3)]
    assert (status, body) == (200, b"MZ installer")

    service.set_fault("/setup/2021/version.txt", {"redirect_to": "http://localhost:1/x"})
    status, headers, _, _, _ = fetch(connect(service, tls), "/setup/2021/version.txt")
    assert (status, headers["Location"]) == (302, "http://localhost:1/x")
    service.set_fault("/setup/2021/version.txt", {"redirect_to": "https://localhost:1/y", "redirect_status": 307})
    status, headers, _, _, _ = fetch(connect(service, tls), "/setup/2021/version.txt")
    assert (status, headers["Location"]) == (307, "https://localhost:1/y")


def test_redemption_is_recorded_and_answers_with_the_session(service, tls):
    ticket = "ab" * 32
    headers = {"User-Agent": UA, "VTRAuthenticationNegotiation": "1", "Content-Type": "application/json"}
    body = f'{{"authenticationTicket":"{ticket}"}}'
    status, resp_headers, _, _, _ = fetch(connect(service, tls), "/v1/authentication-ticket/redeem",
                                          "POST", headers, body)
    assert status == 200
    assert resp_headers.get_all("Set-Cookie") == [
        f".VANTORSECURITY={local_service.DEFAULT_SESSION_VALUE}; domain=localhost; path=/; secure; HttpOnly"]

    status, recorded = control(service, tls, "GET", "requests")
    assert status == 200 and len(recorded) == 1
    entry = recorded[0]
    assert (entry["method"], entry["path"], entry["port"], entry["body"]) == (
        "POST", "/v1/authentication-ticket/redeem", service.ports["api"], body)
    assert ["User-Agent", UA] in entry["headers"]
    assert entry["tls_version"] in ("TLSv1.2", "TLSv1.3")
    assert control(service, tls, "DELETE", "requests")[0] == 200
    assert control(service, tls, "GET", "requests") == (200, [])


@pytest.mark.parametrize("answer,status,cookies", [
    ({"set_cookies": [".VANTORSECURITY=short", "VANTORSECURITY=" + "x" * 40,
                      ".VANTORSECURITY=caf\u00e9" + "x" * 40]},
     200, [".VANTORSECURITY=short", "VANTORSECURITY=" + "x" * 40, ".VANTORSECURITY=caf\u00e9" + "x" * 40]),
    ({"status": 401, "set_cookies": [], "body": "denied"}, 401, []),
])
def test_redemption_answer_is_configurable(service, tls, answer, status, cookies):
    assert control(service, tls, "POST", "redeem", answer)[0] == 200
    got_status, headers, body, _, _ = fetch(connect(service, tls), "/v1/authentication-ticket/redeem", "POST",
                                            body="{}")
    assert got_status == status
    assert body == answer.get("body", "").encode()
    # http.client hands header bytes over as Latin-1; undo that to compare the raw bytes.
    raw = [v.encode("latin-1") for v in headers.get_all("Set-Cookie") or []]
    assert raw == [c.encode("utf-8") for c in cookies]


def test_website_answers_are_set_per_path_whatever_the_query(service, tls):
    raw = b'{"name":"Obby"}\x00\xff'
    answer = {"path": "/client/rpc-presence", "body_base64": base64.b64encode(raw).decode(), "status": 200}
    assert control(service, tls, "POST", "answers", answer)[0] == 200
    service.set_answer("/client/place-name", '{"name":"Shown anyway"}', 404)
    conn = connect(service, tls, "website")
    assert fetch(conn, "/client/rpc-presence?placeId=1&token=ab")[:3:2] == (200, raw)
    assert fetch(conn, "/client/place-name?placeId=42")[:3:2] == (404, b'{"name":"Shown anyway"}')
    assert [r["path"] for r in service.requests()] == ["/client/rpc-presence?placeId=1&token=ab",
                                                      "/client/place-name?placeId=42"]
    # The API host and other paths are not answered this way; a reset goes back to the tree.
    assert fetch(connect(service, tls), "/client/rpc-presence")[0] == 404
    assert control(service, tls, "POST", "answers", {"path": "/elsewhere", "body": ""})[0] == 400
    service.reset()
    assert fetch(conn, "/client/place-name?placeId=42")[:3:2] == (200, b'{"name": "My Place"}')


def test_malformed_control_requests_are_refused(service, tls):
    assert control(service, tls, "POST", "faults", {"path": "/x", "fault": {"stall": 1}})[0] == 400
    assert control(service, tls, "POST", "redeem", {"status": "200"})[0] == 400
    assert control(service, tls, "GET", "faults") == (200, {})


def test_publish_bundle_writes_a_servable_zip_and_version_files(service, tls, root, tmp_path):
    src = tmp_path / "build"
    (src / "content" / "fonts").mkdir(parents=True)
    (src / "empty").mkdir()
    (src / "VantorStudio.exe").write_bytes(b"MZ" + bytes(5000))
    (src / "content" / "fonts" / "\u00fcber.txt").write_text("x" * 3000)
    exe = tmp_path / "launcher.exe"
    exe.write_bytes(b"MZ launcher")
    tool = [sys.executable, str(HERE / "publish_bundle.py"), "--root", str(root)]
    subprocess.run(tool + ["--kind", "studio", "--year", "2017", "--version", "s-1.2", str(src),
                           "--global-version", "g7", "--launcher-version", "l3", "--launcher-exe", str(exe),
                           "--launcher-signer", "none"],
                   check=True, capture_output=True)
    assert subprocess.run(tool + ["--version", "a/b", str(src)], capture_output=True).returncode != 0

    bundle = root / "setup/studio/2017/s-1.2-studio.zip"
    with zipfile.ZipFile(bundle) as z:
        assert z.testzip() is None
        infos = {i.filename: i for i in z.infolist()}
        assert sorted(infos) == ["VantorStudio.exe", "content/", "content/fonts/",
                                 "content/fonts/\u00fcber.txt", "empty/"]
        assert infos["content/fonts/\u00fcber.txt"].flag_bits & 0x800
        assert infos["VantorStudio.exe"].compress_type == zipfile.ZIP_DEFLATED
    texts = {p: (root / p).read_text() for p in
             ("setup/studio/2017/version.txt", "version", "setup/launcher/version.txt")}
    assert texts == {"setup/studio/2017/version.txt": "s-1.2", "version": "g7",
                     "setup/launcher/version.txt": "l3"}
    conn = connect(service, tls)
    assert fetch(conn, "/setup/studio/2017/s-1.2-studio.zip")[2] == bundle.read_bytes()
    assert fetch(conn, "/setup/launcher.exe")[2] == b"MZ launcher"


def test_command_line_program_reads_faults_and_signals_ready(root, certs, tls, tmp_path):
    faults = tmp_path / "faults.json"
    faults.write_text(json.dumps({"/setup/2021/v1-client.zip": {"status": 404}}))
    ready = tmp_path / "ready.json"
    args = [sys.executable, str(HERE / "local_service.py"), "--root", str(root),
            "--cert", str(certs / "server.pem"), "--key", str(certs / "server.key"),
            "--faults", str(faults), "--ready-file", str(ready)]
    args += [a for role in local_service.ROLES for a in (f"--{role}-port", "0")]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 5
        while not ready.exists():
            assert proc.poll() is None and time.monotonic() < deadline, proc.stderr.read1().decode()
            time.sleep(0.02)
        ports = json.loads(ready.read_text())["ports"]
        conn = http.client.HTTPSConnection("localhost", ports["api"], context=tls, timeout=5)
        assert fetch(conn, "/setup/2021/v1-client.zip")[0] == 404
        status, _, body, _, _ = fetch(conn, "/setup/2021/version.txt")
        assert (status, body) == (200, b"v1")
    finally:
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=5)
    assert proc.returncode == 0
    assert out.decode().startswith("ready")
    assert b"GET /setup/2021/v1-client.zip -> 404" in err
    assert not ready.exists()


# ---- offline periods ---------------------------------------------------------

def test_offline_refuses_connections_then_serves_again_with_its_records(service, tls):
    path = "/setup/2021/version.txt"
    assert fetch(connect(service, tls), path)[0] == 200
    with service.offline():
        with pytest.raises(ConnectionRefusedError):
            connect(service, tls).request("GET", path)
    # Back on the same port, with the requests recorded before, and stalls stall again.
    service.set_fault(path, {"stall_mid_body": 0.3, "after_bytes": 1})
    status, _, body, _, elapsed = fetch(connect(service, tls), path)
    assert (status, body) == (200, b"v")
    assert elapsed >= 0.3
    assert [r["path"] for r in service.requests()] == [path, path]


@pytest.mark.parametrize("switch", ["then_offline", "then_certificate"])
def test_a_switching_fault_answers_then_turns_every_port_away_until_reset(service, tls, certs, switch):
    if switch == "then_certificate":
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", "foreign.key", "-out", "foreign.pem", "-days", "2", "-subj", "/CN=localhost", cwd=certs)
    path = "/setup/2021/version.txt"
    service.set_fault(path, {switch: True} if switch == "then_offline" else {switch: "foreign"})
    assert fetch(connect(service, tls), path)[:3:2] == (200, b"v1")
    for role in local_service.ROLES:
        with pytest.raises(ConnectionRefusedError if switch == "then_offline" else ssl.SSLCertVerificationError):
            connect(service, tls, role).request("GET", "/")
    service.reset()
    assert fetch(connect(service, tls), path)[:3:2] == (200, b"v1")


def test_a_switch_after_several_paths_waits_for_the_last_and_keeps_no_connection_until_then(service, tls):
    first, second = "/setup/2021/version.txt", "/version"
    service.switch_after([first, second], {"then_offline": True})
    kept = connect(service, tls)
    _, headers, body, _, _ = fetch(kept, first)
    assert (body, headers["Connection"]) == (b"v1", "close")  # not kept to carry a request past the switch
    assert service.switch_waiting() == [second]
    assert fetch(connect(service, tls), "/setup/2021/version.txt")[0] == 200  # still serving
    fetch(connect(service, tls), second)  # its answer, then the switch
    assert service.switch_waiting() == []
    with pytest.raises(ConnectionRefusedError):
        connect(service, tls).request("GET", first)
    service.reset()
    assert fetch(connect(service, tls), first)[:3:2] == (200, b"v1")


def test_ranges_are_served_as_if_range_allows(service, tls, root):
    blob = root / "blob.bin"
    size = len(BLOB)
    _, whole, _, _, _ = fetch(connect(service, tls), "/blob.bin")
    etag, modified = whole["ETag"], whole["Last-Modified"]
    assert whole["Accept-Ranges"] == "bytes" and etag.startswith('"')
    assert modified == email.utils.formatdate(blob.stat().st_mtime, usegmt=True)
    cases = [
        ({"Range": "bytes=5000-"}, 206, BLOB[5000:], f"bytes 5000-{size - 1}/{size}"),
        ({"Range": "bytes=5000-5009"}, 206, BLOB[5000:5010], f"bytes 5000-5009/{size}"),
        ({"Range": "bytes=5000-", "If-Range": etag}, 206, BLOB[5000:], f"bytes 5000-{size - 1}/{size}"),
        ({"Range": "bytes=5000-", "If-Range": modified}, 206, BLOB[5000:], f"bytes 5000-{size - 1}/{size}"),
        ({"Range": "bytes=5000-", "If-Range": '"other"'}, 200, BLOB, None),
        ({"Range": "bytes=5000-", "If-Range": "W/" + etag}, 200, BLOB, None),
        ({"Range": "bytes=5000-", "If-Range": "Thu, 01 Jan 1970 00:00:00 GMT"}, 200, BLOB, None),
        ({"Range": f"bytes={size}-"}, 416, b"", f"bytes */{size}"),
        ({"Range": "bytes=-10"}, 206, BLOB[-10:], f"bytes {size - 10}-{size - 1}/{size}"),
    ]
    conn = connect(service, tls)
    for headers, status, body, content_range in cases:
        got_status, got_headers, got, ended, _ = fetch(conn, "/blob.bin", headers=headers)
        assert (got_status, got, ended, got_headers["Content-Range"]) == (status, body, None, content_range), headers
    # A cut is an offset into the whole file; a list gives each request the next cut.
    service.set_fault("/blob.bin", {"cut_after": [3000, 6000]})
    answers = [fetch(connect(service, tls), "/blob.bin", headers={"Range": "bytes=1000-"}) for _ in range(3)]
    assert [(a[0], a[2], a[3]) for a in answers] == [(206, BLOB[1000:3000], "cut"), (206, BLOB[1000:6000], "cut"),
                                                     (206, BLOB[1000:], None)]
    assert [(r["status"], r["sent"]) for r in service.requests()[-3:]] == [(206, 2000), (206, 5000),
                                                                            (206, size - 1000)]
    for fault, status, content_range in [({"ignore_range": True}, 200, None),
                                         ({"misplaced_range": True}, 206, f"bytes 0-{size - 1}/{size}")]:
        service.set_fault("/blob.bin", fault)
        got_status, got_headers, got, _, _ = fetch(connect(service, tls), "/blob.bin", headers={"Range": "bytes=9-"})
        assert (got_status, got, got_headers["Content-Range"]) == (status, BLOB, content_range)
    service.set_fault("/blob.bin", {"no_etag": True})
    assert "ETag" not in fetch(connect(service, tls), "/blob.bin")[1]
    # A stale If-Range still gets the ranges from a server that ignores it; garbled ranges keep their length and
    # Content-Range, not their bytes, except a range that ends with the file.
    service.set_fault("/blob.bin", {"ignore_if_range": True})
    got_status, _, got, _, _ = fetch(connect(service, tls), "/blob.bin",
                                     headers={"Range": "bytes=9-99", "If-Range": '"other"'})
    assert (got_status, got) == (206, BLOB[9:100])
    service.set_fault("/blob.bin", {"garbled_ranges": True})
    got_status, got_headers, got, _, _ = fetch(connect(service, tls), "/blob.bin", headers={"Range": "bytes=9-99"})
    assert (got_status, got_headers["Content-Range"], len(got)) == (206, f"bytes 9-99/{size}", 91)
    assert got == bytes(b ^ 0x5A for b in BLOB[9:100])
    assert fetch(connect(service, tls), "/blob.bin", headers={"Range": "bytes=-10"})[2] == BLOB[-10:]
    assert fetch(connect(service, tls), "/blob.bin")[2] == BLOB


def test_a_deaf_connection_takes_the_next_request_and_never_answers(service, tls):
    service.set_fault("/blob.bin", {"deaf_after": True})
    conn = connect(service, tls, timeout=1)
    assert fetch(conn, "/blob.bin")[0] == 200
    conn.request("GET", "/other.bin")
    with pytest.raises(TimeoutError):
        conn.getresponse()
    assert [(r["path"], r["status"]) for r in service.requests()[-2:]] == [("/blob.bin", 200),
                                                                          ("/other.bin", "unanswered")]
    assert fetch(connect(service, tls), "/blob.bin")[0] == 200  # a new connection is answered
