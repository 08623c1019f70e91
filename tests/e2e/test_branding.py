"""The branding watcher under Wine on a virtual X display: the modern client's windows, in another process,
get Korvale for Vantor in their titles. Wine 8 does not pass icon messages between processes, so the icons
are checked by the unit tests, which this file runs on the same display."""

import json
import subprocess
import time

import pytest

from conftest import BUILD, PrivateWine, virtual_display, windows_path
from watching import Watcher

# The module's Wine prefix lives on a display of its own: one worker runs all its tests and sets that up once.
pytestmark = pytest.mark.xdist_group("branding")

MODERN = ["--app", "-b", "0", "--rloc", "en_us", "--gloc", "en_us"]


@pytest.fixture(scope="module")
def display():
    with virtual_display() as name:
        yield name


@pytest.fixture(scope="module")
def wine(display, tmp_path_factory):
    """A prefix whose desktop lives on the test display."""
    base = tmp_path_factory.mktemp("branding-wine")
    private = PrivateWine(base / "prefix", base / "default-profile", {"DISPLAY": display})
    yield private
    private.close()


def windows_of(wine, pid):
    """The process's top-level windows as (title, visible), read from outside."""
    probe = wine.run(wine.support / "window_probe.exe", [str(pid)], timeout=60)
    assert probe.returncode == 0, probe.stderr
    return [(w["title"], w["visible"]) for w in json.loads(probe.stdout)]


def client_watcher(wine, profile, folder, windows, script=None):
    client_folder = folder / "client"
    client_folder.mkdir(parents=True)
    (client_folder / "stand_in.json").write_text(json.dumps({"windows": windows}))
    return Watcher(wine, folder, args=MODERN, env=profile.env, script=script)


@pytest.fixture
def watchers():
    started = []
    yield started
    for watcher in started:
        watcher.kill()


def test_visible_client_windows_get_korvale_for_every_vantor_and_nothing_else_changes(wine, profile, tmp_path,
                                                                                   watchers):
    # Another program's window, not started by the launcher, with the client's name in its title.
    other_folder = tmp_path / "other"
    other_folder.mkdir()
    other = other_folder / "VantorPlayer.exe"
    other.write_bytes((wine.support / "stand_in_client.exe").read_bytes())
    (other_folder / "stand_in.json").write_text(json.dumps({"window_title": "Vantor elsewhere"}))
    other_stop, other_record = other_folder / "stop", other_folder / "record.json"
    bystander = wine.start(other, env={"KORVALE_STANDIN_STOP": windows_path(other_stop),
                                       "KORVALE_STANDIN_RECORD": windows_path(other_record)},
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        windows = [
            # The hung window comes first, so that every later window is visited after it.
            {"title": "Vantor hung", "hung": True},
            {"title": "Vantor"},
            {"title": "Vantor Player - Vantor"},
            {"title": "vantor, in lower case"},
            {"title": "Korvale settings"},
            {"title": "Vantor hidden", "visible": False},
            # Changed by the client a few seconds in: the watcher keeps visiting, past the hung window.
            {"title": "Loading", "retitle": "Vantor Player (\u00e9t\u00e9)", "retitle_after_seconds": 4},
        ]
        watcher = client_watcher(wine, profile, tmp_path / "watched", windows)
        watchers.append(watcher)
        (record,) = watcher.wait_client()
        pid = record["pid"]
        watcher.wait_log(f"info Korvale_bootstrapper::brand] brand: watching pid {pid}\n")

        want = [("Vantor hung", True), ("Korvale", True), ("Korvale Player - Korvale", True),
                ("vantor, in lower case", True), ("Korvale settings", True), ("Korvale Player (\u00e9t\u00e9)", True)]
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not all(w in windows_of(wine, pid) for w in want[1:]):
            time.sleep(0.5)
        # A few more visits, which must change nothing more.
        time.sleep(3)
        seen = windows_of(wine, pid)
        assert sorted(w for w in seen if w[1]) == sorted(want), seen
        assert ("Vantor hidden", False) in seen

        assert other_record.exists()
        assert ("Vantor elsewhere", True) in windows_of(wine, json.loads(other_record.read_text())["pid"])
        log = watcher.finish()
        assert "warning Korvale_bootstrapper::brand]" not in log
    finally:
        other_stop.touch()
        bystander.wait(timeout=60)


def test_a_client_that_exits_at_once_ends_the_watcher(wine, profile, tmp_path, watchers):
    watcher = client_watcher(wine, profile, tmp_path / "watched", [{"title": "Vantor"}], script=[{"exit": 0}])
    watchers.append(watcher)
    log = watcher.wait_exit()
    pid = watcher.records()[0]["pid"]
    # The process may already be gone when the watcher opens it.
    assert (f"info Korvale_bootstrapper::brand] brand: watching pid {pid}\n" in log
            or f"warning Korvale_bootstrapper::brand] brand: cannot open pid {pid}\n" in log), log


def test_icons_and_titles_of_windows_in_the_tests_own_process(wine):
    result = wine.run(BUILD / "tests" / "korvale_unit_tests.exe", ["--gtest_filter=BrandingWindows.*"],
                      env={"KORVALE_TEST_DISPLAY": "1"}, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "[  PASSED  ] 2 tests." in result.stdout and "SKIPPED" not in result.stdout, result.stdout
