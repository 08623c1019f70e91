"""The fault matrix with the real executable under Wine: each kind of request meets each fault of the service.

Every cell checks the texts the run writes, that no marker claims a build that is not completely on disk, and
that a second run without the fault repairs everything. The outcome of each cell is recorded for
tests/fault_matrix_report.py; a surprise fails the cell."""

import random
import re
import shutil
import subprocess
import time
import zipfile

import pytest

from conftest import BUILD, never_ran, note_lost_start, windows_path
from discord_peer import DiscordPeer
from fault_matrix import FAULTS, KINDS, NOT_APPLICABLE, record_result
from publish_bundle import bundle_paths, publish_bundle, publish_global_version, publish_launcher
from voice import WINDOWS_PATH, add_helper, clear_runtime, installer_env, serve_installer
from watching import Watcher

API = "https://localhost:18443"
TIMEOUT = 2  # seconds, the test builds' shorter time-out for every client
TICKET = "5eed" * 16
STORE = "localhost_VantorCookies.dat"

# The HTTP component's own words for each transport fault (the Parts leave their wording to it).
FETCH_STALL = f"timed out after {TIMEOUT} seconds reading the response body"
DOWNLOAD_STALL = f"timed out after {TIMEOUT} seconds without data from the server"
TRANSPORT = {
    "connection refused": "Couldn't connect to server",
    "reset mid-body": "Connection was reset",
    "11 redirects": "Maximum (10) redirects followed",
    "redirect to plain http": 'Protocol "http" not supported',
    "untrusted CA": "CERT_TRUST_IS_PARTIAL_CHAIN",
    "other host name": "failed to match connection hostname (localhost)",
}


class Cell:
    """One run of the program against the service, its standard error kept in a file: the processes it
    starts (a watcher, a restarted launcher) inherit it, so nobody waits on a pipe."""

    def __init__(self, wine, service, profile, tmp_path):
        self.wine, self.service, self.profile, self.tmp_path = wine, service, profile, tmp_path
        self.stop = tmp_path / "stop"
        self.stop.touch()  # the stand-in client and the stand-in launcher end at once
        self.runs = 0

    def run(self, args=(), self_update=False, wait_for=None, run_env=None):
        self.runs += 1
        log_file = self.tmp_path / f"run-{self.runs}.txt"
        self.record = self.tmp_path / f"record-{self.runs}.json"
        env = {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", "KORVALE_TEST_HTTP_TIMEOUT": str(TIMEOUT),
               "KORVALE_STANDIN_STOP": windows_path(self.stop), "KORVALE_STANDIN_RECORD": windows_path(self.record),
               **self.profile.env, **(run_env(self.runs) if run_env else {})}
        env = self.wine.env(env, drop=("KORVALE_NO_SELFUPDATE",) if self_update else ())
        text = lambda: log_file.read_text("utf-8", errors="replace")  # noqa: E731
        for attempt in range(2):
            with open(log_file, "w") as log:
                process = subprocess.Popen(["wine", str(self.wine.launcher), *args], env=env,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
                code = process.wait(timeout=180)
            if attempt == 1 or not never_ran(self.wine.launcher, env, code, text()):
                break
            note_lost_start()
        deadline = time.monotonic() + 60
        while wait_for and not wait_for(text(), self.runs > 1) and time.monotonic() < deadline:
            time.sleep(0.1)
        return code, text()


def bundle_folder(tmp_path, wine, year, version):
    folder = tmp_path / f"bundle-{year}-{version}"
    (folder / "content").mkdir(parents=True)
    shutil.copy(wine.support / "stand_in_client.exe", folder / "VantorPlayer.exe")
    seed = sum(map(ord, year + version))
    (folder / "content" / "data.bin").write_bytes(random.Random(seed).randbytes(1024 * 1024))
    (folder / "content" / f"{version}.txt").write_text(version)
    return folder


def install_by_hand(profile, bundle, year, version):
    """The state a complete earlier install leaves."""
    install = profile.root / "clients" / year
    with zipfile.ZipFile(bundle) as z:
        z.extractall(install)
    (install / "AppSettings.xml").write_text("earlier")
    (profile.root / "state").mkdir(parents=True, exist_ok=True)
    (profile.root / "state" / f"LATEST-{year}").write_text(version)


def truthful_markers(profile, service):
    """Every marker names a build whose every file is on disk byte for byte; the surprise otherwise."""
    state = profile.root / "state"
    for marker in sorted(state.glob("LATEST-[0-9][0-9][0-9][0-9]")) if state.is_dir() else ():
        year, version = marker.name[len("LATEST-"):], marker.read_text().strip()
        bundle, _ = bundle_paths(service.root, "player", year, version)
        with zipfile.ZipFile(bundle) as z:
            for info in z.infolist():
                target = profile.root / "clients" / year / info.filename
                if not info.is_dir() and (not target.is_file() or target.read_bytes() != z.read(info)):
                    return f"{marker.name} says {version} but {info.filename} is not that build's"
    return None


def check(condition, surprise):
    if not condition:
        raise AssertionError(surprise)


def expect_line(log, *parts):
    """A line holding the parts in this order."""
    pattern = ".*".join(map(re.escape, parts))
    check(re.search(pattern, log), f"no line with {' ... '.join(parts)!r}")


class Kind:
    """What a kind of request needs: the state before, the runs, and what each run must show.

    A fault of the connection (refused, a foreign certificate) cannot tell requests apart before one is sent,
    so it starts once the requests before this kind's (first, some asked side by side) are answered; a kind
    with none before it meets the fault from the run's start."""
    path = first = None
    operation = "fetch"  # how the body is read: fetch (a whole text), download (streamed), post
    args, self_update = (), False
    run_env = None  # run number -> extra environment of that run
    reset_at, stall_after = 1, 1  # body bytes before a reset or a stall mid-body

    def __init__(self, cell, tmp_path):
        self.cell, self.tmp_path = cell, tmp_path
        self.service, self.profile, self.wine = cell.service, cell.profile, cell.wine

    def wait_for(self, log, repairing):
        return True

    def run(self, repairing):
        return self.cell.run(args=self.args, self_update=self.self_update, wait_for=self.wait_for,
                             run_env=self.run_env)

    def publish(self, year, version):
        return publish_bundle(str(self.service.root), "player", year, version,
                              str(bundle_folder(self.tmp_path, self.wine, year, version)))

    def error(self, fault):
        if fault in ("404", "500"):
            return f"HTTP status {fault} for {API}{self.path}"
        if fault.startswith("stall"):
            return DOWNLOAD_STALL if self.operation == "download" else FETCH_STALL
        return TRANSPORT[fault]


class VersionFile(Kind):
    # Asked beside the global version, each on a connection of its own: a fault of the connection meets both.
    path = "/setup/2021/version.txt"

    def prepare(self):
        install_by_hand(self.profile, self.publish("2021", "v1"), "2021", "v1")
        self.v2 = self.publish("2021", "v2")

    def faulted(self, fault, code, log):
        cause = "server returned an implausible version string" if fault == "HTML instead" else self.error(fault)
        expect_line(log, "warning Korvale_bootstrapper::installer] could not reach setup endpoint for Korvale "
                    "2021: ", cause)
        expect_line(log, "Korvale 2021 already at v1, skipping download")
        expect_line(log, "status Ready: Korvale is ready.")

    def repaired(self, code, log):
        expect_line(log, "Korvale 2021 target version: v2")
        check((self.profile.root / "state" / "LATEST-2021").read_text() == "v2", "the repair did not install v2")


class GlobalVersion(Kind):
    path = "/version"

    def prepare(self):
        install_by_hand(self.profile, self.publish("2021", "v1"), "2021", "v1")
        (self.profile.root / "state" / "GLOBAL-VERSION").write_text("g1")
        publish_global_version(str(self.service.root), "g2")

    def faulted(self, fault, code, log):
        cause = "server returned an implausible global version" if fault == "HTML instead" else self.error(fault)
        expect_line(log, "warning Korvale_bootstrapper::launcher] global version enforcement skipped: ", cause)
        check("wiping" not in log, "a wipe without a global version")
        check((self.profile.root / "state" / "GLOBAL-VERSION").read_text() == "g1", "GLOBAL-VERSION changed")
        if fault == "connection refused":  # the service is gone for the version file too
            expect_line(log, "could not reach setup endpoint for Korvale 2021: ", self.error(fault))
        expect_line(log, "Korvale 2021 already at v1, skipping download")

    def repaired(self, code, log):
        expect_line(log, "global version changed (g1 -> g2); wiping all installs")
        check((self.profile.root / "state" / "GLOBAL-VERSION").read_text() == "g2", "GLOBAL-VERSION not g2")
        check((self.profile.root / "state" / "LATEST-2021").read_text() == "v1", "not installed again")


class Bundle(VersionFile):
    path, first = "/setup/2021/v2-client.zip", ("/version", "/setup/2021/version.txt")
    operation = "download"
    reset_at = stall_after = 65536

    def faulted(self, fault, code, log):
        failed = "error Korvale_bootstrapper] launch pipeline failed: "
        if fault == "HTML instead":
            expect_line(log, failed + "downloaded bundle is not a zip archive")
        elif fault == "truncated ZIP":
            expect_line(log, failed + "extracting Korvale bundle: Not a zip archive")
        elif fault == "ZIP with a bad CRC":
            expect_line(log, failed + "extracting Korvale bundle: ", "CRC error")
        else:
            expect_line(log, failed + "downloading Korvale bundle: ", self.error(fault))
        # A body that broke off is resumed three times within the run before it gives up; one that never
        # started is not.
        resumes = 3 if fault in ("reset mid-body", "stall mid-body") else 0
        check(log.count(" broke off at byte ") == resumes, f"not {resumes} resumes before giving up")
        check("status Ready" not in log, "ready without the build")

    def corrupt_offset(self):
        with zipfile.ZipFile(self.v2) as z:
            info = z.getinfo("content/data.bin")
        with open(self.v2, "rb") as f:
            f.seek(info.header_offset + 26)
            name_length, extra_length = (int.from_bytes(f.read(2), "little") for _ in range(2))
        return info.header_offset + 30 + name_length + extra_length + info.compress_size // 2


class LauncherVersion(Kind):
    path = "/setup/launcher/version.txt"
    self_update = True

    def prepare(self):
        install_by_hand(self.profile, self.publish("2021", "v1"), "2021", "v1")
        publish_launcher(str(self.service.root), "34", self.wine.support / "stand_in_client.exe")

    def faulted(self, fault, code, log):
        if self.path == LauncherVersion.path:
            check("self-updating" not in log, "a self-update without a launcher version")
        else:
            expect_line(log, "warning Korvale_bootstrapper::installer] launcher 33 -> 34; self-updating")
        check(not list(self.profile.root.glob("bootstrapper.update*")), "a self-update download left behind")
        check(not (self.profile.root / "bootstrapper.old.exe").exists(), "bootstrapper.old.exe left behind")
        copy = self.profile.root / "KorvalePlayerLauncher.exe"
        check(copy.stat().st_size == self.wine.launcher.stat().st_size, "the launcher copy is not this launcher")
        check(not self.cell.record.exists(), "a restart happened")
        expect_line(log, "status Ready: Korvale is ready.")

    def wait_for(self, log, repairing):
        return not repairing or self.cell.record.exists()

    def repaired(self, code, log):
        expect_line(log, "launcher 33 -> 34; self-updating")
        copy = self.profile.root / "KorvalePlayerLauncher.exe"
        check(copy.read_bytes() == (self.service.root / "setup" / "launcher.exe").read_bytes(),
              "the launcher copy is not the published launcher")
        check(self.cell.record.exists(), "the new launcher copy did not start")
        check(not list(self.profile.root.glob("bootstrapper.update*")), "a self-update download left behind")


class LauncherExecutable(LauncherVersion):
    # The version texts asked beside the self-update check may still be on their way when it downloads.
    path, first = "/setup/launcher.exe", ("/setup/launcher/version.txt",)
    operation = "download"
    reset_at = stall_after = 65536

    def error(self, fault):
        return None  # the self-update writes no error: only the outcome shows


class TicketRedemption(Kind):
    path, first = "/v1/authentication-ticket/redeem", ("/version", "/setup/2026/version.txt")
    operation = "post"
    args = (f"korvale-player:1+launchmode:play+gameinfo:{TICKET}+placeId:1818+clientyear:2026",)
    reset_at = stall_after = 10

    def prepare(self):
        install_by_hand(self.profile, self.publish("2026", "m1"), "2026", "m1")
        self.service.set_redeem(body="x" * 100)  # a body that a reset or a stall can cut

    def wait_for(self, log, repairing):
        return "client exited" in log or "launch pipeline failed" in log

    def store(self):
        return self.profile.local_appdata / "Vantor" / "LocalStorage" / STORE

    def error(self, fault):
        # The redemption follows no redirect: the first one is the failure, whatever it points at.
        if "redirect" in fault:
            return f"HTTP status 302 for {API}{self.path}"
        return super().error(fault)

    def faulted(self, fault, code, log):
        cause = "the website sent no session" if fault == "HTML instead" else self.error(fault)
        expect_line(log, "client sign-in failed: exchanging the launch ticket: ", cause)
        check(not self.store().exists(), "a session store without a session")
        expect_line(log, "status Launched: Have fun!")

    def repaired(self, code, log):
        expect_line(log, "client sign-in ok")
        check(self.store().is_file(), "no session store")


class Presence(Kind):
    """The watcher asks the website what the player is doing; its outcome is the activity Discord gets. The
    website answering nothing usable shows the generic activity, never a broken one."""
    path = "/client/rpc-presence"
    reset_at = stall_after = 10
    mode, args = "play", ("-placeId", "1818")
    answer = '{"name":"Obby Tower","creator":"Builder"}'
    generic = {"details": "Playing Korvale", "state": "Playing on Korvale"}
    shown = {"details": "Obby Tower", "state": "by Builder"}

    def prepare(self):
        self.service.set_answer(self.path, self.answer)

    def run(self, repairing):
        if repairing:
            self.prepare()  # the reset took the answer away with the fault
        self.cell.runs += 1
        peer = DiscordPeer(self.wine, self.tmp_path / f"peer-{self.cell.runs}").start()
        watcher = Watcher(self.wine, self.tmp_path / f"watch-{self.cell.runs}", mode=self.mode, args=self.args,
                          env={"KORVALE_TEST_HTTP_TIMEOUT": str(TIMEOUT)})
        try:
            peer.wait_for(lambda: peer.commands(), "the activity", timeout=60)
            log = watcher.finish()
            self.activity = peer.commands()[0].json()["args"]["activity"]
        finally:
            watcher.kill()
            peer.stop()
        return 0, log

    def shows(self, expected):
        seen = {key: self.activity.get(key) for key in expected}
        check(seen == expected, f"the activity shows {seen}")

    def faulted(self, fault, code, log):
        self.shows(self.generic)
        check("client exited" in log, "the watcher did not follow the client to its end")
        if fault not in ("connection refused", "untrusted CA", "other host name"):
            asked = [r for r in self.service.requests() if r["path"].split("?")[0] == self.path]
            check(asked, "the website was never asked")

    def repaired(self, code, log):
        self.shows(self.shown)


class PlaceName(Presence):
    path = "/client/place-name"
    mode, args = "studio", ("-task", "EditPlace", "-placeId", "4242")
    answer = '{"name":"My Place"}'
    generic = {"details": "Korvale Studio", "state": "In the editor"}
    shown = {"details": "Korvale Studio", "state": "Editing My Place"}


class WebView2Installer(Kind):
    """The runtime download of the voice helper, on the Windows path (which the tests force under Wine): the
    watcher's client runs until the helper's start is decided."""
    path, first = "/fwlink/p/", ("/version", "/setup/2021/version.txt")
    operation = "download"
    reset_at = stall_after = 65536
    args = (f"korvale-player:1+launchmode:play+clientyear:2021+voiceticket:voice_{'fa17' * 10}",)

    def prepare(self):
        install_by_hand(self.profile, self.publish("2021", "v1"), "2021", "v1")
        self.folder = self.profile.root / "clients" / "2021"
        add_helper(self.wine, self.folder)
        serve_installer(self.wine, self.service)
        clear_runtime(self.wine)

    def run_env(self, run):
        self.stop = self.tmp_path / f"client-stop-{run}"
        self.helper_record = self.tmp_path / f"voice-{run}.json"
        return {"KORVALE_STANDIN_STOP": windows_path(self.stop),
                "KORVALE_VOICE_RECORD": windows_path(self.helper_record), **WINDOWS_PATH,
                **installer_env(self.tmp_path / f"installer-{run}.json")}

    def wait_for(self, log, repairing):
        if "voice helper started" not in log and "voice helper failed" not in log:
            return False
        # The helper writes its record a moment after its start is logged; the client may end once it has.
        if "voice helper started" in log and not self.helper_record.exists():
            return False
        self.stop.touch()
        return "client exited" in log

    def error(self, fault):
        if fault in ("404", "500"):
            return f"HTTP status {fault} for https://localhost:18446/fwlink/p/?LinkId=2124703"
        if fault == "HTML instead":
            return "downloaded WebView2 installer is not an executable"
        return super().error(fault)

    def helper_started(self, log):
        expect_line(log, "info Korvale_bootstrapper::launcher] voice helper started for client pid ")
        # The record is the helper's first act, which a loaded machine may hold back after its start.
        deadline = time.monotonic() + 30
        while not self.helper_record.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        check(self.helper_record.exists(), "the helper did not run")
        check(not (self.folder / "MicrosoftEdgeWebview2Setup.exe").exists(), "the installer file was left")

    def faulted(self, fault, code, log):
        expect_line(log, "warning Korvale_bootstrapper::launcher] WebView2 Runtime install failed: ", self.error(fault))
        check("WebView2 Runtime installed" not in log, "installed without the installer")
        self.helper_started(log)

    def repaired(self, code, log):
        try:
            expect_line(log, "info Korvale_bootstrapper::launcher] WebView2 Runtime installed")
            self.helper_started(log)
        finally:
            clear_runtime(self.wine)


KIND_CLASSES = dict(zip(KINDS, (VersionFile, GlobalVersion, Bundle, LauncherVersion, LauncherExecutable,
                                TicketRedemption, Presence, PlaceName, WebView2Installer)))


CONNECTION_FAULTS = ("connection refused", "untrusted CA", "other host name")


def apply_fault(kind, fault):
    service = kind.service
    if fault in CONNECTION_FAULTS:
        switch = ({"then_offline": True} if fault == "connection refused"
                  else {"then_certificate": "other" if fault == "untrusted CA" else "wrongname"})
        if kind.first:
            service.switch_after(kind.first, switch)  # from the answers before this kind's request on
        elif fault == "connection refused":
            service.go_offline()
        else:
            service.use_certificate(switch["then_certificate"])
        return
    chosen = {
        "reset mid-body": {"reset_mid_body": kind.reset_at},
        "stall after head": {"stall_after_head": 10},
        "stall mid-body": {"stall_mid_body": 10, "after_bytes": kind.stall_after},
        "404": {"status": 404},
        "500": {"status": 500},
        "HTML instead": {"html": True},
        # Only the bundle meets these two (the other kinds' cells are not applicable).
        "truncated ZIP": lambda: {"truncate_to": kind.v2.stat().st_size - 200},
        "ZIP with a bad CRC": lambda: {"flip_byte": kind.corrupt_offset()},
        "11 redirects": {"redirects": 11},
        "redirect to plain http": {"redirect_to": "http://localhost:18443" + kind.path},
    }[fault]
    service.set_fault(kind.path, chosen() if callable(chosen) else chosen)


CELLS = [(kind, fault) for kind in KINDS for fault in FAULTS]


@pytest.mark.parametrize("kind_name, fault", CELLS, ids=[f"{k}-{f}".replace(" ", "_") for k, f in CELLS])
def test_fault_matrix_cell(wine, service, profile, tmp_path, kind_name, fault):
    if (kind_name, fault) in NOT_APPLICABLE:
        record_result(BUILD, kind_name, fault, "n/a")
        return
    cell = Cell(wine, service, profile, tmp_path)
    kind = KIND_CLASSES[kind_name](cell, tmp_path)
    kind.prepare()
    try:
        apply_fault(kind, fault)
        code, log = kind.run(repairing=False)
        try:
            kind.faulted(fault, code, log)
            if fault in CONNECTION_FAULTS:
                check(not [r for r in service.requests() if r["path"].split("?")[0] == kind.path],
                      "the request came through the fault of the connection")
                waiting = service.switch_waiting()
                check(not waiting, f"the requests before were not all made: {waiting}")
            surprise = truthful_markers(profile, service)
            check(surprise is None, surprise)
        except AssertionError as e:
            raise AssertionError(f"with the fault: {e}\n{log}") from None
        service.reset()
        code, log = kind.run(repairing=True)
        try:
            kind.repaired(code, log)
            check("launch pipeline failed" not in log, "the repair run failed")
            surprise = truthful_markers(profile, service)
            check(surprise is None, surprise)
        except AssertionError as e:
            raise AssertionError(f"after the fault: {e}\n{log}") from None
    except AssertionError as e:
        record_result(BUILD, kind_name, fault, str(e).splitlines()[0])
        raise
    record_result(BUILD, kind_name, fault, "pass")
