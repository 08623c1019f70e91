"""Stopping the launcher under Wine at a named point of its work and killing it there, as a crash or a closed
laptop would."""

import os
import signal
import subprocess
import threading


def killed_at(wine, point, env, self_update=False, program=None, args=()):
    """Runs the launcher (the build's, or the given copy) until it stops at the point, then kills it; its
    standard error up to there."""
    env = wine.env({**env, "KORVALE_TEST_PAUSE_AT": point}, drop=("KORVALE_NO_SELFUPDATE",) if self_update else ())
    process = subprocess.Popen(["wine", str(program or wine.launcher), *args], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
    lines, reached = [], threading.Event()

    def read():
        for line in process.stderr:
            lines.append(line)
            if line.strip() == f"test pause at {point}":
                reached.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        reached.wait(timeout=120)
        assert reached.is_set(), f"never reached {point}:\n{''.join(lines)}"
    finally:
        os.kill(process.pid, signal.SIGKILL)
        process.wait(timeout=30)
        reader.join(timeout=30)
    # Wine ends the Windows process with the Unix one: its handles are closed, nothing more is written.
    return "".join(lines)
