"""Stopping the launcher under Wine at a named point of its work and killing it there, as a crash or a closed
laptop would."""

import os
import pathlib
import signal
import subprocess
import threading
import time

from conftest import note_lost_start


def stopped_at(point, env, program, args):
    """The launcher started and run until it stops at the point, ends, or 120 s pass: the process,
    the reader of its standard error, the lines read and whether it stopped at the point."""
    process = subprocess.Popen(["wine", str(program), *args], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
    lines, reached = [], threading.Event()

    def read():
        for line in process.stderr:
            lines.append(line)
            if line.strip() == f"test pause at {point}":
                reached.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    deadline = time.monotonic() + 120
    while not reached.wait(timeout=0.1) and process.poll() is None and time.monotonic() < deadline:
        pass
    if not reached.is_set() and process.poll() is not None:
        reader.join(timeout=30)
    return process, reader, lines, reached.is_set()


def killed_at(wine, point, env, self_update=False, program=None, args=()):
    """Runs the launcher (the build's, or the given copy) until it stops at the point, then kills it; its
    standard error up to there."""
    env = wine.env({**env, "KORVALE_TEST_PAUSE_AT": point}, drop=("KORVALE_NO_SELFUPDATE",) if self_update else ())
    program = program or wine.launcher
    process, reader, lines, reached = stopped_at(point, env, program, args)
    if not reached and process.returncode == 1 and not lines:
        # Ended with 1 before saying anything, not even the pause: a start Wine lost, made once more.
        note_lost_start(pathlib.PureWindowsPath(str(program)).name)
        process, reader, lines, reached = stopped_at(point, env, program, args)
    try:
        state = "still running" if process.poll() is None else f"ended with {process.returncode}"
        assert reached, f"never reached {point} ({state}):\n{''.join(lines)}"
    finally:
        if process.poll() is None:
            os.kill(process.pid, signal.SIGKILL)
        process.wait(timeout=30)
        reader.join(timeout=30)
    # Wine ends the Windows process with the Unix one: its handles are closed, nothing more is written.
    return "".join(lines)
