#!/usr/bin/env python3
"""Startup to first frame and CPU while animating for the installer window, beside a Dear ImGui window that
only clears itself every 16 ms (bench/window_floor.cpp), both under Wine on a virtual X display.

    /usr/bin/python3 bench/window_bench.py [--runs 5] [--seconds 5] [--starts 3]

The launcher runs in installer mode with the global version request stalled by the local service, so it sits
in Pending with the sweep moving. The "at rest" row runs it with nothing published: the launch fails at once
and the window holds the failure text, a frame that does not change. CPU is the process's own user + system
time over the window, and the wineserver's and the X server's share beside it. The first frame varies more
from start to start than CPU does from run to run, so each round also starts each program --starts more
times, stopping it at its first frame. Needs a dev build with bench/
built (bench/window_floor.exe) and scripts/setup's development CA. Not part of the test run.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "tests"))

from conftest import DEV_CA, PrivateWine  # noqa: E402
from local_service import LocalService  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
MARKER = "first frame shown"


def cpu_seconds(pid: int) -> float:
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def process_of(proc: subprocess.Popen, name: str) -> int:
    """The Windows program's process: the wine launcher becomes it by exec, or else started it as a child."""
    for pid in [proc.pid] + [int(p) for p in os.listdir("/proc") if p.isdigit()]:
        try:
            stat = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            if (pid == proc.pid or int(stat[1]) == proc.pid) and \
                    name.encode() in pathlib.Path(f"/proc/{pid}/cmdline").read_bytes():
                return pid
        except OSError:
            pass
    raise SystemExit(f"no process runs {name}")


def start_display() -> tuple[subprocess.Popen, str]:
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        return server, ":" + pipe.readline().strip()


def run_once(program: pathlib.Path, args: list, env: dict, seconds: float,
             servers: dict) -> tuple[float, dict | None]:
    """Seconds from start to the first frame, and CPU seconds per second of each process while it animates
    (none when seconds is 0: the program is stopped at its first frame)."""
    start = time.monotonic()
    proc = subprocess.Popen(["wine", str(program), *args], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        for line in proc.stderr:
            if MARKER in line:
                break
        else:
            raise SystemExit(f"{program.name} ended without showing a frame")
        first_frame = time.monotonic() - start
        if seconds == 0:
            return first_frame, None
        os.set_blocking(proc.stderr.fileno(), False)
        time.sleep(1.0)  # past start-up work
        pids = {"process": process_of(proc, program.name), **servers}
        before = {k: cpu_seconds(p) for k, p in pids.items()}
        t0 = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - t0
        load = {k: (cpu_seconds(p) - before[k]) / elapsed for k, p in pids.items()}
        return first_frame, load
    finally:
        proc.kill()
        proc.wait()


def measure(build: pathlib.Path, runs: int, seconds: float, starts: int) -> dict:
    """Median seconds to the first frame and CPU load per process, by program ("floor", "launcher", "at rest")."""
    floor = build / "bench" / "window_floor.exe"
    if not floor.exists():
        raise SystemExit(f"{floor} is missing: build with bench/ included")
    with tempfile.TemporaryDirectory(prefix="korvale-window-bench-") as tmp:
        tmp = pathlib.Path(tmp)
        xvfb, display = start_display()
        service = LocalService(str(tmp / "service"), str(DEV_CA / "server.pem"), str(DEV_CA / "server.key"),
                               quiet=True)
        service.start()
        # A prefix of the run's own whose desktop lives on the bench display from the first window on.
        wine = PrivateWine(tmp / "prefix", tmp / "Local", {"DISPLAY": display})
        env = wine.env({"KORVALE_LOG": "warn,Korvale_bootstrapper::ui=debug"})
        try:
            servers = {"wineserver": wine.server.pid, "Xvfb": xvfb.pid}
            launcher = build / "KorvalePlayerLauncher.exe"
            stalled = {"/version": {"stall_after_head": 3600}}
            programs = (("floor", floor, [], {}), ("launcher", launcher, ["--install"], stalled),
                        ("at rest", launcher, [], {}))
            # Runs alternate between the programs, so a machine that slows down or speeds up over the bench
            # weighs on each of them alike.
            samples = {name: [] for name, *_ in programs}
            for _ in range(runs):
                for run_seconds in [seconds] + [0] * starts:
                    for name, program, extra, faults in programs:
                        service.clear_faults()
                        for path, fault in faults.items():
                            service.set_fault(path, fault)
                        samples[name].append(run_once(program, extra, env, run_seconds, servers))
            results = {}
            for name, measured in samples.items():
                loads = [r[1] for r in measured if r[1] is not None]
                results[name] = (statistics.median(r[0] for r in measured),
                                 {k: statistics.median(load[k] for load in loads) for k in loads[0]})
        finally:
            service.stop()
            wine.close()
            xvfb.terminate()
            xvfb.wait()
    return results


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--starts", type=int, default=3, help="first-frame-only starts per program and round")
    parser.add_argument("--build", default=str(ROOT / "build" / "bench"),
                        help="build folder (default build/bench, the optimised dev build)")
    args = parser.parse_args()
    results = measure(pathlib.Path(args.build), args.runs, args.seconds, args.starts)

    print(f"{'':>10} {'first frame s':>14} {'CPU process %':>14} {'wineserver %':>13} {'Xvfb %':>7} {'total %':>8}")
    for name, (first, load) in results.items():
        total = sum(load.values())
        print(f"{name:>10} {first:>14.3f} {100 * load['process']:>14.1f} {100 * load['wineserver']:>13.1f} "
              f"{100 * load['Xvfb']:>7.1f} {100 * total:>8.1f}")
    (f_first, f_load), (l_first, l_load) = results["floor"], results["launcher"]
    print(f"{'ratio':>10} {l_first / f_first:>14.2f} {l_load['process'] / f_load['process']:>14.2f} "
          f"{'':>13} {'':>7} {sum(l_load.values()) / sum(f_load.values()):>8.2f}")
    print(f"medians: first frame of {args.runs * (1 + args.starts)} starts, CPU of {args.runs} runs of "
          f"{args.seconds:g} s, per program")


if __name__ == "__main__":
    main()
