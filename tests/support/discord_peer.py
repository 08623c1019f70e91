"""Runs the Discord peer stand-in (discord_peer.exe) under Wine and reads back what it received."""

import json
import pathlib
import subprocess
import time


class Frame:
    def __init__(self, event):
        self.connection = event["connection"]
        self.opcode = event["opcode"]
        self.length = event["length"]
        self.payload = bytes.fromhex(event["payload_hex"])
        self.time = event["time"]

    def json(self):
        return json.loads(self.payload.decode("utf-8"))

    def __repr__(self):
        return f"Frame(connection={self.connection}, opcode={self.opcode}, payload={self.payload!r})"


class DiscordPeer:
    """One peer serving \\\\.\\pipe\\discord-ipc-N. `reply` chooses how it answers the handshake."""

    def __init__(self, wine, folder: pathlib.Path, pipe=0, reply="ok"):
        self.wine = wine
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.record = self.folder / "peer-record.jsonl"
        self.control = self.folder / "peer-control"
        self.control.mkdir(exist_ok=True)
        self.pipe = pipe
        self.reply = reply
        self.process = None

    def start(self, timeout=60):
        from conftest import note_lost_start, windows_path

        ready = lambda: any(e["event"] == "ready" for e in self.events())  # noqa: E731
        for attempt in range(2):
            self.process = self.wine.start(self.wine.support / "discord_peer.exe",
                                           [windows_path(self.record), "--pipe", str(self.pipe), "--reply",
                                            self.reply, "--control", windows_path(self.control)],
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
            # A busy machine can take long to start it; the peer serves until told to stop.
            self.wait_for(lambda: ready() or self.process.poll() is not None, "the peer's pipe", timeout)
            if ready():
                return self
            # Wine, under load, may end a start with exit code 1 before the program ran: once more.
            if attempt == 1 or self.process.returncode != 1 or self.events():
                break
            note_lost_start("the Discord peer")
        raise AssertionError(f"the peer ended with exit code {self.process.returncode} before it served its pipe; "
                             f"peer events: {self.events()}")

    def events(self):
        if not self.record.exists():
            return []
        lines = self.record.read_text("utf-8").splitlines()
        # The last line may still be half written.
        return [json.loads(line) for line in lines if line.endswith("}")]

    def frames(self, connection=None):
        return [Frame(e) for e in self.events()
                if e["event"] == "frame" and (connection is None or e["connection"] == connection)]

    def frames_of(self, connection, count, timeout=30):
        """The connection's frames, once it holds this many: the peer may write a frame down a moment after the
        watcher has logged sending it."""
        self.wait_for(lambda: len(self.frames(connection)) >= count, f"{count} frames on connection {connection}",
                      timeout)
        return self.frames(connection)

    def commands(self):
        return [f for f in self.frames() if f.opcode == 1]

    def wait_closed(self, connection=None, timeout=30):
        """Until the client end of a connection (by default: any) has gone, so every frame is recorded."""
        self.wait_for(lambda: any(e["event"] == "closed" and (connection is None or e["connection"] == connection)
                                  for e in self.events()), "the client to let the pipe go", timeout)

    def restart(self, timeout=30):
        """Drops the connected client, as a Discord client that restarts does, and serves a new pipe."""
        before = sum(1 for e in self.events() if e["event"] == "restart")
        (self.control / "restart").touch()
        self.wait_for(lambda: sum(1 for e in self.events() if e["event"] == "restart") > before, "the restart",
                      timeout)

    def stop(self, timeout=30):
        if self.process is None:
            return
        (self.control / "stop").touch()
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=timeout)
        self.process = None

    def wait_for(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}; peer events: {self.events()}")
