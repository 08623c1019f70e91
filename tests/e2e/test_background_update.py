"""Updates in the background with the real executable under Wine: a version published while the client runs is
installed by the watcher once the client has exited, by range and under the install's lock, so that the next
click starts at once; a launch meanwhile waits for it, and a killed update leaves what the next launch needs."""

import subprocess

import pytest

from conftest import windows_path
from killing import killed_at
from publish_bundle import publish_global_version
from test_repair import env_of, start_link as warm_link
from test_repair import shell_sees_user_classes  # noqa: F401 (a fixture)
from test_update import publish  # noqa: F401 (a fixture)
from test_update import CHANGED, V1, V2, V2_FILES, assert_v2_installed, fetched_entries, recorded_names
from watching import wait_for

INSTALLED = "background update of Korvale 2021 to v2 installed in "


@pytest.fixture
def installed_v1(wine, service, profile, publish):
    """Korvale 2021 at v1 under global version g1, installed by a launch."""
    publish_global_version(str(service.root), "g1")
    publish("v1", V1)
    first = wine.run(wine.launcher, env=env_of(profile), timeout=120)
    assert "status Ready" in first.stderr, first.stderr
    service.clear_requests()


def client_path(profile):
    return profile.root / "clients" / "2021" / "VantorPlayer.exe"


def assert_v1_whole(profile):
    install = profile.root / "clients" / "2021"
    for name, content in V1.items():
        assert (install / name).read_bytes() == content, name
    assert (profile.root / "state" / "LATEST-2021").read_bytes() == b"v1"


def logs(profile, role):
    return set((profile.root / "launcher-logs").glob(f"{role}-*.log"))


def read(path):
    return path.read_text("utf-8", errors="replace")


def start_link(wine, profile, tmp_path, name, extra=None):
    """A play link opened through the shell, as a browser does; the standard error goes to a file, so nobody waits
    on the handles the watcher and the client inherit."""
    stderr = tmp_path / f"{name}.txt"
    with open(stderr, "w") as log:
        opened = wine.start("start", ["/wait", "korvale-player:1+launchmode:play"], env=env_of(profile, extra),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    return opened, stderr


def watch_installed_client(wine, profile, tmp_path, extra=None):
    """The watcher started from the launcher copy on the installed client, which exits at once."""
    stop, stderr = tmp_path / "stop", tmp_path / "watcher.txt"
    stop.touch()
    env = env_of(profile, {"KORVALE_STANDIN_STOP": windows_path(stop), **(extra or {})})
    with open(stderr, "w") as log:
        process = wine.start(profile.root / "KorvalePlayerLauncher.exe", ["--rpc-play", windows_path(client_path(profile))],
                             env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    return process, stderr


def test_a_version_published_while_the_client_runs_is_installed_after_it_exits(wine, service, profile, installed_v1,
                                                                             publish, tmp_path,
                                                                             shell_sees_user_classes):  # noqa: F811
    record, stop = tmp_path / "record.json", tmp_path / "stop"
    opened, stderr = start_link(wine, profile, tmp_path, "link", {"KORVALE_STANDIN_STOP": windows_path(stop),
                                                                 "KORVALE_STANDIN_RECORD": windows_path(record)})
    try:
        assert opened.wait(timeout=180) == 0, read(stderr)
        wait_for(record.exists, "the client's start", lambda: read(stderr), timeout=120)
        bundle = publish("v2", V2_FILES)
        launches = logs(profile, "launcher")
        (watcher_log,) = logs(profile, "watcher")
    finally:
        stop.touch()

    # No launch: the watcher installs what changed, by range, once its client has gone.
    wait_for(lambda: INSTALLED in read(watcher_log), "the background update", lambda: read(watcher_log), timeout=120)
    log = read(watcher_log)
    assert "background update of Korvale 2021 at v1: asking for the newest version" in log
    assert "background update of Korvale 2021 from v1 to v2 under way at background priority" in log
    assert log.index("] client exited") < log.index("under way at background priority")
    assert "the priority stays as it was" not in log, log
    assert logs(profile, "launcher") == launches
    assert f"Korvale 2021: {len(CHANGED)} files of v2 staged; moving them into the install" in log, log
    assert_v2_installed(profile)
    assert not (profile.root / "clients" / "2021.staged").exists()
    assert recorded_names(profile) == set(V2_FILES) | {"VantorPlayer.exe"}
    touched, _ = fetched_entries(service, bundle)
    assert touched == CHANGED

    # The next click finds the new version in place and asks for no bundle.
    service.clear_requests()
    warm = warm_link(wine, profile, tmp_path)
    assert "Korvale 2021 already at v2, skipping download" in warm, warm
    assert [r for r in service.requests() if r["path"].endswith(".zip")] == []


def test_no_update_while_a_new_global_version_waits_for_the_next_launch(wine, service, profile, installed_v1, publish,
                                                                        tmp_path):
    """The wipe a new global version asks for is the next launch's: the watcher leaves the install as it is."""
    publish("v2", V2_FILES)
    publish_global_version(str(service.root), "g2")
    watcher, stderr = watch_installed_client(wine, profile, tmp_path)
    assert watcher.wait(timeout=120) == 0, read(stderr)
    assert ("background update of Korvale 2021 skipped: the global version changed (g1 -> g2); the next launch "
            "installs anew") in read(stderr)
    assert_v1_whole(profile)
    assert [r for r in service.requests() if r["path"].endswith(".zip")] == []


def test_a_launch_during_a_background_update_waits_for_it_and_starts_the_new_version(wine, service, profile,
                                                                                      installed_v1, publish, tmp_path):
    publish("v2", V2_FILES)
    go_on = tmp_path / "go-on"
    watcher, stderr = watch_installed_client(wine, profile, tmp_path, {
        "KORVALE_TEST_PAUSE_AT": "range-directory#1", "KORVALE_TEST_PAUSE_UNTIL": windows_path(go_on)})
    launch = None
    try:
        wait_for(lambda: "test pause at range-directory#1" in read(stderr) or watcher.poll() is not None,
                 "the pause", lambda: read(stderr), timeout=120)
        assert watcher.poll() is None, read(stderr)
        # The update holds the install's lock, the bundle's directory read: a launch now waits for it.
        record, launch_stderr = tmp_path / "record.json", tmp_path / "launch.txt"
        env = env_of(profile, {"KORVALE_STANDIN_STOP": windows_path(go_on), "KORVALE_STANDIN_RECORD": windows_path(record),
                               "KORVALE_TEST_NO_WATCHER": "1"})
        with open(launch_stderr, "w") as log:
            launch = wine.start(profile.root / "KorvalePlayerLauncher.exe", ["korvale-player:1+launchmode:play"],
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
        wait_for(lambda: "another launch is installing Korvale 2021; waiting for it" in read(launch_stderr)
                 or launch.poll() is not None, "the launch to wait", lambda: read(launch_stderr), timeout=120)
        assert launch.poll() is None, read(launch_stderr)
        go_on.touch()
        assert watcher.wait(timeout=120) == 0, read(stderr)
        assert launch.wait(timeout=120) == 0, read(launch_stderr)
    finally:
        go_on.touch()
        for process in (watcher, launch):
            if process and process.poll() is None:
                process.kill()
    assert INSTALLED in read(stderr)
    launched = read(launch_stderr)
    assert "status Installing: Waiting for another launch to finish installing Korvale ..." in launched
    assert "Korvale 2021 already at v2, skipping download" in launched, launched
    wait_for(record.exists, "the client's start", lambda: launched, timeout=30)
    assert_v2_installed(profile)


# Where the update is killed, whether the old build's marker is still there, and whether the next launch finishes
# the staged update: until its journal is written the old build stays whole (what was staged is removed by the
# next install); from then on the next launch moves the staged files in and fetches nothing.
KILLS = {"after reading the directory": ("range-directory#1", True, False),
         "after the first staged file": ("staged-file#1", True, False),
         "with every file staged": ("staged#1", True, False),
         "after the journal": ("staged-journal#1", True, True),
         "between two moves": ("staged-move#1", False, True)}


def staged_folder(profile):
    return profile.root / "clients" / "2021.staged"


def kill_background_update(wine, profile, tmp_path, point):
    stop = tmp_path / "stop"
    stop.touch()
    return killed_at(wine, point, env_of(profile, {"KORVALE_STANDIN_STOP": windows_path(stop)}),
                     program=profile.root / "KorvalePlayerLauncher.exe",
                     args=["--rpc-play", windows_path(client_path(profile))])


@pytest.mark.parametrize("case", KILLS)
def test_a_killed_background_update_leaves_a_whole_build(wine, service, profile, installed_v1, publish, tmp_path,
                                                        shell_sees_user_classes, case):  # noqa: F811
    point, old_kept, finished = KILLS[case]
    bundle = publish("v2", V2_FILES)
    kill_background_update(wine, profile, tmp_path, point)
    assert (profile.root / "state" / "LATEST-2021").exists() == old_kept
    if old_kept:
        assert_v1_whole(profile)
        # The old build starts from a link as it is, with the service out of reach.
        service.go_offline()
        try:
            offline = warm_link(wine, profile, tmp_path)
        finally:
            service.online()
        assert "could not reach setup endpoint for Korvale 2021" in offline, offline
        assert "Korvale 2021 already at v1, skipping download" in offline, offline
        assert_v1_whole(profile)
    service.clear_requests()
    result = wine.run(profile.root / "KorvalePlayerLauncher.exe", [], env=env_of(profile), timeout=120)
    assert "status Ready" in result.stderr, result.stderr
    assert_v2_installed(profile)
    assert not staged_folder(profile).exists()
    if finished:
        assert (f"Korvale 2021: finishing the update to v2 that an earlier run staged and began to move in "
                f"({len(CHANGED)} files)") in result.stderr, result.stderr
        assert "Korvale 2021 already at v2, skipping download" in result.stderr, result.stderr
        assert [r for r in service.requests() if r["path"].endswith(".zip")] == []
    else:
        assert "Korvale 2021: removing what an update staged in " in result.stderr, result.stderr
        touched, _ = fetched_entries(service, bundle)
        assert touched == CHANGED
    assert recorded_names(profile) == set(V2_FILES) | {"VantorPlayer.exe"}


# What a stop between two moves leaves, spoilt: the next launch gives the staged update up and installs the new
# version as after any cut-off update, fetching what the install lacks (b.bin was moved in before the stop).
SPOILT = {"a staged file gone": (lambda staged: (staged / "files" / "g-added.bin").unlink(),
                                 "Korvale 2021: the update to v2 cannot be finished (g-added.bin is neither staged "
                                 "nor in place); removing what was staged", {"g-added.bin"}),
          "the journal damaged": (lambda staged: (staged / "journal").write_bytes(b"korvale-staged-update 1\nversi"),
                                  "Korvale 2021: the journal of the update staged in ",
                                  {"content/d.bin", "g-added.bin"})}


@pytest.mark.parametrize("case", SPOILT)
def test_a_staged_update_that_cannot_be_finished_is_installed_anew(wine, service, profile, installed_v1, publish,
                                                                  tmp_path, case):
    spoil, warning, fetched = SPOILT[case]
    bundle = publish("v2", V2_FILES)
    kill_background_update(wine, profile, tmp_path, "staged-move#1")
    spoil(staged_folder(profile))
    service.clear_requests()
    result = wine.run(profile.root / "KorvalePlayerLauncher.exe", [], env=env_of(profile), timeout=120)
    assert "status Ready" in result.stderr, result.stderr
    assert warning in result.stderr, result.stderr
    assert_v2_installed(profile)
    assert not staged_folder(profile).exists()
    touched, _ = fetched_entries(service, bundle)
    assert touched == fetched


def test_a_repair_finishes_a_staged_update_cut_off_between_two_moves(wine, service, profile, installed_v1, publish,
                                                                     tmp_path):
    publish("v2", V2_FILES)
    kill_background_update(wine, profile, tmp_path, "staged-move#2")
    result = wine.run(profile.root / "KorvalePlayerLauncher.exe", ["--repair", "--quiet"], env=env_of(profile),
                      timeout=120)
    assert result.returncode == 0, result.stderr
    assert "finishing the update to v2 that an earlier run staged" in result.stderr, result.stderr
    assert f"Korvale is intact ({len(V2_FILES) + 1} files checked)" in result.stderr, result.stderr
    assert_v2_installed(profile)
    assert not staged_folder(profile).exists()


# Parts that cannot be had, or that carry other bytes: what changed is staged from the whole bundle instead.
WHOLE = {"no ranges": ({"ignore_range": True}, "the Korvale 2021 bundle could not be read in parts"),
         "other bytes in the ranges": ({"garbled_ranges": True},
                                       "the Korvale 2021 bundle could not be staged from its parts")}


@pytest.mark.parametrize("case", WHOLE)
def test_what_changed_is_staged_from_the_whole_bundle_where_its_parts_fail(wine, service, profile, installed_v1,
                                                                           publish, tmp_path, case):
    fault, warning = WHOLE[case]
    publish("v2", V2_FILES)
    service.set_fault(V2, fault)
    killed = kill_background_update(wine, profile, tmp_path, "staged-file#1")
    assert warning in killed, killed
    assert_v1_whole(profile)
    watcher, stderr = watch_installed_client(wine, profile, tmp_path)
    assert watcher.wait(timeout=120) == 0, read(stderr)
    log = read(stderr)
    assert "Korvale 2021: removing what an update staged in " in log, log
    assert f"Korvale 2021: {len(CHANGED)} of {len(V2_FILES) + 1} files changed" in log, log
    assert INSTALLED in log, log
    assert_v2_installed(profile)
    assert not staged_folder(profile).exists()
