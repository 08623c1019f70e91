"""Proxies under Wine: the user's Internet settings (manual, bypass list, configuration script), the proxy
variables before them, and a proxy that is not there, with the real executable against the proxy stand-in."""

import json
import socket
import struct
import time

import pytest

from conftest import run_wine, windows_path
from proxy_stand_in import ProxyStandIn
from publish_bundle import publish_bundle

PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                   "no_proxy", "NO_PROXY")
SETTINGS_KEY = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
API = "https://localhost:18443"

# The flags of the binary connection settings that WinHTTP reads (Wine 8 reads nothing else).
DIRECT, MANUAL, SCRIPT, DETECT = 1, 2, 4, 8
# A proxy auto-detection in Wine's trace of WinHTTP.
DETECTION = "trace:winhttp:WinHttpDetectAutoProxyConfigUrl "


def connection_settings(flags, proxy="", bypass="", script=""):
    """The "DefaultConnectionSettings" value as the Internet settings panel writes it."""
    data = struct.pack("<III", 0x46, 1, flags)
    for text in (proxy, bypass, script):
        raw = text.encode("ascii")
        data += struct.pack("<I", len(raw)) + raw
    return data + bytes(32)


def reg_text(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


@pytest.fixture
def internet_settings(wine, tmp_path):
    """Sets the user's proxy settings in the prefix's registry, both the panel's plain values and the binary
    record; the test's end puts the prefix back to having none."""
    file = tmp_path / "internet-settings.reg"

    def apply(lines):
        file.write_text("Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n",
                        encoding="utf-16")
        result = run_wine("reg", ["import", windows_path(file)], wine.env(), timeout=60)
        assert result.returncode == 0, result.stderr

    def set_settings(proxy="", bypass="", script="", detect=False):
        flags = DIRECT | (MANUAL if proxy else 0) | (SCRIPT if script else 0) | (DETECT if detect else 0)
        blob = connection_settings(flags, proxy, bypass, script)
        apply([f"[{SETTINGS_KEY}]", f'"ProxyEnable"=dword:{1 if proxy else 0:08x}',
               f'"ProxyServer"={reg_text(proxy)}', f'"ProxyOverride"={reg_text(bypass)}',
               *([f'"AutoConfigURL"={reg_text(script)}'] if script else ['"AutoConfigURL"=-']), "",
               f"[{SETTINGS_KEY}\\Connections]",
               '"DefaultConnectionSettings"=hex:' + ",".join(f"{b:02x}" for b in blob)])

    yield set_settings
    apply([f"[{SETTINGS_KEY}]", '"ProxyEnable"=dword:00000000', '"ProxyServer"=-', '"ProxyOverride"=-',
           '"AutoConfigURL"=-', "", f"[{SETTINGS_KEY}\\Connections]", '"DefaultConnectionSettings"=-'])


@pytest.fixture
def proxies():
    """Starts proxy stand-ins on free ports; all are stopped at the test's end."""
    started = []

    def start(**options):
        started.append(ProxyStandIn(**options).start())
        return started[-1]

    yield start
    for proxy in started:
        proxy.stop()


@pytest.fixture
def publish(wine, service, tmp_path):
    folder = tmp_path / "bundle"
    folder.mkdir()
    (folder / "VantorPlayer.exe").write_bytes((wine.support / "stand_in_client.exe").read_bytes())
    return lambda: publish_bundle(str(service.root), "player", "2021", "v1", str(folder))


def launch(wine, profile, env=None):
    """A headless install with debug records, the machine's own proxy variables left out."""
    extra = {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", **profile.env, **(env or {})}
    started = time.monotonic()
    result = run_wine(wine.launcher, [], wine.env(extra, drop=PROXY_VARIABLES), timeout=120)
    result.seconds = time.monotonic() - started
    return result


def probe(wine, *args, env=None):
    extra = {"KORVALE_LOG": "debug", **(env or {})}
    result = run_wine(wine.support / "http_probe.exe", list(map(str, args)), wine.env(extra, drop=PROXY_VARIABLES),
                      timeout=120)
    assert result.returncode == 0, result.stderr
    out = json.loads(result.stdout)
    out["log"] = result.stderr
    return out


def tunnels(proxy, target="localhost:18443"):
    return [e for e in proxy.log() if e["method"] == "CONNECT" and e["target"] == target]


@pytest.mark.parametrize("server, bypass, detect, via_proxy", [
    ("localhost:{port}", "", False, True),
    ("https=localhost:{port};http=localhost:1", "", False, True),
    ("http://localhost:{port}", "*.example.com;intranet", False, True),
    # Auto-detection finds nothing here, so the manual proxy applies, as it does on Windows.
    ("localhost:{port}", "", True, True),
    ("http=localhost:{port}", "", False, False),  # no proxy for https: direct
    ("localhost:{port}", "<local>", False, False),
    ("localhost:{port}", "*.example.com; LocalHost", False, False),
    ("localhost:{port}", "local*:18443", False, False),
])
def test_manual_proxy_in_the_user_settings_carries_every_request_unless_bypassed(
        wine, service, profile, publish, internet_settings, proxies, server, bypass, detect, via_proxy):
    publish()
    proxy = proxies()
    internet_settings(server.format(port=proxy.port), bypass, detect=detect)
    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    requests = service.requests()
    # The bundle's directory, then its body.
    assert [r["path"] for r in requests if r["path"].endswith(".zip")] == ["/setup/2021/v1-client.zip"] * 2
    # Every connection the service saw came through a tunnel of its own, and the requests shared them.
    connections = service.connections()
    assert len(tunnels(proxy)) == (len(connections) if via_proxy else 0)
    assert {r["connection"] for r in requests} == {c["id"] for c in connections}
    assert len(connections) < len(requests)
    assert all(e["status"] == 200 for e in proxy.log())
    # Decided once for the origin.
    lines = [line for line in result.stderr.splitlines() if f"proxy for {API}: " in line]
    assert len(lines) == 1
    if via_proxy:
        assert all(f": http://localhost:{proxy.port} (" in line for line in lines), lines
        assert all("the user's manual proxy settings)" in line for line in lines), lines
    else:
        assert all(": direct (" in line for line in lines), lines


def test_a_proxy_variable_wins_over_the_settings_and_its_password_is_never_shown(
        wine, service, profile, publish, internet_settings, proxies):
    publish()
    settings_proxy = proxies()
    variable_proxy = proxies(auth=("player", "s3cret-pass"))
    internet_settings(f"localhost:{settings_proxy.port}")
    result = launch(wine, profile, {"HTTPS_PROXY": f"http://player:s3cret-pass@localhost:{variable_proxy.port}"})
    assert "status Ready" in result.stderr, result.stderr
    assert tunnels(settings_proxy) == []
    used = tunnels(variable_proxy)
    assert len(used) == len(service.connections()) and all(e["user"] == "player" for e in used)
    lines = [line for line in result.stderr.splitlines() if f"proxy for {API}: " in line]
    assert len(lines) == 1, lines
    # Windows matches variable names without regard to case, so the lower-case name, asked first, finds it.
    assert all(f": http://localhost:{variable_proxy.port} (https_proxy in the environment)" in line
               for line in lines), lines
    assert "s3cret" not in result.stderr and "player:" not in result.stderr


@pytest.mark.parametrize("value, secret, error", [
    ("ftp://player:s3cret-pass@localhost:1", "s3cret-pass",
     "via proxy ftp://localhost:1: Unsupported proxy scheme for 'ftp://localhost:1'"),
    # A "/" in the password ends the authority for a URL parser: the proxy cannot be parsed at all.
    ("http://player:s3/cret@localhost:1", "s3/cret",
     "via proxy http://localhost:1: Unsupported proxy syntax in 'http://localhost:1'"),
])
def test_a_proxy_variable_that_cannot_be_used_is_named_without_its_credentials(wine, service, value, secret,
                                                                               error):
    out = probe(wine, "fetch", f"{API}/setup/2021/version.txt", 15, env={"HTTPS_PROXY": value})
    assert (out["ok"], out["error"]) == (False, error), out
    assert secret not in out["log"] and "player" not in out["log"], out["log"]
    assert service.requests() == []


@pytest.mark.parametrize("server, shown", [
    ("localhost:1", "http://localhost:1"),
    ("player:s3cret-pass@localhost:1", "http://localhost:1"),
])
def test_a_dead_proxy_in_the_settings_fails_the_launch_at_once_naming_it(wine, service, profile, publish,
                                                                         internet_settings, server, shown):
    publish()
    internet_settings(server)
    result = launch(wine, profile)
    assert ("launch pipeline failed: resolving version for Korvale 2021: no cached version available either: "
            f"via proxy {shown}: Failed to connect to localhost port 1 ") in result.stderr, result.stderr
    assert "s3cret" not in result.stderr
    assert service.requests() == []
    assert result.seconds < 15


def test_a_proxy_asking_for_credentials_it_was_not_given_is_named_in_the_error(wine, service, internet_settings,
                                                                                proxies, tmp_path):
    proxy = proxies(auth=("player", "s3cret-pass"))
    internet_settings(f"localhost:{proxy.port}")
    out = probe(wine, "fetch", f"{API}/setup/2021/version.txt", 15)
    assert not out["ok"]
    assert out["error"] == f"via proxy http://localhost:{proxy.port}: CONNECT tunnel failed, response 407"
    assert [e["status"] for e in proxy.log()] == [407]


def test_a_silent_proxy_times_out_naming_it(wine, service, internet_settings):
    with socket.create_server(("127.0.0.1", 0)) as silent:  # accepts, then never answers
        port = silent.getsockname()[1]
        internet_settings(f"localhost:{port}")
        out = probe(wine, "fetch", f"{API}/setup/2021/version.txt", 2)
    assert out["error"] == f"via proxy http://localhost:{port}: timed out after 2 seconds waiting for the response"
    assert 2 <= out["seconds"] < 3.6


PAC = """function FindProxyForURL(url, host) {
    if (shExpMatch(url, "https://localhost:18443/*")) return "PROXY localhost:%d; DIRECT";
    return "DIRECT";
}"""


def test_a_configuration_script_decides_per_url(wine, service, internet_settings, proxies):
    (service.root / "setup" / "2021").mkdir(parents=True, exist_ok=True)
    (service.root / "setup" / "2021" / "version.txt").write_text("v1")
    (service.root / "_website" / "client").mkdir(parents=True, exist_ok=True)
    (service.root / "_website" / "client" / "place-name").write_text('{"name": "x"}')
    scripts = proxies()  # only serves the script
    proxy = proxies()
    scripts.pac = PAC % proxy.port
    script = f"http://localhost:{scripts.port}/proxy.pac"
    # A manual proxy beside the script is the fallback only: the script decides.
    internet_settings("localhost:1", script=script)

    api = probe(wine, "fetch", f"{API}/setup/2021/version.txt", 15)
    assert (api["ok"], api["text"]) == (True, "v1"), api
    assert f"proxy for {API}: http://localhost:{proxy.port} (the proxy configuration script {script})" in api["log"]
    website = probe(wine, "fetch", "https://localhost:18444/client/place-name", 15)
    assert website["ok"], website
    assert f"proxy for https://localhost:18444: direct (the proxy configuration script {script} says direct)" \
        in website["log"]
    assert len(tunnels(proxy)) == 1 and tunnels(proxy, "localhost:18444") == []


@pytest.mark.parametrize("script, detect, reason", [
    ("http://localhost:1/proxy.pac", False,
     "the proxy configuration script http://localhost:1/proxy.pac failed: the proxy configuration script could "
     "not be downloaded"),
    # Nothing on this network announces a configuration.
    ("", True, "the proxy auto-detection failed: no proxy configuration was found on the network"),
])
def test_an_automatic_configuration_that_finds_nothing_means_direct(wine, service, internet_settings, script,
                                                                    detect, reason):
    (service.root / "setup" / "2021").mkdir(parents=True, exist_ok=True)
    (service.root / "setup" / "2021" / "version.txt").write_text("v1")
    internet_settings(script=script, detect=detect)
    out = probe(wine, "fetch", f"{API}/setup/2021/version.txt", 15)
    assert (out["ok"], out["text"]) == (True, "v1"), out
    assert f"proxy for {API}: direct ({reason})" in out["log"], out["log"]


@pytest.mark.parametrize("delivery", ["silent", "trickle"])
@pytest.mark.parametrize("manual", [False, True], ids=["direct", "manual proxy"])
def test_a_script_server_that_never_finishes_its_answer_costs_the_launch_only_its_bound(
        wine, service, profile, publish, internet_settings, proxies, delivery, manual):
    publish()
    scripts = proxies(pac=PAC % 1, pac_delivery=delivery)
    script = f"http://localhost:{scripts.port}/proxy.pac"
    proxy = proxies() if manual else None
    internet_settings(f"localhost:{proxy.port}" if manual else "", script=script)
    result = launch(wine, profile)
    assert "status Ready" in result.stderr, result.stderr
    assert (profile.root / "state" / "LATEST-2021").read_text() == "v1"
    going = "through the manual proxy" if manual else "direct"
    warning = f"the proxy configuration script {script} gave no answer within 5 s; going on {going} without it"
    assert result.stderr.count(warning) == 1, result.stderr
    reason = f"the proxy configuration script {script} failed: no answer within 5 s"
    if manual:
        assert f"proxy for {API}: http://localhost:{proxy.port} ({reason}; the user's manual proxy settings)" \
            in result.stderr, result.stderr
        assert len(tunnels(proxy)) == len(service.connections()) >= 1
    else:
        assert f"proxy for {API}: direct ({reason})" in result.stderr, result.stderr
    # Asked once: the process remembers that the script does not answer.
    assert [e["target"] for e in scripts.log()] == ["/proxy.pac"]


def test_a_silent_script_is_asked_once_per_process_and_every_origin_goes_on_without_it(
        wine, service, internet_settings, proxies):
    (service.root / "setup" / "2021").mkdir(parents=True, exist_ok=True)
    (service.root / "setup" / "2021" / "version.txt").write_text("v1")
    (service.root / "_website" / "client").mkdir(parents=True, exist_ok=True)
    (service.root / "_website" / "client" / "place-name").write_text('{"name":"x"}')
    scripts = proxies(pac=PAC % 1, pac_delivery="silent")
    script = f"http://localhost:{scripts.port}/proxy.pac"
    internet_settings(script=script)
    out = probe(wine, "fetch-each", 15, f"{API}/setup/2021/version.txt", "https://localhost:18444/client/place-name")
    assert out["ok"] and out["texts"] == ["v1", '{"name":"x"}'], out
    assert out["log"].count("gave no answer within 5 s") == 1, out["log"]
    assert f"proxy for {API}: direct (the proxy configuration script {script} failed: no answer within 5 s)" \
        in out["log"], out["log"]
    assert (f"proxy for https://localhost:18444: direct (the proxy configuration script {script} failed: no "
            "answer within 5 s before)") in out["log"], out["log"]
    assert [e["target"] for e in scripts.log()] == ["/proxy.pac"]


@pytest.mark.parametrize("detect", [False, True])
def test_the_automatic_configuration_is_fetched_and_detected_once_per_process(wine, service, profile, publish,
                                                                             internet_settings, proxies, detect):
    publish()
    scripts = proxies()  # only serves the script
    proxy = proxies()
    scripts.pac = PAC % proxy.port
    script = f"http://localhost:{scripts.port}/proxy.pac"
    # Detection finds nothing on this network; the script is then the one that decides.
    internet_settings(script=script, detect=detect)
    # Wine's own trace of WinHTTP, which the launcher does not write, has a line for each detection it is asked for.
    result = launch(wine, profile, {"WINEDEBUG": "-all,trace+winhttp"})
    assert "status Ready" in result.stderr, result.stderr[-5000:]
    detections = [line for line in result.stderr.splitlines() if DETECTION in line]
    assert len(detections) == (1 if detect else 0), detections
    # The global version, the version file, then the bundle's directory and its body.
    assert len(service.requests()) == 4
    assert [e["target"] for e in scripts.log()] == ["/proxy.pac"]
    assert result.stderr.count(f"proxy for {API}: http://localhost:{proxy.port} (the proxy configuration script "
                               f"{script})") == 1, result.stderr
    assert len(tunnels(proxy)) == len(service.connections())
