"""Updates in the background with the real executable under Wine: a version published while the client runs is
installed by the watcher once the client has exited, by range and under the install's lock, so that the next
click starts at once; a launch meanwhile waits for it, and a killed update leaves what the next launch needs."""

import subprocess
import time

import pytest

from conftest import windows_path
from killing import killed_at
from publish_bundle import publish_global_version
from test_repair import shell_sees_user_classes  # noqa: F401 (a fixture)
from test_update import CHANGED, V1, V2_FILES, assert_v2_installed, fetched_entries, publish  # noqa: F401 (a fixture)

INSTALLED = "background update of Korvale 2021 to v2 installed in "


def env_of(profile, extra=None):
    return {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", **profile.env, **(extra or {})}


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


def wait_for(condition, what, timeout=120):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, what()
        time.sleep(0.05)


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


def warm_link(wine, profile, tmp_path, name):
    """A link whose client records its start and ends at once, started by the launch itself; the launch's log."""
    record, stop = tmp_path / f"{name}-record.json", tmp_path / f"{name}-stop"
    stop.touch()
    before = logs(profile, "launcher")
    opened, stderr = start_link(wine, profile, tmp_path, name,
                                {"KORVALE_STANDIN_STOP": windows_path(stop), "KORVALE_STANDIN_RECORD": windows_path(record),
                                 "KORVALE_TEST_NO_WATCHER": "1"})
    assert opened.wait(timeout=180) == 0, read(stderr)
    wait_for(record.exists, lambda: read(stderr), timeout=60)
    (fresh,) = logs(profile, "launcher") - before
    return read(fresh)


def test_a_version_published_while_the_client_runs_is_installed_after_it_exits(wine, service, profile, installed_v1,
                                                                             publish, tmp_path,
                                                                             shell_sees_user_classes):  # noqa: F811
    record, stop = tmp_path / "record.json", tmp_path / "stop"
    opened, stderr = start_link(wine, profile, tmp_path, "link", {"KORVALE_STANDIN_STOP": windows_path(stop),
                                                                 "KORVALE_STANDIN_RECORD": windows_path(record)})
    try:
        assert opened.wait(timeout=180) == 0, read(stderr)
        wait_for(record.exists, lambda: read(stderr))
        bundle = publish("v2", V2_FILES)
        launches = logs(profile, "launcher")
        (watcher_log,) = logs(profile, "watcher")
    finally:
        stop.touch()

    # No launch: the watcher installs what changed, by range, once its client has gone.
    wait_for(lambda: INSTALLED in read(watcher_log), lambda: read(watcher_log))
    log = read(watcher_log)
    assert "background update of Korvale 2021 at v1: asking for the newest version" in log
    assert "background update of Korvale 2021 from v1 to v2 under way at background priority" in log
    assert log.index("] client exited") < log.index("under way at background priority")
    assert "the priority stays as it was" not in log, log
    assert logs(profile, "launcher") == launches
    assert_v2_installed(profile)
    touched, _ = fetched_entries(service, bundle)
    assert touched == CHANGED

    # The next click finds the new version in place and asks for no bundle.
    service.clear_requests()
    warm = warm_link(wine, profile, tmp_path, "next")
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
                 lambda: read(stderr))
        assert watcher.poll() is None, read(stderr)
        # The update holds the install's lock, the bundle's directory read: a launch now waits for it.
        record, launch_stderr = tmp_path / "record.json", tmp_path / "launch.txt"
        env = env_of(profile, {"KORVALE_STANDIN_STOP": windows_path(go_on), "KORVALE_STANDIN_RECORD": windows_path(record),
                               "KORVALE_TEST_NO_WATCHER": "1"})
        with open(launch_stderr, "w") as log:
            launch = wine.start(profile.root / "KorvalePlayerLauncher.exe", ["korvale-player:1+launchmode:play"],
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
        wait_for(lambda: "another launch is installing Korvale 2021; waiting for it" in read(launch_stderr)
                 or launch.poll() is not None, lambda: read(launch_stderr))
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
    wait_for(record.exists, lambda: launched, timeout=30)
    assert_v2_installed(profile)


# Where the update is killed, and what the install holds then: the old build whole and named by its marker until
# the first file is written; after that no marker, so the next launch installs the new version as it always did.
KILLS = {"after reading the directory": ("range-directory#1", True), "between two entries": ("unpack-entry#2", False)}


@pytest.mark.parametrize("case", KILLS)
def test_a_killed_background_update_leaves_what_the_next_launch_needs(wine, service, profile, installed_v1, publish,
                                                                      tmp_path, case):
    point, old_kept = KILLS[case]
    publish("v2", V2_FILES)
    stop = tmp_path / "stop"
    stop.touch()
    killed_at(wine, point, env_of(profile, {"KORVALE_STANDIN_STOP": windows_path(stop)}),
              program=profile.root / "KorvalePlayerLauncher.exe", args=["--rpc-play", windows_path(client_path(profile))])
    assert (profile.root / "state" / "LATEST-2021").exists() == old_kept
    if old_kept:
        assert_v1_whole(profile)
        # The old build starts as it is once the service names it again.
        publish("v1", V1)
        service.clear_requests()
        result = wine.run(profile.root / "KorvalePlayerLauncher.exe", [], env=env_of(profile), timeout=120)
        assert "Korvale 2021 already at v1, skipping download" in result.stderr, result.stderr
        assert [r for r in service.requests() if r["path"].endswith(".zip")] == []
    else:
        result = wine.run(profile.root / "KorvalePlayerLauncher.exe", [], env=env_of(profile), timeout=120)
        assert_v2_installed(profile)
    assert "status Ready" in result.stderr, result.stderr
