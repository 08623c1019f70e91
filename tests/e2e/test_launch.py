"""The launch stage under Wine: the presence watcher copy, the client's command line and environment, the logs."""

import json
import re
import shutil
import subprocess
import time

import pytest

from conftest import BUILD, windows_path
from publish_bundle import publish_bundle


def build_setting(name):
    cache = (BUILD / "CMakeCache.txt").read_text("utf-8")
    return re.search(rf"^{name}:STRING=(.*)$", cache, re.M).group(1)


API_HOST = build_setting("KORVALE_API_HOST")
WEBSITE_HOST = build_setting("KORVALE_WEBSITE_HOST")
SETTINGS_HOST = build_setting("KORVALE_CLIENT_SETTINGS_HOST")
VERSION = build_setting("KORVALE_LAUNCHER_VERSION")
NEGOTIATE = f"https://{API_HOST}/Login/Negotiate.ashx"
SETTINGS_NEGOTIATE = f"https://{SETTINGS_HOST}/Login/Negotiate.ashx?suggest="

REDEEM_PATH = "/v1/authentication-ticket/redeem"
JOIN_URL = f"https://{API_HOST}/game/PlaceLauncher.ashx?placeId=1818"
HANDED_OVER = ("KORVALE_VOICE_TICKET", "KORVALE_RPC_TOKEN", "KORVALE_MODERN_JOIN_PLACE_ID")
# What a stale environment of the bootstrapper could leak into the watcher or the client.
STALE = {"KORVALE_VOICE_TICKET": "stale_" + "s" * 40, "KORVALE_RPC_TOKEN": "cd" * 32,
         "KORVALE_MODERN_JOIN_PLACE_ID": "999"}


def quoted_list(args):
    return "[" + ", ".join('"' + a.replace("\\", "\\\\").replace('"', '\\"') + '"' for a in args) + "]"


def wait_for(condition, what, log, timeout=90):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    pytest.fail(f"timed out waiting for {what}; log:\n{log()}")


class Started:
    """One run of the program whose client is the stand-in: its log, the client's record, the launch log."""

    def __init__(self, wine, tmp_path, args, env, drop=()):
        self.stop = tmp_path / "stop"
        self.record_file = tmp_path / "record.json"
        self.log_file = tmp_path / "stderr.txt"
        env = {"KORVALE_LOG": "debug", "KORVALE_STANDIN_STOP": str(self.stop),
               "KORVALE_STANDIN_RECORD": str(self.record_file), **env}
        # The watcher and the client inherit the standard handles: a file, not a pipe, so nobody waits on them.
        with open(self.log_file, "w") as log:
            self.process = wine.start(wine.launcher, args, env=env, drop=drop, stdin=subprocess.DEVNULL,
                                      stderr=log, stdout=subprocess.DEVNULL)

    def log(self):
        return self.log_file.read_text("utf-8", errors="replace")

    def record(self):
        wait_for(self.record_file.exists, "the stand-in client to start", self.log)
        return json.loads(self.record_file.read_text("utf-8"))

    def finish(self):
        """Lets the client exit, then waits for the launch process and the watcher to end."""
        self.stop.touch()
        assert self.process.wait(timeout=120) == 0, self.log()
        wait_for(lambda: "client exited" in self.log(), "the watcher to see the client exit", self.log)
        return self.log()


@pytest.fixture
def run(wine, tmp_path):
    started = []

    def start(args, env, drop=()):
        started.append(Started(wine, tmp_path, args, env, drop))
        return started[-1]

    yield start
    for s in started:
        s.stop.touch()
        if s.process.poll() is None:
            s.process.wait(timeout=60)


@pytest.fixture
def installed(wine, service, tmp_path):
    """Publishes the stand-in client as the given kind and year, for this test only."""
    def publish(kind="player", year="2021"):
        folder = tmp_path / f"bundle-{kind}-{year}"
        folder.mkdir()
        exe = "VantorStudio.exe" if kind == "studio" else "VantorPlayer.exe"
        shutil.copy(wine.support / "stand_in_client.exe", folder / exe)
        publish_bundle(str(service.root), kind, year, "standin-1", str(folder))
        return exe
    yield publish
    # A later launch without a profile of its own would otherwise install and start it.
    shutil.rmtree(service.root / "setup", ignore_errors=True)


def launch(run, profile, uri, extra_env=None):
    return run([uri], {"KORVALE_HEADLESS": "1", **profile.env, **(extra_env or {})})


def launch_log_lines(profile):
    path = profile.root / "inject.log"
    return path.read_bytes().decode("utf-8").split("\n") if path.exists() else []


def plain_spawn(modern):
    return f"v{VERSION} modern=true inject=DISABLED plain-spawn" if modern else f"v{VERSION} modern=false plain-spawn"


def check_common(profile, log, record, install, modern):
    """What every launch through the watcher shows, whatever the client's style."""
    assert "watching client pid" in log, "the client was not started by the watcher"
    assert not any(name in record["environment"] for name in HANDED_OVER), record["environment"]
    assert record["environment"].get("KORVALE_TEST_MARKER") == "inherited"
    assert record["working_directory"].rstrip("\\").lower() == windows_path(install).lower()
    lines = launch_log_lines(profile)
    assert [l for l in lines if "plain-spawn" in l] == [plain_spawn(modern)]
    assert lines[-1] == ""
    # The last status, then the finished flag that closes the window.
    spawning, have_fun = log.find("] spawning "), log.find("] status Launched: Have fun!\n")
    assert 0 <= spawning < have_fun < log.find(" Korvale_bootstrapper] finished\n")
    return lines


def test_classic_launch_masks_the_ticket_and_hands_over_through_the_watcher(run, profile, installed, secret_scan):
    exe = installed()
    ticket = secret_scan.launch_ticket()
    uri = (f"korvale-player:1+launchmode:play+gameinfo:{ticket}+placelauncherurl:{JOIN_URL}+launchtime:1700000000"
           f"+browsertrackerid:42+voiceticket:{secret_scan.voice_ticket()}+rpctoken:{secret_scan.rpc_token()}")
    stale_place = {"KORVALE_MODERN_JOIN_PLACE_ID": STALE["KORVALE_MODERN_JOIN_PLACE_ID"]}
    started = launch(run, profile, uri, {**stale_place, "KORVALE_TEST_MARKER": "inherited"})
    record = started.record()
    log = started.finish()

    want = ["-a", NEGOTIATE, "-t", ticket, "-j", JOIN_URL, "-b", "1700000000", "--browserTrackerId", "42"]
    assert record["arguments"] == want
    install = profile.root / "clients" / "2021"
    logged = [a if a != ticket else "<ticket>" for a in want]
    assert f"spawning {windows_path(install / exe)} {quoted_list(logged)}" in log
    assert ticket not in log
    # The link's voice ticket and rpc token reach the watcher; a classic client gets no join place.
    assert (f"rpc watcher (play) for {windows_path(install / exe)}: voice ticket given, rpc token given, "
            "modern join place id none") in log
    # The bundle has no helper: the watcher looked for it beside the client.
    assert f"no voice helper in {windows_path(install)}, voice chat unavailable" in log
    assert "] place id 1818\n" in log
    lines = check_common(profile, log, record, install, modern=False)
    assert not any("sign-in" in l for l in lines)
    assert ticket not in "\n".join(lines)


def test_a_start_that_wine_loses_is_made_once_more(run, profile, installed):
    # Under load Wine now and then fails a child that died while it was being set up. The hook fails each
    # process's first start that way: the launcher's start of the watcher, then the watcher's of the client.
    exe = installed()
    started = launch(run, profile, f"korvale-player:1+launchmode:play+placelauncherurl:{JOIN_URL}",
                     {"KORVALE_TEST_LOSE_FIRST_START": "1", "KORVALE_TEST_MARKER": "inherited"})
    record = started.record()
    log = started.finish()

    install = profile.root / "clients" / "2021"
    assert log.count("Wine lost the start of ") == 2, log
    assert "KorvalePlayerLauncher.exe; starting it again" in log
    assert f"Wine lost the start of {windows_path(install / exe)}; starting it again" in log
    check_common(profile, log, record, install, modern=False)


def test_legacy_play_masks_the_ticket_in_both_places(run, profile, installed, secret_scan):
    exe = installed(year="2012")
    ticket = secret_scan.launch_ticket()
    uri = f"korvale-player:1+launchmode:play+gameinfo:{ticket}+placelauncherurl:{JOIN_URL}+clientyear:2012"
    started = launch(run, profile, uri, {**STALE, "KORVALE_TEST_MARKER": "inherited"})
    record = started.record()
    log = started.finish()

    rewritten = JOIN_URL.replace(f"://{API_HOST}", f"://{SETTINGS_HOST}")
    assert record["arguments"] == ["-play", SETTINGS_NEGOTIATE + ticket, ticket, rewritten, "nonSilent", "nonHidden"]
    install = profile.root / "clients" / "2012"
    logged = ["-play", SETTINGS_NEGOTIATE + "<ticket>", "<ticket>", rewritten, "nonSilent", "nonHidden"]
    assert f"spawning {windows_path(install / exe)} {quoted_list(logged)}" in log
    assert ticket not in log
    assert "rpc watcher (play)" in log and "voice ticket none, rpc token none, modern join place id none" in log
    check_common(profile, log, record, install, modern=False)


MODERN_BASE = ["--app", "-b", "7", "--rloc", "en_us", "--gloc", "en_us"]
DEEPLINK = ["--deeplink", "vantor://experiences/start?placeId=1818"]


@pytest.mark.parametrize("ticket_kind, outcome", [
    ("redeemable_ticket", "ok"),
    # A ticket the sign-in refuses: the launch goes on all the same.
    ("launch_ticket", "failed: exchanging the launch ticket: "),
])
def test_modern_launch_signs_in_and_passes_the_join_place(run, profile, installed, service, secret_scan, ticket_kind,
                                                          outcome):
    exe = installed(year="2026")
    ticket = getattr(secret_scan, ticket_kind)()
    uri = f"korvale-player:1+launchmode:play+gameinfo:{ticket}+placeId:1818+browsertrackerid:7+clientyear:2026"
    started = launch(run, profile, uri, {"KORVALE_TEST_MARKER": "inherited"})
    record = started.record()
    log = started.finish()

    assert record["arguments"] == MODERN_BASE + DEEPLINK
    assert "modern join place id 1818" in log
    assert f"brand: watching pid {record['pid']}" in log
    assert ticket not in log
    lines = check_common(profile, log, record, profile.root / "clients" / "2026", modern=True)
    sign_in = [l for l in lines if "sign-in" in l]
    assert len(sign_in) == 1 and sign_in[0].startswith(f"v{VERSION} sign-in {outcome}")
    assert f"client sign-in {sign_in[0].split(' sign-in ', 1)[1]}\n" in log
    assert ticket not in "\n".join(lines)
    redeemed = [r for r in service.requests() if r["path"] == REDEEM_PATH]
    assert len(redeemed) == (1 if outcome == "ok" else 0)
    assert f"spawning {windows_path(profile.root / 'clients' / '2026' / exe)} {quoted_list(MODERN_BASE)}" in log


@pytest.mark.parametrize("status", [302, 307])
def test_a_redirected_redemption_fails_with_its_status_and_the_ticket_goes_nowhere_else(
        run, profile, installed, service, secret_scan, status):
    # The website's port stands for another https host; a 307 would carry the ticket there in its body.
    exe = installed(year="2026")
    service.set_fault(REDEEM_PATH, {"redirect_to": f"https://{WEBSITE_HOST}/elsewhere", "redirect_status": status})
    uri = (f"korvale-player:1+launchmode:play+gameinfo:{secret_scan.redeemable_ticket()}+placeId:1818"
           "+browsertrackerid:7+clientyear:2026")
    started = launch(run, profile, uri, {"KORVALE_TEST_MARKER": "inherited"})
    record = started.record()
    log = started.finish()

    failure = f"failed: exchanging the launch ticket: HTTP status {status} for https://{API_HOST}{REDEEM_PATH}"
    assert f"client sign-in {failure}\n" in log
    lines = check_common(profile, log, record, profile.root / "clients" / "2026", modern=True)
    assert [l for l in lines if "sign-in" in l] == [f"v{VERSION} sign-in {failure}"]
    assert [r["role"] for r in service.requests() if r["path"].startswith(REDEEM_PATH)] == ["api"]
    assert not any(r["role"] == "website" for r in service.requests())
    assert not (profile.local_appdata / "Vantor" / "LocalStorage").exists()
    # The sign-in failing does not stop the launch: the client runs, signed out.
    assert record["arguments"] == MODERN_BASE + DEEPLINK


def test_studio_launch_uses_studio_watcher_and_removes_the_variables(run, profile, installed, secret_scan):
    exe = installed(kind="studio")
    uri = (f"korvale-studio:1+launchmode:edit+gameinfo:{secret_scan.launch_ticket()}+placeId:4242"
           f"+voiceticket:{secret_scan.voice_ticket()}")
    started = launch(run, profile, uri, {**STALE, "KORVALE_TEST_MARKER": "inherited"})
    record = started.record()
    log = started.finish()

    assert record["arguments"] == ["-a", NEGOTIATE, "-task", "EditPlace", "-placeId", "4242"]
    install = profile.root / "Studio" / "2021"
    assert (f"rpc watcher (studio) for {windows_path(install / exe)}: voice ticket none, rpc token none, "
            "modern join place id none") in log
    assert "voice helper" not in log
    assert "] place id 4242\n" in log
    check_common(profile, log, record, install, modern=False)


MODERN_ARGS = ["--app", "-b", "0", "--rloc", "en_us"]


@pytest.mark.parametrize("args, place_id, added", [
    (MODERN_ARGS, "1818", DEEPLINK),
    (["--app", "-b", "0", "en_us"], "1818", []),
    (MODERN_ARGS, "1" * 21, []),
    (MODERN_ARGS, "12a", []),
    (MODERN_ARGS, "", []),
])
def test_watcher_adds_the_deeplink_only_for_a_modern_client_with_a_place(wine, run, profile, args, place_id, added):
    client = wine.support / "stand_in_client.exe"
    started = run(["--rpc-play", windows_path(client), *args],
                  {**STALE, "KORVALE_MODERN_JOIN_PLACE_ID": place_id, **profile.env})
    record = started.record()
    started.finish()
    assert record["arguments"] == args + added
    assert not any(name in record["environment"] for name in HANDED_OVER)
    assert record["working_directory"].rstrip("\\").lower() == windows_path(client.parent).lower()
    assert launch_log_lines(profile) == [plain_spawn("--rloc" in args), ""]


def test_a_warm_launch_asks_on_shared_connections_and_keeps_the_stage_order(wine, run, profile, installed, service):
    from publish_bundle import publish_global_version, publish_launcher

    installed()
    publish_global_version(str(service.root), "g1")
    publish_launcher(str(service.root), VERSION, wine.launcher)  # nothing newer: no restart
    env = {"KORVALE_HEADLESS": "1", **profile.env}
    assert "status Ready" in wine.run(wine.launcher, [], env={**env, "KORVALE_LOG": "debug"}, timeout=120).stderr
    # The install: the two answers asked ahead at once, then the bundle's directory and its body, each of those on
    # a connection already open; with a connection a request there would be one for each.
    api = [r for r in service.requests() if r["role"] == "api"]
    assert len(api) >= 4, [r["path"] for r in api]
    assert len({r["connection"] for r in api}) <= 2, api
    assert len([c for c in service.connections() if c["role"] == "api"]) <= 2
    service.clear_requests()

    # The tests' default environment skips the self-update check; here it runs beside the two asked ahead.
    started = run(["korvale-player:1+launchmode:play+clientyear:2021"], env, drop=("KORVALE_NO_SELFUPDATE",))
    started.record()
    log = started.finish()
    api = [r for r in service.requests() if r["role"] == "api"]
    assert sorted(r["path"] for r in api) == ["/setup/2021/version.txt", "/setup/launcher/version.txt", "/version"]
    # Three requests in flight at once come on at most three connections; none more (nothing else asks on a
    # connection of its own).
    assert len({r["connection"] for r in api}) <= 3
    assert len([c for c in service.connections() if c["role"] == "api"]) <= 3
    stages = re.findall(r"\] stage (.+?) done \d+ ms after start", log)
    assert stages[:7] == ["start-up", "self-update check", "launcher copy", "registration", "global version",
                          "version file", "watcher start"], stages
    # Each request's timing record, and one proxy decision for the origin.
    assert len(re.findall(rf"\] request https://{API_HOST}/\S+ in \d+ ms: proxy \d+ ms, connect \d+ ms, TLS \d+ ms, "
                          r"head \d+ ms, (?:new|reused) connection", log)) == 3, log
    assert log.count(f"proxy for https://{API_HOST}: ") == 1, log
