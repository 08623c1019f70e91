#!/usr/bin/env python3
"""Runs the bootstrapper's main job for real: the dev build under Wine, a link, the local service.

Publishes sample bundles (the stand-in client, which shows a window and writes player log lines),
starts the local HTTPS service, opens a link with KorvalePlayerLauncher.exe (in Xvfb when there is no
display), takes screenshots of the progress window and of the client, and prints an account of the run.
A second run shows the warm path: already installed, no download.
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "dev"
DEMO = ROOT / "build" / "demo"
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "tests"))

from conftest import DEV_CA, PrivateWine, windows_path  # noqa: E402
from local_service import LocalService  # noqa: E402
from publish_bundle import publish_bundle, publish_global_version  # noqa: E402

# Launch tickets are 64 lower-case hexadecimal digits; this one is the demo's own.
TICKET = "5eed" * 16
PLACE = "1818"


def say(text=""):
    print(text, flush=True)


class Clock:
    def __init__(self):
        self.start = time.monotonic()

    def now(self) -> float:
        return time.monotonic() - self.start


class Display:
    """The user's display, or an Xvfb of our own with a small window manager."""

    def __init__(self, use_own: bool):
        self.processes = []
        self.name = os.environ.get("DISPLAY") if not use_own else None
        if self.name:
            return
        for number in range(91, 120):
            if not pathlib.Path(f"/tmp/.X11-unix/X{number}").exists():
                break
        self.name = f":{number}"
        self.processes.append(subprocess.Popen(["Xvfb", self.name, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for _ in range(100):
            if pathlib.Path(f"/tmp/.X11-unix/X{number}").exists():
                break
            time.sleep(0.05)
        for wm in ("openbox", "matchbox-window-manager", "twm"):
            if shutil.which(wm):
                self.processes.append(subprocess.Popen([wm], env={**os.environ, "DISPLAY": self.name},
                                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                break

    def screenshot(self, target: pathlib.Path) -> bool:
        result = subprocess.run(["import", "-display", self.name, "-window", "root", str(target)],
                                capture_output=True)
        return result.returncode == 0

    def close_window(self, title: str) -> bool:
        """Alt+F4 on the window with this title, as a user closes a window without a title bar."""
        env = {**os.environ, "DISPLAY": self.name}
        found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=env, capture_output=True, text=True)
        for window in found.stdout.split():
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, capture_output=True, timeout=10)
            subprocess.run(["xdotool", "key", "alt+F4"], env=env, capture_output=True, timeout=10)
            return True
        return False

    def close(self):
        for p in reversed(self.processes):
            p.terminate()
            p.wait(timeout=10)


def make_bundle_folder(folder: pathlib.Path, exe: str, title: str, size_mib: int):
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "content" / "textures").mkdir(parents=True)
    shutil.copy(BUILD / "support" / "stand_in_client.exe", folder / exe)
    (folder / "stand_in.json").write_text(json.dumps({"window_title": title, "player_log": True,
                                                      "exit_after_seconds": 10}))
    # Some weight, so that the progress window has something to show.
    chunk = os.urandom(1024 * 1024)
    for i in range(size_mib):
        (folder / "content" / "textures" / f"pack{i:03d}.bin").write_bytes(chunk)


def build_link(year: str, studio: bool) -> str:
    scheme = "korvale-studio" if studio else "korvale-player"
    if studio:
        return f"{scheme}:1+launchmode:edit+clientyear:{year}+placeId:{PLACE}"
    place_url = f"https%3A%2F%2Flocalhost%3A18444%2Fgame%2FPlaceLauncher.ashx%3FplaceId%3D{PLACE}"
    fields = ["1", "launchmode:play", f"gameinfo:{TICKET}", f"launchtime:{int(time.time() * 1000)}",
              f"placelauncherurl:{place_url}", "browsertrackerid:42", f"clientyear:{year}"]
    return f"{scheme}:" + "+".join(fields)


def mask(text: str) -> str:
    return text.replace(TICKET, "<ticket>")


def run(args) -> int:
    clock = Clock()
    kind = "studio" if args.studio else "player"
    year = args.year
    screenshots = DEMO / "screenshots"
    screenshots.mkdir(parents=True, exist_ok=True)
    for old in screenshots.glob("*.png"):
        old.unlink()
    local_appdata = DEMO / "profile" / "AppData" / "Local"
    local_appdata.mkdir(parents=True, exist_ok=True)
    tree = DEMO / "service"

    say(f"Publishing sample bundles into {tree} ...")
    exe = "VantorStudio.exe" if args.studio else "VantorPlayer.exe"
    title = "Vantor Studio (stand-in client)" if args.studio else "Vantor Player (stand-in client)"
    version = "demo-1"
    published = tree / "setup" / ("studio/" if args.studio else "") / year / f"{version}-{'studio' if args.studio else 'client'}.zip"
    if not published.exists():
        folder = DEMO / "bundle-source"
        make_bundle_folder(folder, exe, title, 24)
        publish_bundle(str(tree), kind, year, version, str(folder))
        shutil.rmtree(folder)
    if args.installer:
        for extra_kind, extra_exe, extra_title in (("player", "VantorPlayer.exe", "Vantor Player (stand-in client)"),
                                                   ("studio", "VantorStudio.exe", "Vantor Studio (stand-in client)")):
            for extra_year in ("2017", "2018", "2019", "2020", year):
                dest = tree / "setup" / ("studio/" if extra_kind == "studio" else "") / extra_year / "version.txt"
                if dest.exists():
                    continue
                folder = DEMO / "bundle-source"
                make_bundle_folder(folder, extra_exe, extra_title, 2)
                publish_bundle(str(tree), extra_kind, extra_year, version, str(folder))
                shutil.rmtree(folder)
    if not (tree / "version").exists():
        publish_global_version(str(tree), "demo-global-1")

    service = LocalService(str(tree), str(DEV_CA / "server.pem"), str(DEV_CA / "server.key"), quiet=True)
    # A steady 8 MB/s, so that the progress of a first install is visible for a few seconds.
    service.set_fault(f"/{published.relative_to(tree).as_posix()}", {"slow": {"bytes_per_second": 8_000_000,
                                                                          "chunk": 65536}})
    service.start()
    say(f"Local HTTPS service on https://localhost:18443 (API), :18444 (website), :18445, :18446")

    display = Display(use_own=args.xvfb)
    if not (DEMO / "wineprefix" / "system.reg").exists():
        say("Creating a Wine prefix for the demo (the first time takes a little while) ...")
    wine = PrivateWine(DEMO / "wineprefix", local_appdata, {"DISPLAY": display.name})
    record = DEMO / "client-record.json"
    record.unlink(missing_ok=True)
    env = wine.env({"KORVALE_LOG": "debug", "KORVALE_STANDIN_RECORD": windows_path(record),
                    "LOCALAPPDATA": windows_path(local_appdata)})

    if args.installer:
        command = ["--install", "--client", year]
    elif args.studio:
        command = [build_link(year, True), "--client", year]
    else:
        command = [build_link(year, False), "--client", year]
    say(f"Display {display.name}; starting KorvalePlayerLauncher.exe on {mask(' '.join(command))}")
    say()

    events = []
    lines = []
    launcher = subprocess.Popen(["wine", str(BUILD / "KorvalePlayerLauncher.exe"), *command], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, errors="replace")

    def read_log():
        for line in launcher.stderr:
            line = mask(line.rstrip("\n"))
            lines.append(line)
            message = re.sub(r"^\[[^\]]*\] ", "", line)
            if (" status " in line or "target version" in line or "already at" in line or "spawning" in line
                    or "failed" in line or "sign-in" in line or "warning" in line):
                events.append((clock.now(), message))

    reader = threading.Thread(target=read_log, daemon=True)
    reader.start()

    shot_installing = None
    client_shot = None
    started = None
    client_seen_at = None
    ready_at = None
    ready_shot = None
    window_title = "Korvale Installer" if args.installer else ("Korvale Studio" if args.studio else "Korvale")
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        running = launcher.poll() is None
        if shot_installing is None and any("status Installing" in m for _, m in events):
            time.sleep(1.0)
            target = screenshots / "1-progress-window.png"
            if display.screenshot(target):
                shot_installing = target
        if client_seen_at is None and record.exists():
            client_seen_at = time.monotonic()
            started = json.loads(record.read_text())
        if client_shot is None and client_seen_at and time.monotonic() - client_seen_at > 2.0:
            target = screenshots / "2-client-window.png"
            if display.screenshot(target):
                client_shot = target
        if running and ready_at is None and any("status Ready" in m for _, m in events):
            # Ready keeps the window open for the user: show it, then close it as a user would.
            ready_at = time.monotonic()
            time.sleep(0.5)
            target = screenshots / "1-ready-window.png"
            if display.screenshot(target):
                shot_installing = shot_installing or target
                ready_shot = target
            if not display.close_window(window_title):
                launcher.terminate()
        if not running and (args.installer or client_shot or time.monotonic() - (client_seen_at or 0) > 30):
            break
        time.sleep(0.1)
    finished_at = clock.now()
    reader.join(timeout=5)

    service.stop()
    wine.close()
    display.close()

    say("What happened")
    for at, message in events:
        say(f"  {at:6.2f} s  {message}")
    say(f"  {finished_at:6.2f} s  the bootstrapper has exited (code {launcher.returncode})")
    say()
    root = local_appdata / "Korvale"
    say(f"Installed under {root} (%LOCALAPPDATA%\\Korvale):")
    for path in sorted(root.rglob("*")):
        depth = len(path.relative_to(root).parts)
        if depth <= 3 and "content" not in path.parts:
            say(f"  {path.relative_to(root)}")
    state = root / "state"
    for marker in sorted(state.glob("*")) if state.exists() else []:
        say(f"  {marker.relative_to(root)} = {marker.read_text()}")
    say()
    if started:
        say("The client was started by the watcher with:")
        say(f"  arguments: {mask(json.dumps(started['arguments']))}")
        say(f"  working folder: {started['working_directory']}")
        handed = sorted(name for name in ("KORVALE_VOICE_TICKET", "KORVALE_RPC_TOKEN", "KORVALE_MODERN_JOIN_PLACE_ID")
                        if name in started["environment"])
        say(f"  handed-over variables it can see: {handed or 'none'}")
    inject = local_appdata / "Korvale" / "inject.log"
    if inject.exists():
        say(f"Launch log {inject}:")
        for line in inject.read_text().splitlines()[-4:]:
            say(f"  {line}")
    stores = sorted((local_appdata / "Vantor" / "LocalStorage").glob("*_VantorCookies.dat"))
    for store in stores:
        say(f"Session store (DPAPI-protected, {store.stat().st_size} bytes): {store}")
    say("Discord activity: not sent (no presence subsystem in this build)")
    say()
    say("Screenshots:")
    for shot in dict.fromkeys((shot_installing, ready_shot, client_shot)):
        if shot:
            say(f"  {shot}")
    (DEMO / "launcher.log").write_text("\n".join(lines) + "\n")
    say(f"Full log: {DEMO / 'launcher.log'}")
    return 0 if launcher.returncode == 0 and not any("launch pipeline failed" in m for _, m in events) else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--studio", action="store_true", help="open Korvale Studio from a korvale-studio link")
    parser.add_argument("--installer", action="store_true", help="installer mode: install every year, start nothing")
    parser.add_argument("--modern", action="store_true", help="a modern (2026) link, signed in through the store")
    parser.add_argument("--year", help="client year to install (default 2021, 2026 with --modern)")
    parser.add_argument("--xvfb", action="store_true", help="use an Xvfb of our own even when DISPLAY is set")
    parser.add_argument("--fresh", action="store_true", help="forget earlier installs first (cold path)")
    args = parser.parse_args()
    args.year = args.year or ("2026" if args.modern else "2021")
    if not re.fullmatch(r"20(0[89]|[12][0-9]|30)", args.year):
        parser.error("--year must be 2008 to 2030")
    if args.fresh:
        shutil.rmtree(DEMO / "profile", ignore_errors=True)
    sys.exit(run(args))


if __name__ == "__main__":
    main()
