#!/usr/bin/env python3
"""Every benchmark figure of the launcher in one table: installs against the Wine peer (the curl tool and
Info-ZIP unzip, built for Windows from the same Debian sources) and against the native floor (this machine's
curl and unzip), the peak working set, the warm launch by stage, the window against its floor program, and the
executable's size and imports. Each figure is a median over several runs; where there is a peer, the ratio is
taken run by run against the peer measured in the same round, and the programs alternate within each round.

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

    def warm_launches(self, runs: int) -> list:
        """Per run: seconds from the start to the stand-in client's start, and the stage records."""
        client = self.work / "warm-client"
        shutil.rmtree(client, ignore_errors=True)
        client.mkdir(parents=True)
        shutil.copy(self.build / "support" / "stand_in_client.exe", client / "VantorPlayer.exe")
        publish_bundle(str(self.tree), "player", "2021", "warm1", str(client))
        publish_global_version(str(self.tree), "g1")
        # The same launcher as published, so a self-update check finds nothing newer.
        publish_launcher(str(self.tree), self.launcher_version(), str(self.build / EXE))

        profile = self.work / "warm" / "Local"
        shutil.rmtree(profile.parent, ignore_errors=True)
        profile.mkdir(parents=True)
        record, stop = self.work / "warm" / "record.json", self.work / "warm" / "stop"
        env = dict(os.environ)
        env.update({"WINEDEBUG": "-all", "KORVALE_HEADLESS": "1", "KORVALE_LOG": "warn,Korvale_bootstrapper=debug",
                    "KORVALE_LOG_STYLE": "never", "KORVALE_STANDIN_RECORD": windows_path(record),
                    "KORVALE_STANDIN_STOP": windows_path(stop), "KORVALE_TEST_LOCALAPPDATA": windows_path(profile),
                    "LOCALAPPDATA": windows_path(profile)})
        for name in ("KORVALE_NO_SELFUPDATE", "DISPLAY"):
            env.pop(name, None)

        measured = []
        for run in range(runs + 1):  # the first run installs
            record.unlink(missing_ok=True)
            stop.unlink(missing_ok=True)
            lines = []
            start = time.time()
            proc = subprocess.Popen(["wine", str(self.build / EXE), LAUNCH_URI], env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            # The watcher and the client inherit the launcher's standard error: the reader ends with the last.
            reader = threading.Thread(target=lambda: lines.extend(proc.stderr), daemon=True)
            reader.start()
            deadline = time.monotonic() + 120
            started_at = None
            while started_at is None and time.monotonic() < deadline:
                try:
                    started_at = json.loads(record.read_text("utf-8"))["started_at"]
                except (OSError, ValueError, KeyError):
                    time.sleep(0.002)
            stop.touch()
            proc.wait(timeout=60)
            reader.join(timeout=30)
            if started_at is None:
                raise SystemExit("warm launch: the stand-in client never started:\n" + "".join(lines[-20:]))
            if run == 0:
                continue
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
            # The next launch waits until this one's watcher is gone: it holds the running-player mutex.
            wait_until_gone(windows_path(profile))
            measured.append((started_at - start, marks, self.process_chain(3)))
        return measured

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


def wait_until_gone(marker: str, timeout: float = 30) -> None:
    """Waits until no process has this text in its environment (the profile of a launch and its children)."""
    needle = marker.encode()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        alive = False
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if needle in pathlib.Path(f"/proc/{pid}/environ").read_bytes():
                    alive = True
                    break
            except OSError:
                pass
        if not alive:
            return
        time.sleep(0.05)
    raise SystemExit(f"processes of {marker} still run after {timeout:g} s")


def row(label, value, peer="", ratio=None, target="", ok=None):
    verdict = "" if ok is None else ("ok" if ok else "MISSED")
    ratio_text = "" if ratio is None else f"{ratio:.2f}"
    print(f"{label:<54} {value:>11} {peer:>11} {ratio_text:>6} {target:>10} {verdict:>7}")


def warm_rows(warm) -> None:
    """The warm launch beside its floor, by stage, then each request of the launcher by its parts."""
    warm_ms = 1000 * median([total for total, _, _ in warm])
    floor_ms = 1000 * median([floor for _, _, floor in warm])
    row("warm launch, start to the client's start", f"{warm_ms:.0f} ms", f"{floor_ms:.0f} ms",
        median([total / floor for total, _, floor in warm]), f"<= {WARM_TARGET_MS} ms", warm_ms <= WARM_TARGET_MS)
    row("  (peer: three bare process starts in a chain)", "", "", None)
    previous = {i: 0 for i in range(len(warm))}
    for stage in STAGES:
        spans = []
        for i, (_, marks, _) in enumerate(warm):
            if stage in marks["launcher"]:
                spans.append(marks["launcher"][stage] - previous[i])
                previous[i] = marks["launcher"][stage]
        row(f"  {stage}", f"{median(spans):.0f} ms" if spans else "not built", "", None)
    watcher = [m["watcher"]["client start"] for _, m, _ in warm if "client start" in m["watcher"]]
    row("  watcher: its start-up and the client's spawn", f"{median(watcher):.0f} ms" if watcher else "-", "", None)
    rest = [1000 * total - m["launcher"].get("watcher start", 0) - m["watcher"].get("client start", 0)
            for total, m, _ in warm]
    row("  Wine: before the launcher's and client's main", f"{median(rest):.0f} ms", "", None)
    # Each request of the launcher, by path in the order of the first run: where its time went.
    paths = list(dict.fromkeys(path for _, m, _ in warm for path, _ in m["requests"]))
    for path in paths:
        records = [r for _, m, _ in warm for p, r in m["requests"] if p == path]
        parts = ", ".join(f"{name} {median([r[name] for r in records]):.0f}" for name in REQUEST_PARTS)
        reused = sum(r["connection"] == "reused" for r in records)
        row(f"  request {path}", f"{median([r['total'] for r in records]):.0f} ms", "", None)
        print(f"      {parts} ms; {reused} of {len(records)} on a reused connection")


def warm_only(build: pathlib.Path, runs: int) -> None:
    """bench/run --warm-only: the warm launch and its breakdown alone."""
    with tempfile.TemporaryDirectory(prefix="korvale-bench-", dir=build) as tmp:
        bench = Bench(build, pathlib.Path(), pathlib.Path(tmp))
        bench.service.start()
        try:
            print("warm launches", file=sys.stderr)
            warm = bench.warm_launches(max(runs, 7))
        finally:
            bench.service.stop()
    print()
    print(f"{'figure':<54} {'launcher':>11} {'peer':>11} {'ratio':>6} {'target':>10} {'':>7}")
    print("-" * 104)
    warm_rows(warm)
    print()
    print(f"medians of {len(warm)} warm launches; load average {os.getloadavg()[0]:.1f}, {os.cpu_count()} cores")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build" / "bench"))
    parser.add_argument("--peers", default=str(CACHE / "peers"), help="folder with curl.exe and unzip.exe")
    parser.add_argument("--runs", type=int, default=5, help="rounds per install size and warm launches")
    parser.add_argument("--files", type=int, default=4000)
    parser.add_argument("--window-runs", type=int, default=5)
    parser.add_argument("--warm-only", action="store_true",
                        help="only the warm launch and its breakdown (no installs, window or peers)")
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
        warm_only(build, args.runs)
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
            print("warm launches", file=sys.stderr)
            warm = bench.warm_launches(max(args.runs, 7))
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
          f"{len(warm)} warm launches, {args.window_runs} window rounds; Wine peer: {peers}")
    print(f"load average {load_before:.1f} at the start, {load_after:.1f} at the end, {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
