"""The repair with the real executable under Wine: every installed kind and year checked by the content of its
files against its installed version's bundle, only the damaged and missing entries fetched (by range, or the
whole bundle from a server without ranges), the shell keys and the installed apps entry written again; refused
while a client of the install runs."""

import os
import random
import shutil
import subprocess
import time
import zipfile

import pytest

from bundle_entries import entries_asked_for
from conftest import windows_path
from killing import killed_at
from publish_bundle import publish_bundle
from registry_values import CLASSES, dump, probe
from watching import wait_for

KIB = 1024
ENTRY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KorvalePlayerLauncher"


def data(seed, size):
    return random.Random(seed).randbytes(size)


PLAYER = {"a.bin": data(1, 200 * KIB), "b.bin": data(2, 150 * KIB), "content/c.bin": data(3, 120 * KIB),
          "content/d.bin": data(4, 90 * KIB), "e.txt": data(5, 60 * KIB)}
STUDIO = {"plugins/p.bin": data(6, 100 * KIB), "s.bin": data(7, 80 * KIB)}


def env_of(profile, extra=None):
    return {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", **profile.env, **(extra or {})}


def publish(wine, service, tmp_path, kind, version, files):
    folder = tmp_path / f"bundle-{kind}"
    folder.mkdir()
    shutil.copy(wine.support / "stand_in_client.exe",
                folder / ("VantorStudio.exe" if kind == "studio" else "VantorPlayer.exe"))
    for name, content in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(content)
    return publish_bundle(str(service.root), kind, "2021", version, str(folder))


@pytest.fixture
def installed(wine, service, profile, tmp_path):
    """Player 2021 at v1 and Studio 2021 at s1, installed by launches; the player's and Studio's bundles."""
    player = publish(wine, service, tmp_path, "player", "v1", PLAYER)
    studio = publish(wine, service, tmp_path, "studio", "s1", STUDIO)
    for args in ([], ["--studio"]):
        # The Studio launch also asks for Studio 2017, which is not published: a warning, not a failure.
        result = wine.run(wine.launcher, args, env=env_of(profile), timeout=120)
        assert "status Ready" in result.stderr, result.stderr
    service.clear_requests()
    return {"player": player, "studio": studio}


def repair(wine, profile, extra=None):
    return wine.run(profile.root / "KorvalePlayerLauncher.exe", ["--repair", "--quiet"], env=env_of(profile, extra),
                    timeout=180)


def assert_whole(profile, bundle, folder):
    with zipfile.ZipFile(bundle) as z:
        for info in z.infolist():
            if not info.is_dir():
                assert (profile.root / folder / info.filename).read_bytes() == z.read(info), info.filename


def fetched(service, bundle, url):
    """The entries whose bytes the run asked for, beside the directory and end records; and the requests."""
    requests = [r for r in service.requests() if r["path"] == url]
    return entries_asked_for(requests, bundle), requests


def result_line(result):
    return [line.split("] ", 1)[1] for line in result.stderr.splitlines()
            if "] Korvale repaired " in line or "] Korvale is intact " in line]


def test_a_repair_fetches_only_the_deleted_and_damaged_files_of_every_install(wine, service, profile, installed):
    player, studio = profile.root / "clients" / "2021", profile.root / "Studio" / "2021"
    (player / "VantorPlayer.exe").unlink()
    # Damaged with its size and last-write time kept: only a read of its content finds it.
    damaged = player / "content" / "c.bin"
    before = damaged.stat()
    damaged.write_bytes(bytes(before.st_size))
    os.utime(damaged, ns=(before.st_atime_ns, before.st_mtime_ns))
    (studio / "s.bin").write_bytes(b"short")
    probe(wine, "delete", CLASSES + "korvale-player")

    result = repair(wine, profile)
    assert result.returncode == 0, result.stderr
    assert result_line(result) == ["Korvale repaired 3 of 9 files"], result.stderr
    assert "Korvale 2021: 2 of 6 files damaged or missing, downloading " in result.stderr
    assert "Korvale Studio 2021: 1 of 3 files damaged or missing, downloading " in result.stderr
    assert "could not be read in parts" not in result.stderr
    assert_whole(profile, installed["player"], "clients/2021")
    assert_whole(profile, installed["studio"], "Studio/2021")
    assert fetched(service, installed["player"], "/setup/2021/v1-client.zip")[0] == {"VantorPlayer.exe",
                                                                                    "content/c.bin"}
    assert fetched(service, installed["studio"], "/setup/studio/2021/s1-studio.zip")[0] == {"s.bin"}
    assert (profile.root / "state" / "LATEST-2021").read_text() == "v1"
    assert (profile.root / "state" / "LATEST-studio-2021").read_text() == "s1"
    assert not (profile.root / "clients" / "2021.zip.partial").exists()
    # The keys and the entry are written again; the entry's Modify button starts the repair.
    launcher = windows_path(profile.root / "KorvalePlayerLauncher.exe")
    keys = dump(wine, [CLASSES + "korvale-player\\shell\\open\\command", ENTRY])
    assert keys[CLASSES + "korvale-player\\shell\\open\\command"] is not None
    modify = bytes.fromhex(keys[ENTRY]["ModifyPath"]["data"]).decode("utf-16-le").rstrip("\0")
    assert modify == f'"{launcher}" --repair'

    # The record written anew trusts nothing: the next repair reads every file again, and finds them whole.
    service.clear_requests()
    again = wine.run_raw(profile.root / "KorvalePlayerLauncher.exe", modify + " --quiet", env=env_of(profile),
                         timeout=180)
    assert again.returncode == 0, again.stderr
    assert result_line(again) == ["Korvale is intact (9 files checked)"], again.stderr
    for url in ("/setup/2021/v1-client.zip", "/setup/studio/2021/s1-studio.zip"):
        assert fetched(service, installed["player" if "client" in url else "studio"], url)[0] == set()
    logs = sorted((profile.root / "launcher-logs").glob("repair-*.log"))
    assert len(logs) == 2 and "Korvale is intact (9 files checked)" in logs[-1].read_text("utf-8")


def test_a_server_without_ranges_repairs_from_the_whole_bundle(wine, service, profile, installed):
    (profile.root / "clients" / "2021" / "a.bin").unlink()
    service.set_fault("/setup/2021/v1-client.zip", {"ignore_range": True})
    result = repair(wine, profile)
    assert result.returncode == 0, result.stderr
    assert ("the Korvale bundle could not be read in parts (the server answered a range request with status 200); "
            "downloading it whole") in result.stderr
    assert "Korvale 2021: 1 of 6 files damaged or missing" in result.stderr
    assert result_line(result) == ["Korvale repaired 1 of 9 files"]
    assert_whole(profile, installed["player"], "clients/2021")


REFUSALS = {
    "a client from the install root": (None, "repair refused: Korvale cannot be repaired while VantorStudio.exe runs "
                                             "from its folder. Close it and try again."),
    "a play-mode watcher": ("Local\\KorvalePlayerRunning", "repair refused: Korvale cannot be repaired while a game "
                                                           "started from it runs. Close the game and try again."),
    "another launch": ("Local\\KorvaleLaunchUnderWay", "repair refused: Korvale cannot be repaired while a launch is "
                                                       "under way. Wait for it to finish and try again."),
    "an uninstall": ("Local\\KorvaleUninstall", "Korvale is being uninstalled"),
}


@pytest.mark.parametrize("case", REFUSALS)
def test_a_repair_is_refused_while_something_of_the_install_runs(wine, service, profile, installed, tmp_path,
                                                                 held_lock, case):
    lock, refusal = REFUSALS[case]
    (profile.root / "clients" / "2021" / "a.bin").unlink()
    stop, record = tmp_path / "stop", tmp_path / "record.json"
    client = None
    if lock:
        held_lock(lock)
    else:
        client = wine.start(profile.root / "Studio" / "2021" / "VantorStudio.exe",
                            env={"KORVALE_STANDIN_STOP": windows_path(stop),
                                 "KORVALE_STANDIN_RECORD": windows_path(record)})
    try:
        if client:
            wait_for(lambda: record.exists() or client.poll() is not None, "the stand-in client to start")
            assert client.poll() is None, "the stand-in client never started"
        result = repair(wine, profile)
    finally:
        stop.touch()
        if client:
            client.wait(timeout=30)
    assert result.returncode == 1
    assert refusal in result.stderr, result.stderr
    assert not (profile.root / "clients" / "2021" / "a.bin").exists()
    assert service.requests() == []


# Windows shows the user's classes merged into HKEY_CLASSES_ROOT, where the shell looks; Wine 8 keeps them apart,
# so the test prefix links the registered names there to the user's keys, which the launcher writes.
@pytest.fixture(scope="session")
def shell_sees_user_classes(wine):
    probe(wine, "link-classes", "korvale-player", "korvale-studio", "Korvale.StudioFile", ".korvalevtm")


def start_link(wine, profile, tmp_path):
    """A play link opened through the shell, as a browser does: the launch's log file, once the stand-in client
    has started. The launch starts the client itself: a watcher would hold the running player's mark past the
    test's next launch."""
    record, stop = tmp_path / "record.json", tmp_path / "stop"
    record.unlink(missing_ok=True)
    # The client records its start and ends at once: nobody waits on the handles it inherits.
    stop.touch()
    logs = profile.root / "launcher-logs"
    before = set(logs.glob("launcher-*.log"))
    env = env_of(profile, {"KORVALE_STANDIN_STOP": windows_path(stop), "KORVALE_STANDIN_RECORD": windows_path(record),
                           "KORVALE_TEST_NO_WATCHER": "1"})
    opened = wine.run("start", ["/wait", "korvale-player:1+launchmode:play"], env=env, timeout=180)
    assert opened.returncode == 0, opened.stderr
    wait_for(record.exists, "the stand-in client to start", lambda: opened.stderr)
    fresh = sorted(set(logs.glob("launcher-*.log")) - before)
    assert len(fresh) == 1, fresh
    return fresh[0].read_text("utf-8", errors="replace")


# What a launch finds of a whole build's files: what it says, and the entries it fetches before the start.
DAMAGE = {
    "a file deleted and one of another size": ({"content/d.bin": None, "e.txt": b"shorter"},
                                               "Repairing Korvale ...", {"content/d.bin", "e.txt"}),
    # A missing client executable is installed again, as it always was.
    "the client executable deleted": ({"VantorPlayer.exe": None}, "Installing Korvale ...", {"VantorPlayer.exe"}),
}


@pytest.mark.parametrize("case", DAMAGE)
def test_a_launch_mends_the_build_it_starts(wine, service, profile, installed, tmp_path, shell_sees_user_classes,
                                            case):
    damage, status, entries = DAMAGE[case]
    player = profile.root / "clients" / "2021"
    for name, content in damage.items():
        (player / name).unlink() if content is None else (player / name).write_bytes(content)
    log = start_link(wine, profile, tmp_path)
    assert f"status Installing: {status}" in log, log
    if status.startswith("Repairing"):
        assert "Korvale 2021 at v1: 2 of 6 recorded files are missing or changed; repairing it" in log
        assert "Korvale 2021: repaired 2 of 6 files" in log
    assert fetched(service, installed["player"], "/setup/2021/v1-client.zip")[0] == entries
    assert_whole(profile, installed["player"], "clients/2021")
    assert (profile.root / "state" / "LATEST-2021").read_text() == "v1"

    # The record matches the mended folder: the next launch starts at once, asking for no bundle.
    service.clear_requests()
    warm = start_link(wine, profile, tmp_path)
    assert "Korvale 2021 already at v1, skipping download" in warm, warm
    assert [r for r in service.requests() if r["path"].endswith(".zip")] == []


# Where a repair is killed, and whether the build's marker may still be there: not once a file is written.
KILLS = {"after reading the directory": ("range-directory#1", True), "between two entries": ("unpack-entry#2", False)}


@pytest.mark.parametrize("case", KILLS)
def test_a_repair_killed_midway_leaves_no_marker_for_a_mixed_build(wine, service, profile, installed, case):
    point, marker_kept = KILLS[case]
    player = profile.root / "clients" / "2021"
    for name in ("a.bin", "b.bin", "e.txt"):
        (player / name).write_bytes(b"damaged")
    killed_at(wine, point, env_of(profile), program=profile.root / "KorvalePlayerLauncher.exe",
              args=["--repair", "--quiet"])
    assert (profile.root / "state" / "LATEST-2021").exists() == marker_kept
    # The next launch mends or installs what the kill left, and the build is whole again.
    result = wine.run(profile.root / "KorvalePlayerLauncher.exe", [], env=env_of(profile), timeout=120)
    assert "status Ready" in result.stderr, result.stderr
    assert_whole(profile, installed["player"], "clients/2021")
    assert (profile.root / "state" / "LATEST-2021").read_text() == "v1"


def test_a_launch_during_a_repair_waits_for_it_and_starts_the_mended_build(wine, service, profile, installed,
                                                                          tmp_path):
    (profile.root / "clients" / "2021" / "b.bin").unlink()
    go_on, log_file = tmp_path / "go-on", tmp_path / "repair.txt"
    env = env_of(profile, {"KORVALE_TEST_PAUSE_AT": "range-directory#1", "KORVALE_TEST_PAUSE_UNTIL": windows_path(go_on)})
    with open(log_file, "w") as log:
        repairing = wine.start(profile.root / "KorvalePlayerLauncher.exe", ["--repair", "--quiet"], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    launch = None
    try:
        deadline = time.monotonic() + 90
        while "test pause at range-directory#1" not in log_file.read_text(errors="replace"):
            assert time.monotonic() < deadline and repairing.poll() is None, log_file.read_text(errors="replace")
            time.sleep(0.05)
        # The repair holds the install's lock, its directory read: a launch now waits for it.
        launch_log = tmp_path / "launch.txt"
        with open(launch_log, "w") as log:
            launch = wine.start(wine.launcher, [], env=env_of(profile), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=log)
        while "another launch is installing Korvale 2021; waiting for it" not in launch_log.read_text(errors="replace"):
            assert time.monotonic() < deadline and launch.poll() is None, launch_log.read_text(errors="replace")
            time.sleep(0.05)
        go_on.touch()
        assert repairing.wait(timeout=120) == 0, log_file.read_text()
        assert launch.wait(timeout=120) == 0
    finally:
        for process in (repairing, launch):
            if process and process.poll() is None:
                process.kill()
    launched = launch_log.read_text("utf-8", errors="replace")
    assert "Korvale repaired 1 of 9 files" in log_file.read_text("utf-8", errors="replace")
    # What the repair mended is what the launch finds: whole, nothing to fetch.
    assert "Korvale 2021 already at v1, skipping download" in launched, launched
    assert "status Ready" in launched
    assert_whole(profile, installed["player"], "clients/2021")
