#!/usr/bin/env python3
"""Runs the bootstrapper's main job for real: the dev build under Wine, a link, the local service.

Publishes sample bundles (the stand-in client, which shows a window and writes player log lines) and this
build's launcher, starts the local HTTPS service, runs KorvalePlayerLauncher.exe once from a downloads
folder as a player does (it copies itself into the install root and registers the link schemes), shows
the registration, then opens a link through the Windows shell, which starts the registered launcher copy
(in Xvfb when there is no display). Takes screenshots of the progress window and of the client, and prints
an account of the run. A second run shows the warm path: already installed, no download. --self-update
publishes a newer launcher first and shows the swap and the restart. --uninstall ends with the quiet uninstall
of the Apps & Features entry and shows that nothing of the install is left.
"""

import argparse
import json
import os
import pathlib
import re
import secrets
import shutil
import subprocess
import sys
import threading
import time
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "dev"
DEMO = ROOT / "build" / "demo"
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "tests"))

from bundle_entries import entries_asked_for  # noqa: E402
from conftest import DEV_CA, PrivateWine, windows_path  # noqa: E402
from discord_peer import DiscordPeer  # noqa: E402
from local_service import LocalService  # noqa: E402
from publish_bundle import bundle_paths, publish_bundle, publish_global_version, publish_launcher  # noqa: E402
from secret_scan import LAUNCH_TICKET, SESSION_COOKIE, VOICE_TICKET, SecretScan  # noqa: E402

# This build's launcher version, and the same launcher built as version 34 for --self-update.
VERSION = re.search(r"^KORVALE_LAUNCHER_VERSION:STRING=(.*)$", (BUILD / "CMakeCache.txt").read_text(), re.M).group(1)
LAUNCHER_34 = BUILD / "support" / "launcher-34" / "KorvalePlayerLauncher.exe"
# Launch tickets are 64 lower-case hexadecimal digits; this one is the run's own, so that the secret scan at
# the end cannot mistake anything else for it.
TICKET = secrets.token_hex(32)
# The modern link's voice ticket, which only the voice helper's environment may hold.
VOICE = f"voice_{secrets.token_hex(20)}"
# The session cookie the local service sends for it.
SESSION = f"demo-session-{secrets.token_hex(24)}"
PLACE = "1818"
# The player runs past the watcher's first presence refresh, 30 seconds after its start.
CLIENT_RUNS_FOR = 40
# What the website says about the place, before and after a fourth player joins it.
PRESENCE = {"name": "Obby Tower", "creator": "Korvale Builders", "playing": 3, "maxPlayers": 12, "jobId": "demo-job-1",
            "joinUrl": f"https://localhost:18444/games/{PLACE}"}


def website_json(document) -> str:
    """The website's answers are compact JSON: the watcher reads them by field, with no space after a colon."""
    return json.dumps(document, separators=(",", ":"))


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


def make_bundle_folder(folder: pathlib.Path, exe: str, title: str, size_mib: int, runs_for: int = 10):
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "content" / "textures").mkdir(parents=True)
    shutil.copy(BUILD / "support" / "stand_in_client_windowed.exe", folder / exe)
    if exe == "VantorPlayer.exe":
        # The voice-chat helper the service ships beside the player: a stand-in that records its start.
        shutil.copy(BUILD / "support" / "voice_stand_in.exe", folder / "KorvaleVoice.exe")
    (folder / "stand_in.json").write_text(json.dumps({"window_title": title, "player_log": True,
                                                      "exit_after_seconds": runs_for}))
    # Some weight, so that the progress window has something to show.
    chunk = os.urandom(1024 * 1024)
    for i in range(size_mib):
        (folder / "content" / "textures" / f"pack{i:03d}.bin").write_bytes(chunk)


def build_link(year: str, studio: bool, modern: bool) -> str:
    scheme = "korvale-studio" if studio else "korvale-player"
    if studio:
        return f"{scheme}:1+launchmode:edit+clientyear:{year}+placeId:{PLACE}"
    # Wine's shell starts nothing for a link much longer than MAX_PATH: the modern link names its place by id,
    # which leaves room for the voice ticket.
    place_url = f"https%3A%2F%2Flocalhost%3A18444%2Fgame%2FPlaceLauncher.ashx%3FplaceId%3D{PLACE}"
    place = [f"placeId:{PLACE}"] if modern else [f"placelauncherurl:{place_url}"]
    voice = [f"voiceticket:{VOICE}"] if modern else []
    fields = ["1", "launchmode:play", f"gameinfo:{TICKET}", f"launchtime:{int(time.time() * 1000)}", *place,
              "browsertrackerid:42", *voice, f"clientyear:{year}"]
    return f"{scheme}:" + "+".join(fields)


def mask(text: str) -> str:
    return text.replace(TICKET, "<ticket>").replace(VOICE, "<voice ticket>")


def launcher_version(exe: pathlib.Path) -> str:
    """The FileVersion text of an executable's version resource."""
    found = re.search(rb"F\0i\0l\0e\0V\0e\0r\0s\0i\0o\0n\0\0\0(?:\0\0)?((?:[0-9.]\0)+)", exe.read_bytes())
    return found.group(1).decode("utf-16-le") if found else "unknown"


def window_visible(display: Display, title: str) -> bool:
    env = {**os.environ, "DISPLAY": display.name}
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=env,
                           capture_output=True, text=True)
    return bool(found.stdout.split())


def first_run(display, env, program, command, window_title, screenshots, clock):
    """Runs the downloaded bootstrapper directly, reading its log; closes a Ready window as a user would."""
    events = []
    lines = []
    raw_lines = []
    launcher = subprocess.Popen(["wine", str(program), *command], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")

    def read_log():
        for raw in launcher.stderr:
            raw_lines.append(raw)
            line = mask(raw.rstrip("\n"))
            lines.append(line)
            message = re.sub(r"^\[[^\]]*\] ", "", line)
            if (" status " in line or "target version" in line or "already at" in line or "spawning" in line
                    or "failed" in line or "warning" in line or "launcher" in message):
                events.append((clock.now(), message))

    reader = threading.Thread(target=read_log, daemon=True)
    reader.start()
    shots = []
    closed = False
    deadline = time.monotonic() + 300
    while launcher.poll() is None and time.monotonic() < deadline:
        if not shots and any("status Installing" in m for _, m in events):
            time.sleep(1.0)
            if display.screenshot(screenshots / "1-progress-window.png"):
                shots.append(screenshots / "1-progress-window.png")
        if not closed and any("status Ready" in m for _, m in events):
            # Ready keeps the window open for the user: show it, then close it as a user would.
            time.sleep(0.5)
            if display.screenshot(screenshots / "1-ready-window.png"):
                shots.append(screenshots / "1-ready-window.png")
            closed = True
            if not display.close_window(window_title):
                launcher.terminate()
        time.sleep(0.1)
    if launcher.poll() is None:
        launcher.terminate()
    launcher.wait(timeout=30)
    reader.join(timeout=5)
    return events, lines, "".join(raw_lines), shots


def shell_open(display, env, link, window_title, record, screenshots, clock, on_client=lambda: None):
    """Opens the link through the Windows shell, as a browser hands a link to its registered program. What
    the shell starts has no console, so it is watched from outside: its window, the client it starts (on_client
    runs once it has)."""
    opened_at = clock.now()
    # The standard error goes to a file: the watcher and the client inherit it, and a pipe would be read to its end
    # only once they have gone.
    errors = DEMO / "shell-stderr.txt"
    with open(errors, "w") as stderr:
        shell = subprocess.Popen(["wine", "start", "/wait", link], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=stderr)
    shots = []
    window_seen = client_seen = branded = None
    ended_at = None
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        if window_seen is None and window_visible(display, window_title):
            window_seen = clock.now()
            time.sleep(0.3)
            if display.screenshot(screenshots / "2-launcher-window.png"):
                shots.append(screenshots / "2-launcher-window.png")
        if client_seen is None and record.exists():
            client_seen = clock.now()
            on_client()
        # The client's screenshot waits until the branding watcher has retitled its window (10 s at most).
        if client_seen is not None and branded is None and len(shots) < 2:
            title = client_title(env, record)
            if title and "Vantor" not in title:
                branded = (clock.now() - opened_at, title)
        if client_seen is not None and len(shots) < 2 and (branded or clock.now() - client_seen > 10.0):
            if display.screenshot(screenshots / "3-client-window.png"):
                shots.append(screenshots / "3-client-window.png")
            else:
                shots.append(None)
        if ended_at is None and shell.poll() is not None:
            ended_at = clock.now()
        # A self-update ends the process the shell started early: the restarted copy carries on.
        if ended_at is not None and client_seen is None and clock.now() - ended_at > 60:
            break
        if client_seen is not None and (len(shots) >= 2 or clock.now() - client_seen > 10):
            if ended_at is not None:
                break
        time.sleep(0.1)
    if shell.poll() is None:
        shell.terminate()
    shell.wait(timeout=30)
    return {"opened": opened_at, "window": window_seen, "client": client_seen, "ended": ended_at,
            "shots": [s for s in shots if s], "errors": errors, "code": shell.returncode, "branded": branded}


def client_title(env, record: pathlib.Path):
    """The title of the started client's visible window, read from outside with the window probe."""
    try:
        pid = json.loads(record.read_text())["pid"]
    except (OSError, ValueError, KeyError):
        return None
    probe = subprocess.run(["wine", str(BUILD / "support" / "window_probe.exe"), str(pid)], env=env,
                           capture_output=True, text=True, timeout=60)
    try:
        visible = [w["title"] for w in json.loads(probe.stdout) if w["visible"]]
    except ValueError:
        return None
    return visible[0] if visible else None


def bundle_answer(request) -> str:
    """The byte ranges a bundle request asked for, and what it got."""
    spans = next((v for k, v in request["headers"] if k.lower() == "range"), None)
    return f"{spans or 'whole'}: {request.get('status', '-')}, {request.get('sent', 0):,} bytes"


def request_line(request) -> str:
    path = request["path"]
    what = {"/setup/launcher/version.txt": "launcher version check", "/setup/launcher.exe": "launcher download",
            "/version": "global version"}.get(path.split("?")[0], "")
    if path.endswith("version.txt") and not what:
        what = "version file"
    elif path.endswith(".zip"):
        what = f"bundle, {bundle_answer(request)}"
    elif "redeem" in path:
        what = "launch ticket redemption"
    elif path.startswith("/client/rpc-presence"):
        what = "the watcher asks what the player is doing"
    elif path.startswith("/client/place-name"):
        what = "the watcher asks the place's name"
    return f"{request['method']} {path}" + (f"  ({what})" if what else "")


def show_discord(events, started_at, changed_at):
    """The frames the stand-in Discord client received, in order, with the activities pretty-printed."""
    names = {0: "handshake", 1: "command", 2: "close"}
    say("Discord activity, as the stand-in Discord client received it (seconds after the link was opened):")
    if not any(e["event"] == "frame" for e in events):
        say("  nothing arrived")
    for event in events:
        at = event["time"] - started_at
        if event["event"] == "closed":
            say(f"  {at:6.2f} s  the watcher let the pipe go")
            continue
        if event["event"] != "frame":
            continue
        raw = bytes.fromhex(event["payload_hex"]).decode("utf-8", "replace")
        payload = json.loads(raw)
        kind = names.get(event["opcode"], f"opcode {event['opcode']}")
        if kind == "command" and payload.get("args", {}).get("activity") is None:
            say(f"  {at:6.2f} s  SET_ACTIVITY with no activity: the activity is cleared (pid {payload['args']['pid']})")
        elif kind == "command":
            say(f"  {at:6.2f} s  SET_ACTIVITY (pid {payload['args']['pid']}, nonce {payload['nonce']}):")
            for line in json.dumps(payload["args"]["activity"], indent=2, ensure_ascii=False).splitlines():
                say(f"             {line}")
        else:
            say(f"  {at:6.2f} s  {kind} {raw}")
    if changed_at is not None:
        say(f"  (the website's answer changed at {changed_at:.2f} s: 4 players instead of 3; the refresh every"
            " 30 seconds sent it, an unchanged answer is never sent again)")
    say()


def show_voice_helper(voice_record: pathlib.Path, client) -> bool:
    """The voice helper's start as the helper recorded it; false when it did not start as it should."""
    if not voice_record.exists():
        say("The voice helper was not started.")
        return False
    helper = json.loads(voice_record.read_text("utf-8"))
    given = helper["environment"].get("KORVALE_VOICE_TICKET")
    say("The voice helper beside it was started by the watcher (under Wine without the WebView2 runtime check):")
    say(f"  command line: {mask(helper['command_line'])}")
    say(f"  working folder: {helper['working_directory']}; console: {'yes' if helper['console'] else 'none'}")
    seen = "the link's voice ticket" if given == VOICE else "missing" if given is None else "another value"
    say(f"  KORVALE_VOICE_TICKET in its environment: {seen}")
    return given == VOICE and helper["arguments"][:2] == ["--pid", str(client["pid"])]


def show_join(local_appdata, starts):
    """The modern client's place join: what its log said, and whether the watcher opened the deeplink again."""
    say("Place join, as the client's own log lines decided it (%LOCALAPPDATA%\\Vantor\\logs):")
    for log_file in sorted((local_appdata / "Vantor" / "logs").glob("*player*.log"))[-1:]:
        for line in log_file.read_text().splitlines():
            say(f"  {log_file.name}: {line}")
    records = [json.loads(p.read_text()) for p in sorted(starts.glob("*.json"))]
    handed = [r for r in records if len(r["arguments"]) == 1 and r["arguments"][0].startswith("vantor:")]
    if handed:
        say(f"  the watcher opened the deeplink again: {handed[0]['arguments'][0]}")
    else:
        say("  the client reached LuaApp and joined from its --deeplink by itself: nothing was forwarded")
    say()


def show_log_files(folder: pathlib.Path, made: set) -> bool:
    """The log files of the shell's launch (a self-update restart has one of its own) and of its watcher: what
    support gets from a player whose launch had no standard error to read."""
    new = sorted(made, key=lambda p: p.name.split("-", 1)[1])
    launches = [p for p in new if p.name.startswith("launcher-")]
    say(f"Log files of the shell's launch, in {folder} (one per process, the newest 20 kept):")
    for path in new:
        records = path.read_text("utf-8", errors="replace").splitlines()
        say(f"  {path.name}: {len(records)} records, the first ones:")
        for line in records[:8 if path in launches else 4]:
            say(f"    {mask(line)}")
    if not launches:
        say("  the shell's launch left no log file")
    return bool(launches)


APPS_ENTRY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KorvalePlayerLauncher"
OUR_KEYS = [f"Software\\Classes\\{name}" for name in ("korvale-player", "korvale-studio", "Korvale.StudioFile",
                                                      ".korvalevtm")]


def registry_dump(env, keys):
    probe = subprocess.run(["wine", str(BUILD / "support" / "registry_probe.exe"), "dump", *keys], env=env,
                           capture_output=True, text=True)
    return json.loads(probe.stdout) if probe.returncode == 0 else {}


def dump_entry(env):
    """The Apps & Features entry's values as text, with their registry types; None when there is no entry."""
    values = registry_dump(env, [APPS_ENTRY]).get(APPS_ENTRY)
    if values is None:
        return None
    shown = {}
    for name, value in values.items():
        data = bytes.fromhex(value["data"])
        if value["type"] == 4:
            shown[name] = f"{int.from_bytes(data, 'little')} (REG_DWORD)"
        else:
            shown[name] = f"{data.decode('utf-16-le').rstrip(chr(0))} (REG_SZ)"
    return shown


def uninstall(local_appdata: pathlib.Path) -> bool:
    """Runs the quiet uninstall from the launcher copy, as Settings, Apps does, and shows what is left; True when
    nothing of the install is."""
    root = local_appdata / "Korvale"
    wine = PrivateWine(DEMO / "wineprefix", local_appdata, {})
    env = wine.env({"LOCALAPPDATA": windows_path(local_appdata)})
    say()
    say("Uninstall, as Settings > Apps runs the entry's QuietUninstallString:")
    entry = dump_entry(env) or {}
    command = entry.get("QuietUninstallString", "(no entry)").removesuffix(" (REG_SZ)")
    say(f"  {command}")
    vantor = sorted(p.relative_to(local_appdata) for p in (local_appdata / "Vantor").rglob("*"))
    started = time.monotonic()
    result = subprocess.run(["wine", str(root / "KorvalePlayerLauncher.exe"), "--uninstall", "--quiet"], env=env,
                            capture_output=True, text=True, timeout=120)
    for line in result.stderr.splitlines():
        if "Korvale_bootstrapper::installer" in line:
            say(f"  {line.split('] ', 1)[-1]}")
    say(f"  exit code {result.returncode}, {time.monotonic() - started:.1f} s")
    copy = re.search(r"removed by (C:\\\S+) \(process", result.stderr)
    copy_path = (DEMO / "wineprefix" / "drive_c" / copy.group(1)[3:].replace("\\", "/")) if copy else None
    deadline = time.monotonic() + 30
    while (root.exists() or (copy_path and copy_path.exists())) and time.monotonic() < deadline:
        time.sleep(0.1)
    keys = registry_dump(env, [*OUR_KEYS, APPS_ENTRY])
    wine.close()
    say("What is left:")
    say(f"  install root {windows_path(root)}: {'STILL THERE' if root.exists() else 'gone'}")
    if copy_path:
        say(f"  the finishing copy {copy.group(1)}: {'STILL THERE' if copy_path.exists() else 'gone'}")
    for key in [*OUR_KEYS, APPS_ENTRY]:
        say(f"  HKEY_CURRENT_USER\\{key}: {'gone' if keys.get(key) is None else 'STILL THERE'}")
    left = sorted(p.relative_to(local_appdata) for p in (local_appdata / "Vantor").rglob("*"))
    say(f"  the client's own folder {windows_path(local_appdata / 'Vantor')}: "
        f"{'kept' if left == vantor and vantor else 'absent' if not vantor else 'CHANGED'} ({len(left)} entries)")
    return (result.returncode == 0 and not root.exists() and not (copy_path and copy_path.exists()) and
            all(keys.get(key) is None for key in [*OUR_KEYS, APPS_ENTRY]) and left == vantor)


# The records that end a watcher's background update, whatever it found.
UPDATE_ENDED = re.compile(r"\] background update(s are off in this build|: .* is (no installed build|at \S+, (the newest|"
                          r"installed meanwhile))| of .* (skipped: |to \S+ (installed in \d+ ms|failed: ))| failed: )")


def published_version(tree: pathlib.Path, kind: str, year: str):
    """The version the service names for a kind and year, when its bundle is there."""
    _, version_file = bundle_paths(tree, kind, year, "demo")
    if not version_file.exists():
        return None
    version = version_file.read_text().strip()
    return version if bundle_paths(tree, kind, year, version)[0].exists() else None


def next_version(version) -> str:
    """The version the demo publishes after this one: demo-3, demo-4, ..."""
    number = re.fullmatch(r"demo-(\d+)", version or "")
    return f"demo-{int(number.group(1)) + 1}" if number else "demo-3"


def stand_in_changed(bundle: pathlib.Path, exe: str) -> bool:
    """Whether the bundle's client is another program than this build's stand-in client."""
    with zipfile.ZipFile(bundle) as z:
        try:
            return z.read(exe) != (BUILD / "support" / "stand_in_client_windowed.exe").read_bytes()
        except KeyError:
            return True


def differing_files(bundle: pathlib.Path, install: pathlib.Path) -> tuple:
    """The bundle's files that the install folder does not hold byte for byte; and how many it has."""
    with zipfile.ZipFile(bundle) as z:
        files = [info for info in z.infolist() if not info.is_dir()]
        differ = [info.filename for info in files
                  if not (install / info.filename).is_file() or (install / info.filename).read_bytes() != z.read(info)]
    return differ, len(files)


def records(text: str) -> list:
    """A log's records without their time and target, each with its level unless it is info."""
    shown = []
    for line in text.splitlines():
        found = re.match(r"^\[\S+ (\w+) [^\]]*\] (.*)$", line)
        if found and found.group(1) != "debug":
            shown.append(found.group(2) if found.group(1) == "info" else f"{found.group(1)}: {found.group(2)}")
    return shown


def show_fetched(requests, tree: pathlib.Path, bundle: pathlib.Path):
    """What the requests of one bundle fetched: a line per request, then the bytes in all and the entries asked for."""
    asked = [r for r in requests if r["path"] == "/" + bundle.relative_to(tree).as_posix()]
    say(f"  what it fetched of {bundle.name} ({bundle.stat().st_size:,} bytes):")
    for r in asked:
        say(f"    {r['method']} {r['path']}  {bundle_answer(r)}")
    entries = sorted(entries_asked_for(asked, bundle))
    say(f"    {sum(r.get('sent', 0) for r in asked):,} bytes in all: the directory, and the entries "
        f"{', '.join(entries) or '(none)'}")


def repair(env, service, root: pathlib.Path, tree: pathlib.Path, year: str) -> bool:
    """Deletes a client file and damages another, its size and last-write time kept, then runs the repair that the
    Apps & Features entry's Modify button starts, quietly: what it says, what it fetched, and whether the files are
    the bundle's again."""
    version = (root / "state" / f"LATEST-{year}").read_text().strip()
    bundle, _ = bundle_paths(tree, "player", year, version)
    install = root / "clients" / year
    deleted, damaged = install / "VantorPlayer.exe", install / "content" / "textures" / "pack007.bin"
    deleted.unlink()
    before = damaged.stat()
    damaged.write_bytes(bytes(before.st_size))
    os.utime(damaged, ns=(before.st_atime_ns, before.st_mtime_ns))
    say(f"  deleted {windows_path(deleted)}")
    say(f"  overwrote {windows_path(damaged)} with zeros, its size ({before.st_size:,} bytes) and last-write time kept")
    copy = root / "KorvalePlayerLauncher.exe"
    say(f"  {windows_path(copy)} --repair --quiet")
    service.clear_requests()
    started = time.monotonic()
    result = subprocess.run(["wine", str(copy), "--repair", "--quiet"], env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, errors="replace", timeout=300)
    for record in records(result.stderr):
        say(f"    {record}")
    said = [r for r in records(result.stderr) if r.startswith(("Korvale repaired ", "Korvale is intact "))]
    say(f"  exit code {result.returncode}, {time.monotonic() - started:.1f} s; the line it shows: "
        f"{said[-1] if said else '(none)'!r}")
    show_fetched(service.requests(), tree, bundle)
    differ, count = differing_files(bundle, install)
    say(f"  the {count} files of {bundle.name} are byte for byte in {windows_path(install)}" if not differ else
        f"  NOT the bundle's: {', '.join(differ)}")
    return result.returncode == 0 and bool(said) and said[-1].startswith("Korvale repaired 2 of ") and not differ


def publish_update(tree: pathlib.Path, kind: str, year: str) -> dict:
    """Publishes the next version of the kind and year: the installed bundle with one texture pack changed. Only
    that version and the one before it are kept on the service."""
    old = published_version(tree, kind, year)
    old_bundle, _ = bundle_paths(tree, kind, year, old)
    new = next_version(old)
    folder = DEMO / "bundle-source"
    shutil.rmtree(folder, ignore_errors=True)
    with zipfile.ZipFile(old_bundle) as z:
        z.extractall(folder)
    changed = "content/textures/pack011.bin"
    (folder / changed).write_bytes(os.urandom((folder / changed).stat().st_size))
    bundle = publish_bundle(str(tree), kind, year, new, str(folder))
    shutil.rmtree(folder)
    for stale in old_bundle.parent.glob("*.zip"):
        if stale not in (old_bundle, bundle):
            stale.unlink()
    return {"old": old, "new": new, "bundle": bundle, "changed": changed}


def wait_for_update_end(folder: pathlib.Path, before: set, timeout: float):
    """The log file of the watcher that started after `before`, once its background update has ended; None when no
    watcher got that far in time."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for log_file in set(folder.glob("watcher-*.log")) - before:
            if UPDATE_ENDED.search(log_file.read_text("utf-8", errors="replace")):
                return log_file
        time.sleep(0.2)
    return None


def show_background_update(update: dict, watcher_log, requests, tree: pathlib.Path, install: pathlib.Path,
                           marker: pathlib.Path) -> bool:
    """What the watcher did once its client had exited, and what the install holds now; True when the new version
    landed whole."""
    say()
    say(f"The background update: the service published {update['new']} {update['at']:.2f} s after the link was opened, "
        f"{'while the client ran' if update['client_ran'] else 'after the client had exited'} ({update['changed']} "
        "changed); the watcher's records once the client had exited:")
    if watcher_log is None:
        say("  the watcher's background update did not end in time")
        return False
    text = watcher_log.read_text("utf-8", errors="replace")
    for record in records(text):
        if "background update" in record or "client exited" in record:
            say(f"  {record}")
    bundle = update["bundle"]
    show_fetched(requests, tree, bundle)
    installed = marker.read_text().strip() if marker.exists() else "(no marker)"
    differ, count = differing_files(bundle, install)
    say(f"  {marker.name} = {installed}; " + (f"the {count} files of {bundle.name} are byte for byte in place"
                                               if not differ else f"NOT the bundle's: {', '.join(differ)}"))
    return f" to {update['new']} installed in " in text and installed == update["new"] and not differ


def click_again(env, build_next_link, service, log_folder: pathlib.Path, update: dict) -> bool:
    """The player's next click, once the update has landed: the same link through the shell, its requests and what
    its launch found. Its client ends at once; the demo waits for its watcher's end."""
    folder = DEMO / "next-click"
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "starts").mkdir(parents=True)
    stop, record = folder / "stop", folder / "client-record.json"
    stop.touch()
    click_env = {**env, "KORVALE_STANDIN_STOP": windows_path(stop), "KORVALE_STANDIN_RECORD": windows_path(record),
                 "KORVALE_STANDIN_RECORDS": windows_path(folder / "starts"),
                 "KORVALE_VOICE_RECORD": windows_path(folder / "voice-helper-record.json")}
    before = set(log_folder.glob("*.log"))
    service.clear_requests()
    link = build_next_link()
    opened = time.time()
    say()
    say("The player's next click, the same link through the shell once more; what it asked the service for:")
    with open(folder / "shell-stderr.txt", "w") as errors:
        shell = subprocess.Popen(["wine", "start", "/wait", link], env=click_env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=errors)
    try:
        code = shell.wait(timeout=300)
    except subprocess.TimeoutExpired:
        shell.kill()
        code = shell.wait()
    watcher_log = wait_for_update_end(log_folder, before, 120)
    requests = service.requests()
    for request in requests:
        say(f"  {request['time'] - opened:6.2f} s  {mask(request_line(request))}")
    launches = [p for p in set(log_folder.glob("launcher-*.log")) - before]
    found = [r for p in launches for r in records(p.read_text("utf-8", errors="replace"))
             if "already at" in r or "target version" in r]
    for line in found:
        say(f"  its launch: {line}")
    if watcher_log:
        ended = [r for r in records(watcher_log.read_text("utf-8", errors="replace")) if UPDATE_ENDED.search("] " + r)]
        say(f"  its watcher, once the client had exited: {ended[-1] if ended else '(nothing)'}")
    bundles = [r for r in requests if r["path"].endswith(".zip")]
    say(f"  the process the shell started exited with code {code}; the client " +
        ("started" if record.exists() else "did NOT start") + "; " +
        (f"{len(bundles)} bundle requests" if bundles else "no bundle was asked for"))
    return code == 0 and record.exists() and not bundles and any(f"already at {update['new']}" in r for r in found)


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
    root = local_appdata / "Korvale"
    tree = DEMO / "service"

    say(f"Publishing sample bundles and this build's launcher (version {VERSION}) into {tree} ...")
    exe = "VantorStudio.exe" if args.studio else "VantorPlayer.exe"
    title = "Vantor Studio (stand-in client)" if args.studio else "Vantor Player (stand-in client)"
    # The link's bundle is published again, as the next version, when this build's stand-in client is another.
    version = published_version(tree, kind, year)
    if version is None or stand_in_changed(bundle_paths(tree, kind, year, version)[0], exe):
        version = next_version(version)
        folder = DEMO / "bundle-source"
        make_bundle_folder(folder, exe, title, 24, 10 if args.studio else CLIENT_RUNS_FOR)
        publish_bundle(str(tree), kind, year, version, str(folder))
        shutil.rmtree(folder)
    first_kinds = [("player", "VantorPlayer.exe", "Vantor Player (stand-in client)", "2021")]
    if args.installer:
        first_kinds = [(k, e, t, y) for k, e, t in (
            ("player", "VantorPlayer.exe", "Vantor Player (stand-in client)"),
            ("studio", "VantorStudio.exe", "Vantor Studio (stand-in client)")) for y in ("2017", "2018", "2019", "2020", year)]
    for extra_kind, extra_exe, extra_title, extra_year in first_kinds:
        dest = tree / "setup" / ("studio/" if extra_kind == "studio" else "") / extra_year / "version.txt"
        if dest.exists():
            continue
        folder = DEMO / "bundle-source"
        make_bundle_folder(folder, extra_exe, extra_title, 2 if args.installer else 24)
        publish_bundle(str(tree), extra_kind, extra_year, "demo-3", str(folder))
        shutil.rmtree(folder)
    if not (tree / "version").exists():
        publish_global_version(str(tree), "demo-global-1")
    publish_launcher(str(tree), VERSION, str(BUILD / "KorvalePlayerLauncher.exe"))

    service = LocalService(str(tree), str(DEV_CA / "server.pem"), str(DEV_CA / "server.key"), quiet=True,
                           session_value=SESSION)
    # A steady 8 MB/s, so that the progress of a first install is visible for a few seconds.
    for bundle in tree.glob("setup/**/*.zip"):
        service.set_fault(f"/{bundle.relative_to(tree).as_posix()}", {"slow": {"bytes_per_second": 8_000_000,
                                                                            "chunk": 65536}})
    service.set_answer("/client/rpc-presence", website_json(PRESENCE))
    service.set_answer("/client/place-name", website_json({"name": "Obby Tower"}))
    service.start()
    say("Local HTTPS service on https://localhost:18443 (API), :18444 (website), :18445, :18446")

    display = Display(use_own=args.xvfb)
    if not (DEMO / "wineprefix" / "system.reg").exists():
        say("Creating a Wine prefix for the demo (the first time takes a little while) ...")
    wine = PrivateWine(DEMO / "wineprefix", local_appdata, {"DISPLAY": display.name})
    shutil.rmtree(DEMO / "discord", ignore_errors=True)
    peer = None if args.installer else DiscordPeer(wine, DEMO / "discord").start()
    if peer:
        say(r"Stand-in Discord client serving \\.\pipe\discord-ipc-0")
    record = DEMO / "client-record.json"
    record.unlink(missing_ok=True)
    voice_record = DEMO / "voice-helper-record.json"
    voice_record.unlink(missing_ok=True)
    starts = DEMO / "client-starts"
    shutil.rmtree(starts, ignore_errors=True)
    starts.mkdir()
    # As on a player's machine: the self-update check runs.
    env = wine.env({"KORVALE_LOG": "debug", "KORVALE_STANDIN_RECORD": windows_path(record),
                    "KORVALE_VOICE_RECORD": windows_path(voice_record),
                    "KORVALE_STANDIN_RECORDS": windows_path(starts), "LOCALAPPDATA": windows_path(local_appdata)},
                   drop=("KORVALE_NO_SELFUPDATE",))
    failed = False
    steps = iter(range(1, 10))

    # The first run, from the downloads folder.
    downloads = DEMO / "Downloads" / "KorvalePlayerLauncher.exe"
    downloads.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(BUILD / "KorvalePlayerLauncher.exe", downloads)
    first_command = ["--install", "--client", year] if args.installer else []
    first_title = "Korvale Installer" if args.installer else "Korvale"
    say()
    say(f"{next(steps)}. The player runs the downloaded bootstrapper once: "
        f"{' '.join([windows_path(downloads), *first_command])}")
    events, lines, first_output, first_shots = first_run(display, env, downloads, first_command, first_title,
                                                         screenshots, clock)
    for at, message in events:
        say(f"  {at:6.2f} s  {message}")
    failed |= any("launch pipeline failed" in m for _, m in events)
    copy = root / "KorvalePlayerLauncher.exe"
    say(f"  launcher copy: {windows_path(copy)} ({'present' if copy.exists() else 'MISSING'})")

    # What it registered, read back through the registry API.
    keys = [f"Software\\Classes\\{name}\\shell\\open\\command" for name in
            ("korvale-player", "korvale-studio", "Korvale.StudioFile")] + ["Software\\Classes\\.korvalevtm"]
    probe = subprocess.run(["wine", str(BUILD / "support" / "registry_probe.exe"), "dump", *keys], env=env,
                           capture_output=True, text=True)
    registered = json.loads(probe.stdout) if probe.returncode == 0 else {}
    say()
    say(f"{next(steps)}. The shell registration (HKEY_CURRENT_USER\\Software\\Classes):")
    for key in keys:
        value = (registered.get(key) or {}).get("")
        text = bytes.fromhex(value["data"]).decode("utf-16-le").rstrip("\0") if value else "(missing)"
        short = key.removeprefix("Software\\Classes\\")
        say(f"  {short} = {text}")
    entry = dump_entry(env)
    say(f"  Apps & Features entry (HKEY_CURRENT_USER\\{APPS_ENTRY}):")
    for name, text in entry.items() if entry else [("", "(missing)")]:
        say(f"    {name} = {text}")
    failed |= not entry
    # Wine 8 keeps the user's classes out of HKEY_CLASSES_ROOT, where its shell looks; Windows merges them.
    subprocess.run(["wine", str(BUILD / "support" / "registry_probe.exe"), "link-classes", "korvale-player",
                    "korvale-studio", "Korvale.StudioFile", ".korvalevtm"], env=env, capture_output=True)
    say("  (linked into HKEY_CLASSES_ROOT for Wine's shell, which does not merge the user's classes as Windows does)")

    # A file of the install deleted and another damaged: the repair mends them.
    first_year = year if args.installer else "2021"
    say()
    say(f"{next(steps)}. A client file deleted and another damaged, then the repair the Apps & Features entry's "
        "Modify button starts (quiet, so that no box waits for a click):")
    if (root / "state" / f"LATEST-{first_year}").exists():
        failed |= not repair(env, service, root, tree, first_year)
    else:
        say("  nothing is installed to repair")
        failed = True

    # A newer launcher on the service.
    if args.self_update:
        publish_launcher(str(tree), "34", str(LAUNCHER_34))
        say()
        say(f"{next(steps)}. The service now publishes launcher version 34 ({LAUNCHER_34.name}, FileVersion "
            f"{launcher_version(LAUNCHER_34)}); the launcher copy is {launcher_version(copy)}")

    # The link, opened through the shell.
    link = build_link(year, args.studio, args.modern)
    link_title = "Korvale Studio" if args.studio else "Korvale"
    say()
    say(f"{next(steps)}. The website's link, opened through the Windows shell (wine start, as a browser does):")
    say(f"  {mask(link)}")
    service.clear_requests()
    started_at = time.time()
    # Between the watcher's first presence refresh and the next one, 30 seconds later, a fourth player
    # joins the place.
    changed = {}

    def another_player():
        service.set_answer("/client/rpc-presence", website_json({**PRESENCE, "playing": 4}))
        changed["at"] = time.time() - started_at

    timer = threading.Timer(15, another_player)
    if peer and not args.studio:  # the editor's activity is sent once, never refreshed
        timer.start()
    log_folder = root / "launcher-logs"
    logs_before = set(log_folder.glob("*.log"))
    # A new version of the client comes out while the player plays: the watcher installs it once the client has
    # exited.
    publishing = {}

    def publish_while_the_client_runs():
        try:
            update = publish_update(tree, kind, year)
            update["at"] = time.time() - started_at
            update["client_ran"] = not any("] client exited" in p.read_text("utf-8", errors="replace")
                                           for p in set(log_folder.glob("watcher-*.log")) - logs_before)
            publishing["update"] = update
        except (OSError, ValueError, zipfile.BadZipFile) as e:
            publishing["error"] = str(e)

    publisher = threading.Thread(target=publish_while_the_client_runs)
    shell = shell_open(display, env, link, link_title, record, screenshots, clock,
                       on_client=publisher.start)
    if publisher.is_alive() or publishing:
        publisher.join()
    update = publishing.get("update")
    if peer and shell["client"] is not None:
        # The watcher follows the client until it exits, and then clears the activity.
        until = time.monotonic() + CLIENT_RUNS_FOR + 40
        while time.monotonic() < until and not any(e["event"] == "closed" for e in peer.events()):
            time.sleep(0.2)
    watcher_log = wait_for_update_end(log_folder, logs_before, CLIENT_RUNS_FOR + 90) if update else None
    timer.cancel()
    changed_at = changed.get("at")
    discord_events = peer.events() if peer else []
    requests = service.requests()
    first_logs = set(log_folder.glob("*.log")) - logs_before

    say("  The shell started the registered command; what it did, as the service and the screen saw it:")
    timeline = [(0.0, "the shell opens the link")]
    timeline += [(r["time"] - started_at, request_line(r)) for r in requests]
    if update:
        timeline.append((update["at"], f"the service has published {update['new']} of the client, which "
                         + ("still runs" if update["client_ran"] else "has exited already")))
    elif "error" in publishing:
        say(f"  the next version could not be published: {publishing['error']}")
    for key, text in (("window", "the launcher's window is on screen"), ("client", "the client has started"),
                      ("ended", f"the process the shell started has exited (code {shell['code']})")):
        if shell[key] is not None:
            timeline.append((shell[key] - shell["opened"], text))
    for at, text in sorted(timeline, key=lambda item: item[0]):
        say(f"  {at:6.2f} s  {mask(text)}")
    # What the shell, the launch and its watcher wrote there, read once the watcher has ended.
    shell["errors"] = shell["errors"].read_text(errors="replace").strip()
    if shell["errors"]:
        say(f"  the shell said: {shell['errors']}")
    started = json.loads(record.read_text()) if record.exists() else None
    failed |= started is None

    if args.self_update:
        old = root / "bootstrapper.old.exe"
        say()
        say("The self-update swapped the launcher copy and restarted the launch through it:")
        say(f"  KorvalePlayerLauncher.exe   FileVersion {launcher_version(copy)}")
        say(f"  bootstrapper.old.exe        " + (f"FileVersion {launcher_version(old)}" if old.exists() else "(missing)"))
        downloads = sorted(p.name for p in root.glob("bootstrapper.update*"))
        say(f"  update downloads left       {', '.join(downloads) if downloads else 'none'}")
        say(f"  the published launcher is signed by the development certificate, which this build's "
            f"KORVALE_LAUNCHER_SIGNER names; the copy took it only after checking that")
        checks = sum(1 for r in requests if r["path"] == "/setup/launcher/version.txt")
        say(f"  launcher version checks: {checks} (the restarted copy, with KORVALE_NO_SELFUPDATE=1, did not check again)")
        if started:
            marker = started['environment'].get('KORVALE_NO_SELFUPDATE')
            say("  the client's environment " + ("has no KORVALE_NO_SELFUPDATE" if marker is None else
                                                f"has KORVALE_NO_SELFUPDATE={marker!r}")
                + " (the restarted copy read it once and removed it, so what it starts checks again)")
        inject = root / "inject.log"
        last = inject.read_text().splitlines()[-1] if inject.exists() else ""
        say(f"  the client start was logged by the new copy: {last}")
        failed |= launcher_version(copy) != "34.0.0.0"

    if update:
        install = root / ("Studio" if args.studio else "clients") / year
        marker = root / "state" / (f"LATEST-studio-{year}" if args.studio else f"LATEST-{year}")
        landed = show_background_update(update, watcher_log, requests, tree, install, marker)
        failed |= not landed
        if landed:
            failed |= not click_again(env, lambda: build_link(year, args.studio, args.modern), service, log_folder,
                                      update)
    if peer:
        peer.stop()
    service.stop()
    wine.close()
    display.close()

    say()
    say(f"Installed under {root} (%LOCALAPPDATA%\\Korvale):")
    for path in sorted(root.rglob("*")):
        depth = len(path.relative_to(root).parts)
        if depth <= 3 and "content" not in path.parts:
            say(f"  {path.relative_to(root)}")
    state = root / "state"
    for marker in sorted(state.glob("*")) if state.exists() else []:
        if marker.suffix == ".entries":
            # The entry record: a heading line, then one line per file the install wrote.
            say(f"  {marker.relative_to(root)}: {len(marker.read_text().splitlines()) - 1} files recorded")
        else:
            say(f"  {marker.relative_to(root)} = {marker.read_text()}")
    say()
    if started:
        say("The client was started by the watcher with:")
        say(f"  arguments: {mask(json.dumps(started['arguments']))}")
        say(f"  working folder: {started['working_directory']}")
        handed = sorted(name for name in ("KORVALE_VOICE_TICKET", "KORVALE_RPC_TOKEN", "KORVALE_MODERN_JOIN_PLACE_ID")
                        if name in started["environment"])
        say(f"  handed-over variables it can see: {handed or 'none'}")
        if args.modern:
            if shell["branded"]:
                at, title = shell["branded"]
                say(f"  its window, retitled by the branding watcher {at:.2f} s after the link was opened: {title!r}")
            else:
                say("  its window was not retitled by the branding watcher")
                failed = True
        if args.modern:
            failed |= not show_voice_helper(voice_record, started)
    else:
        say("The client was not started.")
    inject = root / "inject.log"
    if inject.exists():
        say(f"Launch log {inject}:")
        for line in inject.read_text().splitlines()[-4:]:
            say(f"  {line}")
    failed |= not show_log_files(log_folder, first_logs)
    stores = sorted((local_appdata / "Vantor" / "LocalStorage").glob("*_VantorCookies.dat"))
    for store in stores:
        say(f"Session store (DPAPI-protected, {store.stat().st_size} bytes): {store}")
    say()
    if peer:
        show_discord(discord_events, started_at, changed_at)
    if args.modern:
        show_join(local_appdata, starts)
    say("Screenshots:")
    for shot in dict.fromkeys(first_shots + shell["shots"]):
        say(f"  {shot}")
    (DEMO / "launcher.log").write_text("\n".join(lines) + "\n")
    say(f"Log of the first run: {DEMO / 'launcher.log'}")

    # What the programs wrote, searched for the link's ticket before anything was masked.
    scan = SecretScan("demo")
    scan.register(LAUNCH_TICKET, TICKET)
    scan.register(VOICE_TICKET, VOICE)
    scan.register(SESSION_COOKIE, SESSION)
    scan.collect("the first run's standard error", first_output)
    scan.collect("the shell's standard error", shell["errors"])
    for place in (root, local_appdata / "Vantor", record, starts, DEMO / "discord", DEMO / "next-click"):
        scan.watch(place)
    leaks = scan.findings()
    say()
    if leaks:
        say("Secrets where they do not belong:")
        for leak in leaks:
            say(f"  {mask(leak)}")
    else:
        say("Secret scan: the link's ticket, its voice ticket and the session cookie appear in no log, launch log, "
            "store or Discord frame; the ticket at most on the command line of a client of an older generation, the "
            "voice ticket only in the voice helper's environment.")
    if args.uninstall:
        failed |= not uninstall(local_appdata)
    return 1 if failed or leaks else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--studio", action="store_true", help="open Korvale Studio from a korvale-studio link")
    parser.add_argument("--installer", action="store_true", help="installer mode: install every year, start nothing")
    parser.add_argument("--modern", action="store_true", help="a modern (2026) link, signed in through the store")
    parser.add_argument("--year", help="client year to install (default 2021, 2026 with --modern)")
    parser.add_argument("--xvfb", action="store_true", help="use an Xvfb of our own even when DISPLAY is set")
    parser.add_argument("--fresh", action="store_true", help="forget earlier installs first (cold path)")
    parser.add_argument("--self-update", action="store_true",
                        help="publish a newer launcher (version 34) before the link: shows the swap and the restart")
    parser.add_argument("--uninstall", action="store_true",
                        help="end by uninstalling (quiet, as Settings > Apps does) and show that nothing is left")
    args = parser.parse_args()
    args.year = args.year or ("2026" if args.modern else "2021")
    if not re.fullmatch(r"20(0[89]|[12][0-9]|30)", args.year):
        parser.error("--year must be 2008 to 2030")
    if args.fresh:
        shutil.rmtree(DEMO / "profile", ignore_errors=True)
    sys.exit(run(args))


if __name__ == "__main__":
    main()
