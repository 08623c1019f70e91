"""The servers that a test run's workers start (wineservers, Xvfb), each noted in a file of the run's folder of
them (KORVALE_TEST_SERVERS) for as long as it runs: a worker that dies hard cannot stop its own, and the run
ends whatever is left of them at its end.

    python3 server_notes.py end FOLDER    ends every server the folder still notes, says so, removes the folder
"""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

FOLDER = "KORVALE_TEST_SERVERS"


def note(kind: str, pid: int, prefix: str = "") -> pathlib.Path | None:
    """Notes a running server; returns its note, to be forgotten when the server has been stopped."""
    folder = os.environ.get(FOLDER)
    if not folder:
        return None
    path = pathlib.Path(folder) / f"{kind}-{pid}"
    path.write_text(f"{kind}\t{pid}\t{prefix}\n", "utf-8")
    return path


def forget(path: pathlib.Path | None):
    if path is not None:
        path.unlink(missing_ok=True)


def running_as(pid: int, kind: str) -> bool:
    """Whether the process is still this server (and not another program that got its number since)."""
    try:
        name = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return False
    return name == kind or (kind == "wineserver" and name.startswith("wineserver"))


def end(folder: pathlib.Path) -> list[str]:
    ended = []
    for path in sorted(folder.glob("*")):
        kind, pid, prefix = (path.read_text("utf-8").rstrip("\n").split("\t") + ["", ""])[:3]
        pid = int(pid)
        if kind == "wineserver" and prefix and os.path.isdir(prefix):
            # The server's own way to end: its programs with it.
            subprocess.run(["wineserver", "-k"], env={**os.environ, "WINEPREFIX": prefix},
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if running_as(pid, kind):
            os.kill(pid, signal.SIGTERM)
            deadline = time.monotonic() + 10
            while running_as(pid, kind) and time.monotonic() < deadline:
                time.sleep(0.1)
            if running_as(pid, kind):
                os.kill(pid, signal.SIGKILL)
            ended.append(f"{kind} {pid}" + (f" of {prefix}" if prefix else ""))
        path.unlink()
    shutil.rmtree(folder, ignore_errors=True)
    return ended


def main(argv):
    if len(argv) != 3 or argv[1] != "end":
        print(__doc__, file=sys.stderr)
        return 2
    for server in end(pathlib.Path(argv[2])):
        print(f"ended {server}, which a worker left running", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
