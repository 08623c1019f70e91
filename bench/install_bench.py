#!/usr/bin/env python3
"""Installs a generated bundle from the local service with the real executable under Wine, beside the
same download and unpack done natively with curl and Info-ZIP unzip, and prints both times, their ratio
and the launcher's peak working set.

    /usr/bin/python3 bench/install_bench.py [--sizes 100,512,1024] [--files 4000] [--update-share 0.02]

After each full install it publishes the same client with a share of its files changed and times the
update over the install, with the share of the bundle's bytes it fetched.

Needs the optimised dev build (scripts/build bench; --build picks another) and scripts/setup's development
CA. Not part of the test run.
"""

import argparse
import os
import pathlib
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "tests"))

from conftest import DEV_CA, windows_path  # noqa: E402
from local_service import LocalService  # noqa: E402
from publish_bundle import publish_bundle  # noqa: E402

MIB = 1024 * 1024
BUILD = ROOT / "build" / "bench"


def make_client_folder(folder: pathlib.Path, total_mib: int, files: int, seed: int = 7) -> None:
    """About total_mib MiB in `files` files: half incompressible bytes, half repetitive text."""
    rng = random.Random(seed)
    folder.mkdir(parents=True)
    shutil.copy(BUILD / "support" / "stand_in_client_windowed.exe", folder / "VantorPlayer.exe")
    per_file = total_mib * MIB // files
    text = b"".join(b"content line %d of a compressible asset\n" % i for i in range(4096))
    for i in range(files):
        sub = folder / "content" / f"pack{i % 40:02d}"
        sub.mkdir(parents=True, exist_ok=True)
        size = max(1, int(per_file * rng.uniform(0.5, 1.5)))
        if i % 2:
            data = os.urandom(size)
        else:
            data = (text * (size // len(text) + 1))[:size]
        (sub / f"asset{i:05d}.bin").write_bytes(data)


class PeakMemory(threading.Thread):
    """Follows the largest resident set of the Windows process that runs the program in this profile."""

    def __init__(self, name: str, profile: str):
        super().__init__(daemon=True)
        self.program = name.encode()
        self.profile = profile.encode()
        self.peak_kib = 0
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    command = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
                    # The Windows process itself, not Wine's loader that started it.
                    if self.program not in command or command.startswith(b"/usr/lib/wine"):
                        continue
                    if self.profile not in pathlib.Path(f"/proc/{pid}/environ").read_bytes():
                        continue
                    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
                        if line.startswith("VmHWM:"):
                            self.peak_kib = max(self.peak_kib, int(line.split()[1]))
                except OSError:
                    pass
            time.sleep(0.05)


def wine_env(local_appdata: pathlib.Path) -> dict:
    env = dict(os.environ)
    env.update({"WINEPREFIX": env.get("WINEPREFIX", str(BUILD / "wineprefix")), "WINEDEBUG": "-all",
                "KORVALE_HEADLESS": "1", "KORVALE_NO_SELFUPDATE": "1",
                # The installer's debug records time the download and the unpacking apart.
                "KORVALE_LOG": "warn,Korvale_bootstrapper::installer=debug", "KORVALE_LOG_STYLE": "never",
                "KORVALE_TEST_LOCALAPPDATA": windows_path(local_appdata), "LOCALAPPDATA": windows_path(local_appdata)})
    env.pop("DISPLAY", None)
    return env


# The whole-file path times its download and its unpacking apart; a streamed install only its download, the
# unpacking running meanwhile.
STAGE_TIME = re.compile(r"bundle(?:'s parts)? (downloaded|unpacked) in (\d+) ms")


def run_launcher(local_appdata: pathlib.Path) -> tuple[float, int]:
    elapsed, peak_kib, _ = run_launcher_timed(local_appdata)
    return elapsed, peak_kib


def run_launcher_timed(local_appdata: pathlib.Path) -> tuple[float, int, dict]:
    """Seconds, peak working set in KiB, and the seconds of "downloaded" and "unpacked" the launcher logged."""
    local_appdata.mkdir(parents=True, exist_ok=True)
    monitor = PeakMemory(str(BUILD / "KorvalePlayerLauncher.exe"), windows_path(local_appdata))
    monitor.start()
    start = time.monotonic()
    result = subprocess.run(["wine", str(BUILD / "KorvalePlayerLauncher.exe")], env=wine_env(local_appdata),
                            capture_output=True, text=True, stdin=subprocess.DEVNULL)
    elapsed = time.monotonic() - start
    monitor.done.set()
    monitor.join()
    marker = local_appdata / "Korvale" / "state" / "LATEST-2021"
    if result.returncode != 0 or not marker.exists():
        raise SystemExit(f"launcher install failed:\n{result.stderr}")
    stages = {found.group(1): int(found.group(2)) / 1000 for found in STAGE_TIME.finditer(result.stderr)}
    return elapsed, monitor.peak_kib, stages


def run_native(url: str, work: pathlib.Path) -> float:
    start = time.monotonic()
    subprocess.run(["curl", "-sS", "--fail", "--cacert", str(DEV_CA / "ca.pem"), "-o", str(work / "b.zip"), url],
                   check=True)
    subprocess.run(["unzip", "-q", "-o", str(work / "b.zip"), "-d", str(work / "out")], check=True)
    return time.monotonic() - start


def main() -> None:
    global BUILD
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="100,512,1024", help="bundle sizes in MiB")
    parser.add_argument("--files", type=int, default=4000)
    parser.add_argument("--build", default=str(BUILD), help="build folder (default build/bench)")
    parser.add_argument("--update-share", type=float, default=0.02,
                        help="after each full install, an update changing this share of the files (0: none)")
    args = parser.parse_args()
    BUILD = pathlib.Path(args.build)

    with tempfile.TemporaryDirectory(prefix="korvale-bench-") as tmp:
        tmp = pathlib.Path(tmp)
        tree = tmp / "service"
        service = LocalService(str(tree), str(DEV_CA / "server.pem"), str(DEV_CA / "server.key"), quiet=True)
        service.start()
        try:
            print(f"{'bundle':>10} {'launcher s':>11} {'native s':>9} {'ratio':>6} {'peak WS MiB':>12}"
                  f" {'update s':>9} {'of full':>8} {'fetched':>8}")
            for size in (int(s) for s in args.sizes.split(",")):
                version = f"bench{size}"
                client = tmp / f"client{size}"
                make_client_folder(client, size, args.files)
                publish_bundle(str(tree), "player", "2021", version, str(client))
                profile = tmp / f"profile{size}" / "Local"
                launcher_s, peak_kib = run_launcher(profile)
                native_dir = tmp / f"native{size}"
                native_dir.mkdir()
                native_s = run_native(service.url("api", f"/setup/2021/{version}-client.zip"), native_dir)
                update = ""
                if args.update_share > 0:
                    # A random share of the files gets new bytes of the same size and kind (text stays text), so
                    # the changed share of the bundle's bytes is about the share of its files.
                    assets = sorted((client / "content").rglob("*.bin"))
                    for asset in random.Random(size).sample(assets, max(1, round(len(assets) * args.update_share))):
                        old = asset.read_bytes()
                        if old.startswith(b"content line"):
                            new = old.replace(b"compressible", b"changed-text")
                        else:
                            new = os.urandom(len(old))
                        asset.write_bytes(new)
                    bundle = publish_bundle(str(tree), "player", "2021", f"{version}u", str(client))
                    service.clear_requests()
                    update_s, _ = run_launcher(profile)
                    sent = sum(r.get("sent", 0) for r in service.requests() if r["path"].endswith("u-client.zip"))
                    update = (f" {update_s:>9.2f} {update_s / launcher_s:>8.3f}"
                              f" {sent / bundle.stat().st_size:>7.1%}")
                print(f"{size:>7} MiB {launcher_s:>11.2f} {native_s:>9.2f} {launcher_s / native_s:>6.2f} "
                      f"{peak_kib / 1024:>12.1f}{update}")
                for leftover in (tmp / f"profile{size}", native_dir, client):
                    shutil.rmtree(leftover)
        finally:
            service.stop()


if __name__ == "__main__":
    main()
