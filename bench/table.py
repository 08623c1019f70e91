#!/usr/bin/env python3
"""Every benchmark figure of the launcher in one table: installs against the Wine peer (the curl tool and
Info-ZIP unzip, built for Windows from the same Debian sources) and against the native floor (this machine's
curl and unzip), the peak working set, the warm launch by stage, the first click after a release against the
warm launch, the window against its floor program, and the executable's size and imports. Each figure is a median
over several runs; where there is a peer, the ratio is taken run by run against the peer measured in the same
round, and the programs alternate within each round.

Run by bench/run, which builds what this needs and gives it a network namespace and a Wine prefix of its own.
Not part of the test run.
"""

import argparse
import json
import os
import pathlib
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT / "bench"))

import install_bench  # noqa: E402
import window_bench  # noqa: E402
from conftest import CACHE, DEV_CA, windows_path  # noqa: E402
from local_service import LocalService  # noqa: E402
from publish_bundle import bundle_paths, publish_bundle, publish_global_version, publish_launcher, zip_folder  # noqa: E402

EXE = "KorvalePlayerLauncher.exe"
LAUNCH_URI = "korvale-player:1+launchmode:play+clientyear:2021"
# The launch stages in their order, as the launcher's debug records name them.
STAGES = ("start-up", "self-update check", "launcher copy", "registration", "global version", "version file",
          "watcher start")
STAGE_RECORD = re.compile(r"\] stage (.+?) done (\d+) ms after start")
# The launcher's record of each request: where its time went, in whole milliseconds.
REQUEST_RECORD = re.compile(r"\] request (\S+) in (\d+) ms: proxy (\d+) ms, connect (\d+) ms, TLS (\d+) ms, "
                            r"head (\d+) ms, (new|reused) connection")
REQUEST_PARTS = ("proxy", "connect", "TLS", "head")
WARM_TARGET_MS = 200
# The first click after a release, over the warm launch of the same round; the bundle it is made on.
RELEASE_TARGET = 1.1
RELEASE_MIB = 1024
# What the executable may import: Windows' own DLLs.
SYSTEM_DLLS = {"advapi32", "bcrypt", "comctl32", "comdlg32", "crypt32", "dwmapi", "gdi32", "imm32", "iphlpapi",
               "kernel32", "msvcrt", "ntdll", "ole32", "oleaut32", "opengl32", "secur32", "shcore", "shell32",
               "shlwapi", "user32", "userenv", "uxtheme", "winhttp", "winmm", "wintrust", "ws2_32", "wsock32",
               "version"}
MIB = 1024 * 1024


def median(values):
    return statistics.median(values) if values else float("nan")


def quiet_run(command, env=None, timeout=1800):
    result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, timeout=timeout)
    if result.returncode != 0:
        raise SystemExit(f"{command[0]} {command[1] if len(command) > 1 else ''} failed:\n{result.stderr[-2000:]}")


def timed(command, env=None) -> float:
    start = time.monotonic()
    quiet_run(command, env)
    return time.monotonic() - start


def settle():
    """Outside the timings: what the last run wrote goes to disk, so it does not slow the next one down."""
    os.sync()


class Bench:
    def __init__(self, build: pathlib.Path, peers: pathlib.Path, work: pathlib.Path):
        self.build = build
        self.peers = peers
        self.work = work
        self.tree = work / "service"
        install_bench.BUILD = build  # the stand-in client it puts into generated bundles
        self.service = LocalService(str(self.tree), str(DEV_CA / "server.pem"), str(DEV_CA / "server.key"),
                                    quiet=True)

    # ---- installs ---------------------------------------------------------------------------------------

    def bundle(self, size_mib: int, files: int) -> pathlib.Path:
        """A generated bundle, kept in the build folder between benchmark runs."""
        cached = self.build / "bench-bundles" / f"{size_mib}mib-{files}files.zip"
        if not cached.exists():
            print(f"generating a {size_mib} MiB bundle of {files} files (kept in {cached.parent})", file=sys.stderr)
            client = self.work / "generated"
            shutil.rmtree(client, ignore_errors=True)
            install_bench.make_client_folder(client, size_mib, files)
            zip_folder(client, cached)
            shutil.rmtree(client)
        return cached

    def changed_bundle(self, size_mib: int, files: int, share: float) -> pathlib.Path:
        """The generated bundle with a random share of its files changed, each keeping its size and kind (text
        stays text), so the changed share of the bytes is about the share of the files; kept beside it."""
        base = self.bundle(size_mib, files)
        cached = base.with_name(f"{base.stem}-{round(share * 100)}pct-changed.zip")
        if not cached.exists():
            print(f"generating its update with {share:.0%} of the files changed", file=sys.stderr)
            tmp = cached.with_name(cached.name + ".tmp")
            with zipfile.ZipFile(base) as old, zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as new:
                assets = [i.filename for i in old.infolist() if i.filename.endswith(".bin")]
                changed = set(random.Random(size_mib).sample(assets, max(1, round(len(assets) * share))))
                for info in old.infolist():
                    data = old.read(info)
                    if info.filename in changed:
                        data = (data.replace(b"compressible", b"changed-text") if data.startswith(b"content line")
                                else os.urandom(len(data)))
                    new.writestr(info, data, compress_type=info.compress_type)
            os.replace(tmp, cached)
        return cached

    def publish(self, size_mib: int, files: int, version: str = "", source: pathlib.Path | None = None) -> str:
        version = version or f"bench{size_mib}"
        bundle, version_file = bundle_paths(self.tree, "player", "2021", version)
        bundle.parent.mkdir(parents=True, exist_ok=True)
        bundle.unlink(missing_ok=True)
        source = source or self.bundle(size_mib, files)
        try:
            os.link(source, bundle)
        except OSError:
            shutil.copyfile(source, bundle)
        version_file.write_text(version)
        return self.service.url("api", f"/setup/2021/{version}-client.zip")

    # Each install gives its whole seconds and those of its download and its unpacking.

    def launcher_install(self) -> tuple[dict, int]:
        profile = self.work / "profile" / "Local"
        shutil.rmtree(profile.parent, ignore_errors=True)
        elapsed, peak_kib, stages = install_bench.run_launcher_timed(profile)
        shutil.rmtree(profile.parent, ignore_errors=True)
        return {"total": elapsed, "download": stages.get("downloaded"), "unpack": stages.get("unpacked")}, peak_kib

    def wine_peer(self, url: str) -> dict:
        out = self.work / "peer"
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir(parents=True)
        archive = windows_path(out / "bundle.zip")
        download = timed(["wine", str(self.peers / "curl.exe"), "-sS", "--fail", "--cacert",
                          windows_path(DEV_CA / "ca.pem"), "-o", archive, url])
        unpack = timed(["wine", str(self.peers / "unzip.exe"), "-q", "-o", archive, "-d", windows_path(out / "files")])
        shutil.rmtree(out)
        return {"total": download + unpack, "download": download, "unpack": unpack}

    def native_floor(self, url: str) -> dict:
        out = self.work / "native"
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir(parents=True)
        download = timed(["curl", "-sS", "--fail", "--cacert", str(DEV_CA / "ca.pem"), "-o", str(out / "bundle.zip"),
                          url])
        unpack = timed(["unzip", "-q", "-o", str(out / "bundle.zip"), "-d", str(out / "files")])
        shutil.rmtree(out)
        return {"total": download + unpack, "download": download, "unpack": unpack}

    def installs(self, sizes, files: int, runs: int) -> dict:
        """Per size: launcher, peer and floor seconds, the round-by-round ratios, the launcher's peak KiB."""
        publish_global_version(str(self.tree), "g1")
        results = {}
        for size in sizes:
            url = self.publish(size, files)
            rows = {"launcher": [], "peer": [], "native": [], "peak": []}
            programs = [("launcher", None), ("peer", self.wine_peer), ("native", self.native_floor)]
            for round_ in range(runs):
                # Each program takes each place in the round in turn.
                turn = programs[round_ % 3:] + programs[:round_ % 3]
                for name, run in turn:
                    settle()
                    if run is None:
                        seconds, peak = self.launcher_install()
                        rows["peak"].append(peak)
                    else:
                        seconds = run(url)
                    rows[name].append(seconds)
                print(f"  {size} MiB round {round_ + 1}/{runs}: " + ", ".join(
                    f"{name} {rows[name][-1]['total']:.2f} s (download {rows[name][-1]['download'] or 0:.2f} s)"
                    for name in ("launcher", "peer", "native")), file=sys.stderr)
            results[size] = rows
        return results

    def updates(self, size: int, files: int, share: float, runs: int) -> list:
        """Per round: a full install of the bundle, then the update to its changed copy over it; the seconds of
        both and the share of the update bundle's bytes the update fetched."""
        changed = self.changed_bundle(size, files, share)
        rounds = []
        for round_ in range(runs):
            self.publish(size, files)
            profile = self.work / "profile" / "Local"
            shutil.rmtree(profile.parent, ignore_errors=True)
            settle()
            full, _, _ = install_bench.run_launcher_timed(profile)
            self.publish(size, files, f"bench{size}u", changed)
            settle()
            self.service.clear_requests()
            update, _, _ = install_bench.run_launcher_timed(profile)
            sent = sum(r.get("sent", 0) for r in self.service.requests() if r["path"].endswith("u-client.zip"))
            shutil.rmtree(profile.parent, ignore_errors=True)
            rounds.append({"full": full, "update": update, "fetched": sent / changed.stat().st_size})
            print(f"  update round {round_ + 1}/{runs}: full {full:.2f} s, update {update:.2f} s, fetched "
                  f"{rounds[-1]['fetched']:.1%}", file=sys.stderr)
        return rounds

    def peak_only(self, size: int, files: int, runs: int) -> list:
        self.publish(size, files)
        peaks = []
        for _ in range(runs):
            settle()
            peaks.append(self.launcher_install()[1])
        return peaks

    # ---- warm launch -------------------------------------------------------------------------------------

    def launcher_version(self) -> str:
        cache = (self.build / "CMakeCache.txt").read_text()
        found = re.search(r"^KORVALE_LAUNCHER_VERSION:\w+=(.*)$", cache, re.M)
        return found.group(1).strip() if found else "0"

    def name_version(self, version: str) -> None:
        """The service names this published version of the 2021 client as its newest."""
        bundle_paths(self.tree, "player", "2021", version)[1].write_text(version)

    def launches(self, runs: int, files: int, share: float) -> tuple[list, list]:
        """In each round, a warm launch and the first click after a release, taking turns.

        Warm: per run, seconds from the start to the stand-in client's start, the stage records and the chain of
        three bare processes. The first click after a release: the link starts the client of a 1 GiB install,
        a version with this share of the files changed comes out while it runs, the watcher fetches it in the
        background once the client has exited, and the next click is timed as a warm launch is; per round its
        seconds and records, the warm launch of the same round, the update's own milliseconds and the bundle
        requests the click made."""
        client = self.work / "warm-client"
        shutil.rmtree(client, ignore_errors=True)
        client.mkdir(parents=True)
        shutil.copy(self.build / "support" / "stand_in_client_windowed.exe", client / "VantorPlayer.exe")
        publish_bundle(str(self.tree), "player", "2021", "warm1", str(client))
        publish_global_version(str(self.tree), "g1")
        # The same launcher as published, so a self-update check finds nothing newer.
        publish_launcher(str(self.tree), self.launcher_version(), str(self.build / EXE))
        warm_player, released_player = Player(self, "warm"), Player(self, "released")
        # Releases alternate between the two bundles, so each is a change of the same share of the files.
        bundles = (self.bundle(RELEASE_MIB, files), self.changed_bundle(RELEASE_MIB, files, share))

        # The first clicks install.
        warm_player.click()
        warm_player.wait_until_gone()
        self.publish(RELEASE_MIB, files, "release0", bundles[0])
        released_player.click()
        released_player.wait_until_gone()

        warm, released = [], []
        for round_ in range(1, runs + 1):
            # The two take turns at going first.
            for step in (("warm", "release") if round_ % 2 else ("release", "warm")):
                if step == "warm":
                    warm.append(self.warm_launch(warm_player))
                else:
                    released.append(self.first_click_after_a_release(released_player, f"release{round_}",
                                                                     bundles[round_ % 2], files))
            released[-1]["warm"] = warm[-1][0]
            print(f"  launch round {round_}/{runs}: warm {1000 * warm[-1][0]:.0f} ms, first click after a release "
                  f"{1000 * released[-1]['seconds']:.0f} ms (its update {released[-1]['update_ms']} ms in the "
                  f"background)", file=sys.stderr)
        return warm, released

    def warm_launch(self, player: "Player") -> tuple:
        self.name_version("warm1")
        settle()
        seconds, marks = player.click()
        # The next launch waits until this one's watcher is gone: it holds the running-player mutex.
        player.wait_until_gone()
        return seconds, marks, self.process_chain(3)

    def first_click_after_a_release(self, player: "Player", version: str, bundle: pathlib.Path, files: int) -> dict:
        self.name_version(player.installed_version())

        def release(launch):
            # The player plays on after the launch has ended; meanwhile the release comes out.
            launch.wait(timeout=60)
            self.publish(RELEASE_MIB, files, version, bundle)

        player.click(while_playing=release)
        # The watcher updates once the client has gone, then ends.
        deadline = time.monotonic() + 600
        while player.installed_version() != version:
            ended = not player.runs()
            if (ended and player.installed_version() != version) or time.monotonic() > deadline:
                raise SystemExit(f"the background update to {version} never landed:\n{player.watcher_log()[-3000:]}")
            time.sleep(0.05)
        player.wait_until_gone(timeout=120)
        found = re.search(rf"background update of Korvale 2021 to {version} installed in (\d+) ms",
                          player.watcher_log())
        sent = sum(r.get("sent", 0) for r in self.service.requests() if r["path"].endswith(f"/{version}-client.zip"))
        settle()
        self.service.clear_requests()
        seconds, marks = player.click()
        player.wait_until_gone()
        bundles = [r["path"] for r in self.service.requests() if r["path"].endswith(".zip")]
        return {"seconds": seconds, "marks": marks, "update_ms": int(found.group(1)) if found else None,
                "fetched": sent / bundle.stat().st_size, "bundle_requests": len(bundles)}

    def process_chain(self, processes: int) -> float:
        """Seconds from starting a chain of this many bare processes to the last one's entry point."""
        record = self.work / "floor.txt"
        record.unlink(missing_ok=True)
        env = dict(os.environ, WINEDEBUG="-all", KORVALE_FLOOR_RECORD=windows_path(record))
        start = time.time()
        quiet_run(["wine", str(self.build / "bench" / "start_floor.exe"), str(processes - 1)], env)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                return float(record.read_text()) - start
            except (OSError, ValueError):
                time.sleep(0.002)
        raise SystemExit("the process chain never reached its end")

    # ---- executable --------------------------------------------------------------------------------------

    def executable(self) -> dict:
        exe = self.build / EXE
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(exe)], capture_output=True, text=True,
                              check=True).stdout
        imports = sorted({m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)})
        # The delay-loading import libraries the build made, one per DLL: lib<name>_short.a.
        delayed = sorted({p.name[3:].rsplit("_", 1)[0] + ".dll" for p in (self.build / "delay-imports").glob("lib*_*.a")})
        names = {name.lower().removesuffix(".dll") for name in imports + delayed}
        return {"bytes": exe.stat().st_size, "imports": imports, "delayed": delayed,
                "system_only": names <= SYSTEM_DLLS, "hardening": pe_hardening(exe.read_bytes())}


class Player:
    """A player's profile whose link is clicked as a browser opens it, with the launcher: each click is timed from
    its start to the stand-in client's start."""

    def __init__(self, bench: Bench, name: str):
        self.build = bench.build
        folder = bench.work / name
        shutil.rmtree(folder, ignore_errors=True)
        self.profile = folder / "Local"
        self.profile.mkdir(parents=True)
        self.record, self.stop = folder / "record.json", folder / "stop"
        self.env = dict(os.environ)
        self.env.update({"WINEDEBUG": "-all", "KORVALE_HEADLESS": "1",
                         "KORVALE_LOG": "warn,Korvale_bootstrapper=debug", "KORVALE_LOG_STYLE": "never",
                         "KORVALE_STANDIN_RECORD": windows_path(self.record),
                         "KORVALE_STANDIN_STOP": windows_path(self.stop),
                         "KORVALE_TEST_LOCALAPPDATA": windows_path(self.profile),
                         "LOCALAPPDATA": windows_path(self.profile)})
        for variable in ("KORVALE_NO_SELFUPDATE", "DISPLAY"):
            self.env.pop(variable, None)

    def click(self, while_playing=None) -> tuple[float, dict]:
        """Seconds from the start to the client's start, and the launch's stage and request records. The client
        ends at once, or once `while_playing(launch)` has returned; the launch has ended when this returns, its
        watcher perhaps not."""
        self.record.unlink(missing_ok=True)
        self.stop.unlink(missing_ok=True)
        lines = []
        start = time.time()
        proc = subprocess.Popen(["wine", str(self.build / EXE), LAUNCH_URI], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        # The watcher and the client inherit the launcher's standard error: the reader ends with the last.
        reader = threading.Thread(target=lambda: lines.extend(proc.stderr), daemon=True)
        reader.start()
        # The first click installs the client.
        deadline = time.monotonic() + 300
        started_at = None
        try:
            while started_at is None and time.monotonic() < deadline:
                try:
                    started_at = json.loads(self.record.read_text("utf-8"))["started_at"]
                except (OSError, ValueError, KeyError):
                    time.sleep(0.002)
            if started_at is not None and while_playing:
                while_playing(proc)
        finally:
            self.stop.touch()
        proc.wait(timeout=60)
        reader.join(timeout=30)
        if started_at is None:
            raise SystemExit("the stand-in client never started:\n" + "".join(lines[-20:]))
        return started_at - start, launch_marks(lines)

    def installed_version(self) -> str:
        try:
            return (self.profile / "Korvale" / "state" / "LATEST-2021").read_text()
        except OSError:
            return ""

    def watcher_log(self) -> str:
        logs = sorted((self.profile / "Korvale" / "launcher-logs").glob("watcher-*.log"),
                      key=lambda log: log.stat().st_mtime)
        return logs[-1].read_text("utf-8", errors="replace") if logs else "(no watcher log)"

    def runs(self) -> bool:
        return any_runs(windows_path(self.profile))

    def wait_until_gone(self, timeout: float = 30) -> None:
        wait_until_gone(windows_path(self.profile), timeout)


def launch_marks(lines) -> dict:
    """The launcher's and the watcher's stage records, and the launcher's requests with their parts."""
    marks = {"launcher": {}, "watcher": {}, "requests": []}
    for line in lines:
        request = REQUEST_RECORD.search(line)
        # The watcher's presence requests come after the client's start: not part of the launch.
        if request and "/client/" not in request.group(1):
            url, *numbers, connection = request.groups()
            path = "/" + url.split("://", 1)[-1].partition("/")[2]
            times = dict(zip(("total", *REQUEST_PARTS), map(int, numbers)))
            marks["requests"].append((path, {**times, "connection": connection}))
        found = STAGE_RECORD.search(line)
        if found:
            stage, ms = found.group(1), int(found.group(2))
            # The watcher's one record comes after the launcher has started it.
            side = "watcher" if stage == "client start" and "watcher start" in marks["launcher"] else "launcher"
            marks[side][stage] = ms
    return marks


# DllCharacteristics bits of the PE optional header that the executable must carry.
PE_FLAGS = {"HIGH_ENTROPY_VA": 0x0020, "DYNAMIC_BASE": 0x0040, "NX_COMPAT": 0x0100}
RT_MANIFEST = 24


def pe_hardening(data: bytes) -> dict:
    """The optional header's hardening flags and whether the embedded manifest (RT_MANIFEST) is longPathAware."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        raise SystemExit("not a PE32+ image")
    characteristics = struct.unpack_from("<H", data, optional + 70)[0]
    resource_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
    table = [struct.unpack_from("<8xIIII", data, optional + optional_size + 40 * i) for i in range(sections)]

    def offset(rva):
        for virtual_size, address, raw_size, raw_offset in table:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise SystemExit(f"RVA {rva:#x} is in no section")

    def entries(directory):
        named, numbered = struct.unpack_from("<12xHH", data, directory)
        return [struct.unpack_from("<II", data, directory + 16 + 8 * i) for i in range(named + numbered)]

    manifests = []
    if resource_rva:
        root = offset(resource_rva)
        for type_id, type_at in entries(root):
            if type_id != RT_MANIFEST:
                continue
            for _, name_at in entries(root + (type_at & 0x7FFFFFFF)):
                for _, leaf in entries(root + (name_at & 0x7FFFFFFF)):
                    rva, size = struct.unpack_from("<II", data, root + leaf)
                    manifests.append(data[offset(rva):offset(rva) + size])
    long_paths = any(re.search(rb"<longPathAware\s+xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\"\s*>"
                               rb"\s*true\s*</longPathAware>", m) for m in manifests)
    return {**{name: bool(characteristics & bit) for name, bit in PE_FLAGS.items()}, "longPathAware": long_paths}


def any_runs(marker: str) -> bool:
    """Whether a process has this text in its environment (the profile of a launch and its children)."""
    needle = marker.encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if needle in pathlib.Path(f"/proc/{pid}/environ").read_bytes():
                return True
        except OSError:
            pass
    return False


def wait_until_gone(marker: str, timeout: float = 30) -> None:
    """Waits until no process has this text in its environment."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not any_runs(marker):
            return
        time.sleep(0.05)
    raise SystemExit(f"processes of {marker} still run after {timeout:g} s")


def row(label, value, peer="", ratio=None, target="", ok=None):
    verdict = "" if ok is None else ("ok" if ok else "MISSED")
    ratio_text = "" if ratio is None else f"{ratio:.2f}"
    print(f"{label:<54} {value:>11} {peer:>11} {ratio_text:>6} {target:>10} {verdict:>7}")


def stage_spans(launches) -> list:
    """Per stage of (seconds, marks) launches, in order: its name and median milliseconds (None when no launch
    marked it), then the watcher's start-up and spawn, and what Wine spends before the two programs' main."""
    spans = []
    previous = [0] * len(launches)
    for stage in STAGES:
        times = []
        for i, (_, marks) in enumerate(launches):
            if stage in marks["launcher"]:
                times.append(marks["launcher"][stage] - previous[i])
                previous[i] = marks["launcher"][stage]
        spans.append((stage, median(times) if times else None))
    watcher = [m["watcher"]["client start"] for _, m in launches if "client start" in m["watcher"]]
    spans.append(("watcher: its start-up and the client's spawn", median(watcher) if watcher else None))
    rest = [1000 * total - m["launcher"].get("watcher start", 0) - m["watcher"].get("client start", 0)
            for total, m in launches]
    spans.append(("Wine: before the launcher's and client's main", median(rest)))
    return spans


def warm_rows(warm) -> None:
    """The warm launch beside its floor, by stage, then each request of the launcher by its parts."""
    warm_ms = 1000 * median([total for total, _, _ in warm])
    floor_ms = 1000 * median([floor for _, _, floor in warm])
    row("warm launch, start to the client's start", f"{warm_ms:.0f} ms", f"{floor_ms:.0f} ms",
        median([total / floor for total, _, floor in warm]), f"<= {WARM_TARGET_MS} ms", warm_ms <= WARM_TARGET_MS)
    row("  (peer: three bare process starts in a chain)", "", "", None)
    for label, ms in stage_spans([(total, marks) for total, marks, _ in warm]):
        shown = "-" if label.startswith("watcher") else "not built"
        row(f"  {label}", shown if ms is None else f"{ms:.0f} ms", "", None)
    # Each request of the launcher, by path in the order of the first run: where its time went.
    paths = list(dict.fromkeys(path for _, m, _ in warm for path, _ in m["requests"]))
    for path in paths:
        records = [r for _, m, _ in warm for p, r in m["requests"] if p == path]
        parts = ", ".join(f"{name} {median([r[name] for r in records]):.0f}" for name in REQUEST_PARTS)
        reused = sum(r["connection"] == "reused" for r in records)
        row(f"  request {path}", f"{median([r['total'] for r in records]):.0f} ms", "", None)
        print(f"      {parts} ms; {reused} of {len(records)} on a reused connection")


def release_rows(released, share: float) -> None:
    """The first click after a release against the warm launch of its round, and where its time went."""
    ms = 1000 * median([r["seconds"] for r in released])
    warm_ms = 1000 * median([r["warm"] for r in released])
    ratio = median([r["seconds"] / r["warm"] for r in released])
    bundles = sum(r["bundle_requests"] for r in released)
    row("first click after a release, to the client's start", f"{ms:.0f} ms", f"{warm_ms:.0f} ms", ratio,
        f"<= {RELEASE_TARGET}", ratio <= RELEASE_TARGET and bundles == 0)
    row("  (peer: the warm launch of the same round)", "", "", None)
    updates = [r["update_ms"] for r in released if r["update_ms"] is not None]
    row(f"  before it: {share:.0%} of 1 GiB updated in the background", f"{median(updates) / 1000:.2f} s" if updates
        else "-", "", None)
    print(f"      fetching {100 * median([r['fetched'] for r in released]):.2f} % of the new bundle's bytes")
    row("  bundle requests of the clicks", f"{bundles}", "", None, "0", bundles == 0)
    spans = stage_spans([(r["seconds"], r["marks"]) for r in released])
    stages = ", ".join(f"{label.split(':')[0]} {ms:.0f}" for label, ms in spans if ms is not None)
    print(textwrap.fill(f"by stage: {stages} ms", 104, initial_indent=" " * 6, subsequent_indent=" " * 8))


def warm_only(build: pathlib.Path, runs: int, files: int, share: float) -> None:
    """bench/run --warm-only: the launch-time rows alone, the warm launch with its breakdown and the first click
    after a release."""
    with tempfile.TemporaryDirectory(prefix="korvale-bench-", dir=build) as tmp:
        bench = Bench(build, pathlib.Path(), pathlib.Path(tmp))
        bench.service.start()
        try:
            print(f"warm launches and first clicks after a release of {share:.0%} of 1 GiB", file=sys.stderr)
            warm, released = bench.launches(max(runs, 7), files, share)
        finally:
            bench.service.stop()
    print()
    print(f"{'figure':<54} {'launcher':>11} {'peer':>11} {'ratio':>6} {'target':>10} {'':>7}")
    print("-" * 104)
    warm_rows(warm)
    release_rows(released, share)
    print()
    print(f"medians of {len(warm)} rounds of a warm launch and a first click after a release; load average "
          f"{os.getloadavg()[0]:.1f}, {os.cpu_count()} cores")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build" / "bench"))
    parser.add_argument("--peers", default=str(CACHE / "peers"), help="folder with curl.exe and unzip.exe")
    parser.add_argument("--runs", type=int, default=5, help="rounds per install size and warm launches")
    parser.add_argument("--files", type=int, default=4000)
    parser.add_argument("--window-runs", type=int, default=5)
    parser.add_argument("--warm-only", action="store_true",
                        help="only the launch times: the warm launch, its breakdown and the first click after a "
                             "release (no installs, window or peers)")
    parser.add_argument("--update-share", type=float, default=0.02, help="share of the files an update changes")
    args = parser.parse_args()
    build, peers = pathlib.Path(args.build), pathlib.Path(args.peers)
    needed = [build / EXE, build / "bench" / "start_floor.exe"]
    if not args.warm_only:
        needed += [peers / "curl.exe", peers / "unzip.exe"]
    for file in needed:
        if not file.exists():
            raise SystemExit(f"{file} is missing: bench/run builds it")
    if args.warm_only:
        warm_only(build, args.runs, args.files, args.update_share)
        return

    load_before = os.getloadavg()[0]
    with tempfile.TemporaryDirectory(prefix="korvale-bench-", dir=build) as tmp:
        bench = Bench(build, peers, pathlib.Path(tmp))
        bench.service.start()
        try:
            print("installs (512 MiB, 1 GiB) against the Wine peer and the native floor", file=sys.stderr)
            installs = bench.installs((512, 1024), args.files, args.runs)
            print(f"updates of the 1 GiB bundle with {args.update_share:.0%} of its files changed", file=sys.stderr)
            updates = bench.updates(1024, args.files, args.update_share, max(2, args.runs // 2))
            print("peak working set of a 100 MiB install", file=sys.stderr)
            peaks_100 = bench.peak_only(100, args.files, max(3, args.runs // 2))
            print(f"warm launches and first clicks after a release of {args.update_share:.0%} of 1 GiB",
                  file=sys.stderr)
            warm, released = bench.launches(max(args.runs, 7), args.files, args.update_share)
        finally:
            bench.service.stop()
        executable = bench.executable()
    print("the window against its floor program", file=sys.stderr)
    window = window_bench.measure(build, args.window_runs, 3.0, 3)
    load_after = os.getloadavg()[0]

    print()
    print(f"{'figure':<54} {'launcher':>11} {'peer':>11} {'ratio':>6} {'target':>10} {'':>7}")
    print("-" * 104)
    for size, label in ((512, f"512 MiB in {args.files:,} files"), (1024, f"1 GiB in {args.files:,} files")):
        r = installs[size]
        for peer, peer_label, target in (("peer", "Wine curl+unzip", 1.0), ("native", "native curl+unzip", 0.5)):
            ratio = median([a["total"] / b["total"] for a, b in zip(r["launcher"], r[peer])])
            row(f"install {label}, vs {peer_label}", f"{median([a['total'] for a in r['launcher']]):.2f} s",
                f"{median([b['total'] for b in r[peer]]):.2f} s", ratio, f"<= {target:.1f}", ratio <= target)
            # The same rounds split: the launcher's own records against the two peer programs' times.
            for part, program in (("download", "curl"), ("unpack", "unzip")):
                pairs = [(a[part], b[part]) for a, b in zip(r["launcher"], r[peer]) if a[part] is not None]
                if pairs:
                    row(f"  of which {part} (vs {program})", f"{median([a for a, _ in pairs]):.2f} s",
                        f"{median([b for _, b in pairs]):.2f} s", median([a / b for a, b in pairs]))
    fetched = median([u["fetched"] for u in updates])
    row(f"update of 1 GiB, {args.update_share:.0%} of files changed: bytes fetched", f"{100 * fetched:.2f} %", "",
        None, "<= 3 %", fetched <= 0.03)
    update_ratio = median([u["update"] / u["full"] for u in updates])
    row("  its time, vs the full install of the same bundle", f"{median([u['update'] for u in updates]):.2f} s",
        f"{median([u['full'] for u in updates]):.2f} s", update_ratio, "<= 0.1", update_ratio <= 0.1)
    peak_100 = max(peaks_100) / 1024
    peak_1g = max(installs[1024]["peak"]) / 1024
    row("peak working set, 100 MiB install", f"{peak_100:.1f} MiB", "", None, "<= 32 MiB", peak_100 <= 32)
    row("peak working set, 1 GiB install", f"{peak_1g:.1f} MiB", "", None, "<= 32 MiB",
        peak_1g <= 32 and abs(peak_1g - peak_100) <= 1.0)

    warm_rows(warm)
    release_rows(released, args.update_share)

    (f_first, f_load), (l_first, l_load) = window["floor"], window["launcher"]
    first_ratio = l_first / f_first
    cpu_ratio = sum(l_load.values()) / sum(f_load.values())
    row("window: cold start to the first frame", f"{l_first:.3f} s", f"{f_first:.3f} s", first_ratio, "<= 1.2",
        first_ratio <= 1.2)
    row("window: CPU while animating (with servers)", f"{100 * sum(l_load.values()):.1f} %",
        f"{100 * sum(f_load.values()):.1f} %", cpu_ratio, "<= 1.1", cpu_ratio <= 1.1)
    row("  of which the program itself", f"{100 * l_load['process']:.1f} %", f"{100 * f_load['process']:.1f} %",
        l_load["process"] / f_load["process"])

    size_mib = executable["bytes"] / MIB
    row("executable size", f"{size_mib:.2f} MiB", "", None, "<= 4 MiB", size_mib <= 4)
    row("  imports, system DLLs only", "yes" if executable["system_only"] else "NO", "", None, "", None)
    hardening = executable["hardening"]
    row("  DYNAMIC_BASE/HIGH_ENTROPY_VA/NX_COMPAT/longPathAware",
        "/".join("yes" if hardening[k] else "NO" for k in (*PE_FLAGS, "longPathAware")), "", None, "all yes",
        all(hardening.values()))
    print(f"  loaded at start: {', '.join(executable['imports'])}")
    print(f"  loaded on first use: {', '.join(executable['delayed'])}")
    print()
    print(f"medians of {args.runs} rounds per install size, {len(peaks_100)} 100 MiB installs (peak: the largest), "
          f"{len(warm)} warm launches and first clicks after a release, {args.window_runs} window rounds; "
          f"Wine peer: {peers}")
    print(f"load average {load_before:.1f} at the start, {load_after:.1f} at the end, {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
