"""The HTTPS client under Wine against the local service: texts, statuses, redirects, time-outs, downloads,
certificates, proxies and the request it sends."""

import json
import socket

import pytest

from conftest import DEV_CA, run_wine, windows_path

INSTALLER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) KorvaleBootstrapper/0.1 (+https://localhost)"
PRESENCE_AGENT = "KorvaleBootstrapper/0.1 (+https://localhost)"
CHUNK = 65536


def probe(wine, *args, env=None, body=""):
    result = run_wine(wine.support / "http_probe.exe", list(map(str, args)), wine.env(env), input=body, timeout=120)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.fixture
def publish(service):
    """Writes a file into the service's tree and returns its URL on the API host."""

    def put(name, data):
        path = service.root / "http" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return service.url("api", f"/http/{name}")

    return put


def agents(request):
    return [value for name, value in request["headers"] if name.lower() == "user-agent"]


@pytest.mark.parametrize("body, text", [
    (b"  v1\r\n", "v1"),
    (b"", ""),
    ("\u3000\u00a0\u1680\u2000\tv2\u200a\u2028\u2029\u0085\u202f\u205f\x0b\x0c\r\n".encode(), "v2"),
    ("a \u00a0b".encode(), "a \u00a0b"),
    ("\u200bv3\ufeff".encode(), "\u200bv3\ufeff"),  # zero-width space and BOM are not white space
    (b"\xffv4 \xe2\x82", "\ufffdv4 \ufffd"),
])
def test_fetch_text_is_decoded_and_trimmed(wine, publish, body, text):
    out = probe(wine, "fetch", publish("version.txt", body), 15)
    assert out["ok"], out["error"]
    assert out["text"] == text


@pytest.mark.parametrize("status, ok", [(300, True), (399, True), (400, False), (503, False), (599, False)])
def test_statuses_from_400_to_599_are_errors(wine, service, publish, status, ok):
    url = publish("status.txt", b"unused")
    service.set_fault("/http/status.txt", {"status": status})
    out = probe(wine, "fetch", url, 15)
    assert out["ok"] == ok
    if ok:
        assert out["text"].startswith(f"{status} ")
    else:
        assert out["error"] == f"HTTP status {status} for {url}"


@pytest.mark.parametrize("command", ["fetch", "download"])
def test_missing_file_is_an_error_naming_status_and_no_file_is_created(wine, service, tmp_path, command):
    url = service.url("api", "/http/missing.txt")
    target = tmp_path / "missing.txt"
    args = [url, 15] if command == "fetch" else [url, windows_path(target), 15]
    out = probe(wine, command, *args)
    assert not out["ok"]
    assert out["error"] == f"HTTP status 404 for {url}"
    assert not target.exists()


@pytest.mark.parametrize("hops, ok", [(10, True), (11, False)])
def test_at_most_ten_redirects_are_followed(wine, service, publish, hops, ok):
    url = publish("moved.txt", b"landed\n")
    service.set_fault("/http/moved.txt", {"redirects": hops})
    out = probe(wine, "fetch", url, 15)
    assert out["ok"] == ok
    assert out.get("text") == ("landed" if ok else None)
    if not ok:
        assert out["error"] == "Maximum (10) redirects followed"
    requests = service.requests()
    assert len(requests) == min(hops, 10) + 1
    assert all(agents(r) == [INSTALLER_AGENT] for r in requests)


def test_the_requests_of_one_process_share_its_connection(wine, service, publish):
    urls = [publish(f"shared-{n}.txt", f"text {n}".encode()) for n in range(3)]
    # One client per request, as the stages make them, one after the other: one connection carries all three.
    out = probe(wine, "fetch-each", 15, *urls)
    assert (out["ok"], out["texts"]) == (True, ["text 0", "text 1", "text 2"]), out
    connections = service.connections()
    assert len(connections) == 1
    assert [r["connection"] for r in service.requests()] == [connections[0]["id"]] * 3
    # Another process starts its own.
    assert probe(wine, "fetch", urls[0], 15)["ok"]
    assert len(service.connections()) == 2


def test_a_kept_connection_that_never_answers_is_given_up_for_a_new_one(wine, service, publish):
    urls = [publish(f"kept-{n}.txt", f"text {n}".encode()) for n in range(2)]
    # After its answer, the first file's connection takes the next request and never answers it.
    service.set_fault("/http/kept-0.txt", {"deaf_after": True})
    result = run_wine(wine.support / "http_probe.exe", ["fetch-each", "15", *urls],
                      wine.env({"KORVALE_LOG": "debug"}), timeout=120)
    out = json.loads(result.stdout)
    assert (out["ok"], out["texts"]) == (True, ["text 0", "text 1"]), (out, result.stderr)
    first, unanswered, again = service.requests()
    assert [r["path"] for r in (first, unanswered, again)] == ["/http/kept-0.txt", "/http/kept-1.txt",
                                                               "/http/kept-1.txt"]
    assert unanswered["status"] == "unanswered" and unanswered["connection"] == first["connection"]
    assert again["status"] == 200 and again["connection"] != first["connection"]
    assert len(service.connections()) == 2
    assert (f"request {urls[1]} got no answer within 5000 ms on a kept connection; asking again on a new "
            "connection") in result.stderr, result.stderr
    timing = [line for line in result.stderr.splitlines() if f"] request {urls[1]} in " in line]
    assert len(timing) == 1 and timing[0].endswith(", new connection"), result.stderr


def test_a_failed_connect_is_logged_as_one(wine):
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]  # bound, never listening: the connect is refused
        result = run_wine(wine.support / "http_probe.exe", ["fetch", f"https://localhost:{port}/x", "15"],
                          wine.env({"KORVALE_LOG": "debug"}), timeout=120)
    out = json.loads(result.stdout)
    assert not out["ok"]
    records = [line for line in result.stderr.splitlines() if f"] request https://localhost:{port}/x in " in line]
    assert len(records) == 1 and records[0].endswith(", failed connect"), result.stderr


def test_redirect_to_plain_http_is_refused(wine, service, publish, tmp_path):
    url = publish("exe.bin", b"MZ")
    service.set_fault("/http/exe.bin", {"redirect_to": service.url("api", "/http/exe.bin").replace("https:", "http:")})
    target = tmp_path / "exe.bin"
    out = probe(wine, "download", url, windows_path(target), 15)
    assert not out["ok"]
    assert 'Protocol "http" not supported' in out["error"]
    assert len(service.requests()) == 1
    assert not target.exists()


# 150,000 bytes at 50,000 bytes per second take 3 seconds, longer than the 2-second time-out.
SLOW = {"slow": {"bytes_per_second": 50000, "chunk": 1024}}


@pytest.mark.parametrize("command, fault, error", [
    ("download", {"stall_after_head": 10}, "timed out after 2 seconds without data from the server"),
    ("download", {"stall_mid_body": 10, "after_bytes": 70000}, "timed out after 2 seconds without data from the server"),
    ("download", SLOW, None),
    ("fetch", {"stall_after_head": 10}, "timed out after 2 seconds reading the response body"),
    ("fetch", SLOW, "timed out after 2 seconds reading the response body"),
])
def test_time_out_bounds_each_wait_of_a_download_and_a_whole_text(wine, service, publish, tmp_path, command,
                                                                  fault, error):
    data = bytes(range(256)) * 586  # 150,016 bytes
    url = publish("timed.bin", data)
    service.set_fault("/http/timed.bin", fault)
    target = tmp_path / "timed.bin"
    out = probe(wine, command, *([url, 2] if command == "fetch" else [url, windows_path(target), 2]))
    assert out["ok"] == (error is None), out["error"]
    if error:
        assert out["error"] == error
        # The watchdog looks about once a second.
        assert 2 <= out["seconds"] < 3.6
    else:
        assert out["seconds"] > 2.5
        assert target.read_bytes() == data


@pytest.mark.parametrize("size, fault, reported", [
    (200_000, {}, [65536, 131072, 196608, 200000]),
    (2 * CHUNK, {}, [65536, 131072]),
    (1, {}, [1]),
    (200_000, {"chunked": True}, []),
    pytest.param(200_000, {"no_length": True}, [], marks=pytest.mark.xfail(strict=True, reason=(
        "Wine's Schannel never reports the server's close_notify to curl, so a body that ends with the "
        "connection fails with 'Failure when receiving data from the peer'"))),
    (200_000, {"zero_length": True}, []),
])
def test_download_replaces_the_file_and_reports_progress_per_64_kib(wine, service, publish, tmp_path, size, fault,
                                                                     reported):
    data = bytes((i * 7) % 251 for i in range(size))
    url = publish("bundle.zip", data)
    service.set_fault("/http/bundle.zip", fault)
    target = tmp_path / "bundle.zip"
    target.write_bytes(b"old" * 100_000)
    out = probe(wine, "download", url, windows_path(target), 15)
    assert out["ok"], out["error"]
    assert target.read_bytes() == (b"" if fault.get("zero_length") else data)
    progress = out["progress"]
    assert progress["count"] == len(reported)
    assert progress["first"] == [[r, size] for r in reported]


def test_reset_mid_body_is_an_error(wine, service, publish, tmp_path):
    url = publish("reset.bin", bytes(300_000))
    service.set_fault("/http/reset.bin", {"reset_mid_body": 100_000})
    out = probe(wine, "download", url, windows_path(tmp_path / "reset.bin"), 15)
    assert not out["ok"]
    assert "reset" in out["error"].lower()


@pytest.mark.parametrize("client, agent", [("15", INSTALLER_AGENT), ("presence", PRESENCE_AGENT)])
def test_request_carries_the_user_agent_byte_for_byte_over_http_1_1_and_tls_1_2_or_later(wine, service, publish,
                                                                                          client, agent):
    out = probe(wine, "fetch", publish("agent.txt", b"x"), client)
    assert out["ok"], out["error"]
    [request] = service.requests()
    assert agents(request) == [agent]
    assert {name for name, _ in request["headers"]} == {"Host", "User-Agent", "Accept"}
    assert request["http_version"] == "HTTP/1.1"
    assert request["tls_version"] in ("TLSv1.2", "TLSv1.3")


@pytest.fixture
def second_service(tmp_path):
    """Starts a second service on free ports with a chosen certificate; yields a starter."""
    from local_service import LocalService

    started = []

    def start(cert):
        (tmp_path / "tree" / "v.txt").parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / "tree" / "v.txt").write_bytes(b"v1")
        svc = LocalService(str(tmp_path / "tree"), str(DEV_CA / f"{cert}.pem"), str(DEV_CA / f"{cert}.key"),
                           ports={role: 0 for role in ("api", "website", "settings", "webview2")}, quiet=True)
        started.append(svc.start())
        return svc

    yield start
    for svc in started:
        svc.stop()


@pytest.mark.parametrize("cert, error", [
    ("server", None),
    ("other", "CERT_TRUST_IS_PARTIAL_CHAIN"),  # issued by a CA outside the built-in roots
    ("wrongname", "failed to match connection hostname (localhost)"),  # issued by the development CA for another host name
])
def test_server_certificate_is_checked_against_the_built_in_roots_and_the_host_name(wine, second_service, cert,
                                                                                     error):
    svc = second_service(cert)
    out = probe(wine, "fetch", svc.url("api", "/v.txt"), 15)
    assert out["ok"] == (error is None), out["error"]
    if error:
        assert error in out["error"]
    assert len(svc.requests()) == (0 if error else 1)


DEAD_PROXY = "http://localhost:1"


@pytest.mark.parametrize("env, via_proxy", [
    ({"https_proxy": DEAD_PROXY}, True),
    ({"HTTPS_PROXY": DEAD_PROXY}, True),
    ({"ALL_PROXY": DEAD_PROXY}, True),
    ({"https_proxy": DEAD_PROXY, "NO_PROXY": "localhost"}, False),
    ({"HTTP_PROXY": DEAD_PROXY, "http_proxy": DEAD_PROXY}, False),  # for http:// URLs only
])
def test_proxies_come_from_the_environment(wine, publish, env, via_proxy):
    out = probe(wine, "fetch", publish("proxied.txt", b"direct"), 15, env=env)
    assert out["ok"] == (not via_proxy)
    if via_proxy:
        assert "localhost port 1 " in out["error"]
    else:
        assert out["text"] == "direct"


@pytest.mark.parametrize("content, expected", [
    (None, False),
    (b"", False),
    (b"P", False),
    (b"PK", True),
    (b"PK\x03\x04rest", True),
    (b"MZ\x90\x00", False),
    (b"pk", False),
])
def test_file_starts_with(wine, tmp_path, content, expected):
    path = tmp_path / "file.bin"
    if content is not None:
        path.write_bytes(content)
    assert probe(wine, "starts-with", windows_path(path), "PK")["result"] == expected


@pytest.mark.parametrize("answer", [{}, {"status": 403, "body": "denied", "set_cookies": []}])
def test_post_sends_headers_and_body_and_returns_any_status_with_headers(wine, service, answer):
    service.set_redeem(**answer)
    expected = service.state.redeem_answer()
    url = service.url("api", "/v1/authentication-ticket/redeem")
    out = probe(wine, "post", url, 15, "Content-Type: application/json", "X-Probe: one two",
                body='{"ticket":"t-1"}')
    assert out["ok"], out["error"]
    assert out["status"] == expected["status"]
    assert out["body"] == expected["body"]
    assert [v for n, v in out["headers"] if n == "Set-Cookie"] == expected["set_cookies"]
    [request] = service.requests()
    assert request["method"] == "POST"
    assert request["body"] == '{"ticket":"t-1"}'
    headers = dict(request["headers"])
    assert headers["Content-Type"] == "application/json"
    assert headers["X-Probe"] == "one two"
    assert agents(request) == [INSTALLER_AGENT]
