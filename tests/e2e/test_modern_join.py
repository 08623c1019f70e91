"""Handing the place join to the modern client under Wine: the client's own logs decide whether the
watcher forwards the deeplink, and which way."""

import os
import pathlib
import re
import shutil
import time

import pytest

from conftest import run_wine, windows_path
from watching import DEEPLINK, HANDED_OVER, Watcher

MODERN = ["--app", "-b", "0", "--rloc", "en_us", "--gloc", "en_us"]
JOIN = DEEPLINK + "1818"
REACHED = "2026 client reached LuaApp; forwarding the place join"
JOINED = "2026 client joined from the deeplink"
NOT_JOINED = "2026 client did not join from the deeplink; forwarding the place join"
FORWARDED = "forwarded modern place join for place 1818"
SKIPPED = "client did not reach LuaApp; skipped automatic join for place 1818"


def record(level, message):
    """How a record of the watcher reads in its log, after the time."""
    return f" {level} Korvale_bootstrapper::rpc] {message}\n"


@pytest.fixture
def modern(wine, tmp_path, profile):
    started = []

    def start(script, name="join", **options):
        env = {"KORVALE_MODERN_JOIN_PLACE_ID": "1818", **profile.env, **options.pop("env", {})}
        started.append(Watcher(wine, tmp_path / name, args=MODERN, env=env, script=script, **options))
        return started[-1]

    yield start
    for watcher in started:
        watcher.kill()


def logs_folder(profile):
    folder = profile.local_appdata / "Vantor" / "logs"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def test_a_client_that_joins_by_itself_gets_nothing_forwarded(modern):
    watcher = modern([{"log": "[FLog::Output] stage:LuaApp)"}, {"sleep": 1.5},
                      {"log": "[FLog::Output] Joining game 1818"}])
    watcher.wait_log(JOINED)
    log = watcher.finish()
    assert log.index(record("info", REACHED)) < log.index(record("info", JOINED))
    assert " error " not in log and "forwarded" not in log
    (start,) = watcher.records()
    assert start["arguments"] == MODERN + ["--deeplink", JOIN]


def test_a_client_that_never_joins_gets_the_deeplink_again_after_thirty_seconds(modern, profile):
    watcher = modern([{"log": "stage:LuaApp)"}])
    watcher.wait_log(REACHED)
    reached = time.monotonic()
    watcher.wait_log(FORWARDED, timeout=60)
    assert 29 <= time.monotonic() - reached < 40
    first, second = watcher.wait_client(2)
    log = watcher.finish()
    assert log.index(record("warning", NOT_JOINED)) < log.index(record("info", FORWARDED))
    # The second start: the deeplink alone, in the client's folder, without the handed-over variables.
    assert first["arguments"] == MODERN + ["--deeplink", JOIN]
    assert second["arguments"] == [JOIN]
    assert second["working_directory"].rstrip("\\").lower() == windows_path(watcher.client_folder).lower()
    assert not any(name in second["environment"] for name in HANDED_OVER)
    # A plain start: the launch log has the first start's line only.
    lines = (profile.root / "inject.log").read_text("utf-8").splitlines()
    assert [line for line in lines if "plain-spawn" in line] == [lines[0]]


@pytest.mark.parametrize("code, status", [(3, "exit code: 3"), (-1073741819, "exit code: 0xc0000005")])
def test_a_client_that_exits_before_lua_app_is_skipped_with_its_status(modern, code, status):
    watcher = modern([{"sleep": 1}, {"exit": code}])
    log = watcher.wait_exit()
    assert log.index(record("warning", f"2026 client exited before LuaApp (status {status})")) < \
        log.index(record("error", SKIPPED))
    assert len(watcher.records()) == 1
    assert "forwarded" not in log


def test_a_client_that_exits_during_the_second_wait_gets_the_deeplink_at_once(modern):
    watcher = modern([{"log": "stage:LuaApp)"}, {"sleep": 3}, {"exit": 0}])
    watcher.wait_log(REACHED)
    reached = time.monotonic()
    watcher.wait_log(FORWARDED, timeout=30)
    assert time.monotonic() - reached < 10
    log = watcher.wait_exit()
    assert NOT_JOINED not in log
    assert [r["arguments"] for r in watcher.wait_client(2)] == [MODERN + ["--deeplink", JOIN], [JOIN]]


@pytest.fixture
def vantor_handler(wine, tmp_path):
    """A program registered for the client's deeplinks, as an installed client would be. Wine's shell looks
    URL schemes up among the machine's classes only, so the key goes there (the prefix is the run's own)."""
    handler = tmp_path / "handler" / "VantorPlayer.exe"
    handler.parent.mkdir()
    shutil.copy(wine.support / "stand_in_client.exe", handler)
    key = "HKCR\\vantor"

    def reg(*args):
        result = run_wine("reg", list(args), wine.env(), timeout=60)
        assert result.returncode == 0, result.stderr

    reg("add", key, "/ve", "/d", "URL:vantor", "/f")
    reg("add", key, "/v", "URL Protocol", "/d", "", "/f")
    reg("add", key + "\\shell\\open\\command", "/ve", "/d", f'"{windows_path(handler)}" "%1"', "/f")
    yield handler
    run_wine("reg", ["delete", key, "/f"], wine.env(), timeout=60)


def test_without_the_client_executable_the_shell_from_the_system_folder_opens_the_deeplink(
        wine, modern, tmp_path, vantor_handler, secret_scan):
    # A program named like the shell in the watcher's working folder must never be the one started.
    decoy = tmp_path / "cwd"
    decoy.mkdir()
    shutil.copy(wine.support / "stand_in_client.exe", decoy / "cmd.exe")
    secrets = {"KORVALE_RPC_TOKEN": secret_scan.rpc_token(), "KORVALE_VOICE_TICKET": secret_scan.voice_ticket()}
    watcher = modern([{"log": "stage:LuaApp)"}], cwd=decoy, env=secrets)
    watcher.wait_log(REACHED)
    os.rename(watcher.client, watcher.client.with_suffix(".gone"))
    watcher.stop_file.touch()
    watcher.wait_log(FORWARDED, timeout=30)
    log = watcher.wait_exit()
    assert re.search(r" warning Korvale_bootstrapper::rpc\] could not hand the join to the client exe \(.+\); "
                     r"using the shell\n", log), log
    first, handed = watcher.wait_client(2, timeout=60)
    assert handed["arguments"] == [JOIN]
    assert handed["command_line"].lower().startswith(f'"{windows_path(vantor_handler).lower()}"')
    # The watcher's handed-over values reach neither the client nor what the shell opens.
    assert not any(name in start["environment"] for start in (first, handed) for name in HANDED_OVER)
    assert not any(r["arguments"][:1] == ["/C"] for r in watcher.records())


def test_without_local_app_data_nothing_waits(modern, tmp_path):
    watcher = modern([], via=["LOCALAPPDATA"])
    watcher.wait_log(SKIPPED, timeout=30)
    log = watcher.finish()
    assert log.index(record("warning", "LOCALAPPDATA is unavailable; cannot wait for the 2026 client before joining")) \
        < log.index(record("error", SKIPPED))
    assert len(watcher.records()) == 1


@pytest.mark.parametrize("files, seen", [
    # Written before the watch began: the marker there is from an earlier run.
    ({"player_old.log": ("stage:LuaApp)", -3600)}, False),
    # The newest player log counts; the marker in an older one is not seen.
    ({"player_a.log": ("stage:LuaApp)", 60), "player_b.log": ("boot", 120)}, False),
    ({"studio_1.log": ("stage:LuaApp)", 60), "player_1.txt": ("stage:LuaApp)", 60)}, False),
    ({"Player_1.LOG": ("stage:LuaApp)", 60), "player_0.log": ("boot", 30)}, True),
])
def test_the_log_probe_reads_only_the_newest_player_log_of_this_run(modern, profile, files, seen):
    folder = logs_folder(profile)
    now = time.time()
    for name, (text, offset) in files.items():
        (folder / name).write_text(text + "\n")
        os.utime(folder / name, (now + offset, now + offset))
    watcher = modern([{"sleep": 4}, {"exit": 0}])
    log = watcher.wait_exit()
    assert (REACHED in log) == seen
    assert (SKIPPED in log) == (not seen)


def peak_resident_kib(marker: str) -> int:
    """The largest resident set so far of the Windows process whose environment holds the marker."""
    peak = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if b"--rpc-play" not in pathlib.Path(f"/proc/{pid}/cmdline").read_bytes():
                continue
            if marker.encode() not in pathlib.Path(f"/proc/{pid}/environ").read_bytes():
                continue
            for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
                if line.startswith("VmHWM:"):
                    peak = max(peak, int(line.split()[1]))
        except OSError:
            continue
    return peak


# It measures a process's memory against its own start, and its 200 MiB log would slow the tests beside it.
@pytest.mark.alone
def test_a_player_log_of_200_mib_is_searched_in_bounded_memory(modern, profile):
    folder = logs_folder(profile)
    big = folder / "player_big.log"
    # The client writes its stages at the end of a long log, as a long session would.
    watcher = modern([{"sleep": 10}, {"log": "[FLog::Output] stage:LuaApp)", "file": big.name}, {"sleep": 2},
                      {"log": "[FLog::Output] Joining game 1818", "file": big.name}])
    marker = windows_path(watcher.stop_file)
    watcher.pid()
    time.sleep(1)
    before = peak_resident_kib(marker)  # the watcher itself, probing a folder without player logs
    line = b"[FLog::Output] " + b"x" * 100 + b"\n"
    with open(big, "wb") as file:
        for _ in range(200 * 1024 * 1024 // (1024 * len(line))):
            file.write(line * 1024)
    watcher.wait_log(JOINED, timeout=120)
    after = peak_resident_kib(marker)
    log = watcher.finish()
    assert log.index(record("info", REACHED)) < log.index(record("info", JOINED))
    assert "forwarded" not in log
    # Reading the whole file would add 200 MiB at least; the probe reads 1 MiB at a time.
    assert 0 < before and after - before < 48 * 1024, (before, after)
