"""Running the presence watcher mode directly on the stand-in client, and what the tests compare with."""

import json
import pathlib
import re
import shutil
import subprocess
import time

from conftest import BUILD, windows_path


def build_setting(name):
    cache = (BUILD / "CMakeCache.txt").read_text("utf-8")
    return re.search(rf"^{name}:STRING=(.*)$", cache, re.M).group(1)


APP_ID = build_setting("KORVALE_DISCORD_APP_ID")
API_HOST = build_setting("KORVALE_API_HOST")
WEBSITE_HOST = build_setting("KORVALE_WEBSITE_HOST")
DOMAIN = build_setting("KORVALE_SERVICE_DOMAIN")
ICON = f"https://{API_HOST}/setup/rpc/icon.png"
SITE = f"https://{DOMAIN}"
WEBSITE = f"https://{WEBSITE_HOST}"
PRESENCE_UA = f"KorvaleBootstrapper/0.1 (+https://{DOMAIN})"
NONCE = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
HANDED_OVER = ("KORVALE_VOICE_TICKET", "KORVALE_RPC_TOKEN", "KORVALE_MODERN_JOIN_PLACE_ID")
DEEPLINK = "vantor://experiences/start?placeId="


def compact(document) -> bytes:
    """The bytes the watcher writes: compact JSON, keys in ascending order, UTF-8 as it is."""
    return json.dumps(document, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode("utf-8")


def play_activity(start, name=None, creator=None, icon=None, join=None, party=None):
    details = name if name is not None else "Playing Korvale"
    assets = {"large_image": icon or ICON, "large_text": details}
    if icon:
        assets.update(small_image=ICON, small_text="Korvale")
    activity = {"assets": assets, "buttons": [{"label": "Join Game", "url": join or SITE}], "details": details,
                "state": f"by {creator}" if creator is not None else "Playing on Korvale",
                "timestamps": {"start": start}}
    if party:
        activity["party"] = {"id": party[0], "size": [party[1], party[2]]}
    return activity


def studio_activity(start, place_name=None):
    return {"assets": {"large_image": ICON, "large_text": "Korvale"},
            "buttons": [{"label": "Visit Korvale", "url": SITE}], "details": "Korvale Studio",
            "state": f"Editing {place_name}" if place_name else "In the editor", "timestamps": {"start": start}}


def handshake_frame_ok(frame):
    assert frame.opcode == 0 and frame.length == len(frame.payload)
    assert frame.payload == compact({"client_id": APP_ID, "v": 1})


def check_command(frame, pid, activity):
    """A SET_ACTIVITY frame: a fresh version-4 nonce, the watcher's pid, exactly this activity."""
    assert frame.opcode == 1 and frame.length == len(frame.payload), frame
    nonce = frame.json()["nonce"]
    assert NONCE.fullmatch(nonce), nonce
    assert frame.payload == compact({"args": {"activity": activity, "pid": pid}, "cmd": "SET_ACTIVITY",
                                     "nonce": nonce}), frame.payload.decode("utf-8", "replace")
    return nonce


def activity_start(frame):
    return frame.json()["args"]["activity"]["timestamps"]["start"]


def close_frame_ok(frame):
    assert frame.opcode == 2 and frame.payload == b"{}"


def wait_for(condition, what, log=lambda: "", timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}; log:\n{log()}")


class Watcher:
    """KorvalePlayerLauncher.exe --rpc-play/--rpc-studio on a copy of the stand-in client."""

    def __init__(self, wine, folder: pathlib.Path, mode="play", args=(), env=None, script=None, drop=(), cwd=None,
                 via=None, client_folder=None, client_windows_folder=None):
        self.folder = pathlib.Path(folder)
        self.client_folder = pathlib.Path(client_folder) if client_folder else self.folder / "client"
        self.client_folder.mkdir(parents=True, exist_ok=True)
        self.client = self.client_folder / "VantorPlayer.exe"
        shutil.copy(wine.support / "stand_in_client.exe", self.client)
        self.stop_file = self.folder / "stop"
        self.records_folder = self.folder / "records"
        self.records_folder.mkdir(exist_ok=True)
        self.log_file = self.folder / "watcher-stderr.txt"
        full_env = {"KORVALE_LOG": "debug", "KORVALE_STANDIN_STOP": windows_path(self.stop_file),
                    "KORVALE_STANDIN_RECORDS": windows_path(self.records_folder), **(env or {})}
        if script is not None:
            full_env["KORVALE_STANDIN_SCRIPT"] = json.dumps(script)
        self.started_at = time.time()
        wine.note_arguments(args)
        # A client folder in the prefix's own drive can be named by its C: path.
        client = client_windows_folder + "\\VantorPlayer.exe" if client_windows_folder else windows_path(self.client)
        command = ["wine", str(wine.launcher), f"--rpc-{mode}", client, *args]
        if via is not None:
            # Through a Windows parent that starts the watcher without the named variables.
            line = " ".join(f'"{a}"' if " " in a else a for a in [windows_path(wine.launcher), *command[2:]])
            full_env.update(KORVALE_RAW_PROGRAM=windows_path(wine.launcher), KORVALE_RAW_COMMAND_LINE=line,
                            KORVALE_RAW_UNSET=";".join(via))
            command = ["wine", str(wine.support / "rawrun.exe")]
        # The client inherits the standard handles: a file, not a pipe, so nobody waits on them.
        with open(self.log_file, "w") as log:
            self.process = subprocess.Popen(command, env=wine.env(full_env, drop), stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=log, text=True, cwd=cwd)

    def log(self):
        return self.log_file.read_text("utf-8", errors="replace")

    def wait_log(self, text, count=1, timeout=60):
        wait_for(lambda: self.log().count(text) >= count, repr(text), self.log, timeout)

    def pid(self):
        self.wait_log("rpc watcher pid ")
        return int(re.search(r"rpc watcher pid (\d+)", self.log()).group(1))

    def records(self):
        """Every start of the client (the first and any handed-over join), oldest first."""
        found = []
        for path in self.records_folder.glob("*.json"):
            try:
                found.append((path.stat().st_mtime_ns, json.loads(path.read_text("utf-8"))))
            except ValueError:
                continue  # still being written
        return [record for _, record in sorted(found, key=lambda item: item[0])]

    def wait_client(self, count=1, timeout=60):
        wait_for(lambda: len(self.records()) >= count, f"{count} client start(s)", self.log, timeout)
        return self.records()

    def finish(self, timeout=90):
        """Lets the client exit and waits for the watcher to end; returns its log."""
        self.stop_file.touch()
        return self.wait_exit(timeout)

    def wait_exit(self, timeout=90):
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError(f"the watcher did not end; log:\n{self.log()}")
        # -9: the process was killed (Wine's server kills an ending process that has not left within a second).
        assert code == 0, f"the watcher ended with exit code {code}; log:\n{self.log()}"
        return self.log()

    def kill(self):
        self.stop_file.touch()
        if self.process.poll() is None:
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
